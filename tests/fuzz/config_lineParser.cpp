// Reads arbitrary bytes as a config file: the line reader, the line parser
// and the conversion of every value into the option it names.
#include "config/access/config.h"
#include "config/file/configLine.h"
#include "config/file/configLineReader.h"
#include "runtime/text/stringUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Drives each text from configLineReader through parseConfigLine into the storage of the option it
// names, then reads it back as text. It aborts on a piece longer than maxPieceBytes or on an
// entry's value with a space character at either end; lines that are no entry are skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static config cfg;
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr)
    {
        return 0;
    }
    configLineReader reader(file);
    uniString::utf8 text;
    while (reader.next(text))
    {
        if (text.size() > configLineReader::maxPieceBytes)
        {
            std::abort();
        }
        const configLine line = parseConfigLine(text);
        if (line.what != configLine::kind::entry)
        {
            continue;
        }
        if (!line.value.empty() && (isSpaceChar(static_cast<char>(line.value.front())) ||
                                    isSpaceChar(static_cast<char>(line.value.back()))))
        {
            std::abort();
        }
        const auto found = cfg.options().find(line.name);
        // The instance becomes an index into the option's storage, so numbers outside 1 to
        // maxInstance have to stop here.
        if (found == cfg.options().end() || line.instance < 1 || line.instance > config::maxInstance)
        {
            continue;
        }
        found->second.storage->assign(static_cast<std::size_t>(line.instance), line.value);
        found->second.storage->toString(static_cast<std::size_t>(line.instance));
        fitsOnConfigLine(line.name, line.value);
    }
    std::fclose(file);
    // cfg outlives this call, so its values are cleared to keep one input from affecting the next.
    cfg.clearAll();
    return 0;
}
