// Feeds arbitrary text to the URL and query decoders.
#include "runtime/text/urlUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Whatever the escaper produces must decode back to the original bytes.
    if (urlUtil::unescape(urlUtil::escape(uniString::utf8(text))) != text)
        std::abort();
    if (urlUtil::unescapeLenient(urlUtil::escape(uniString::utf8(text))).toStdString() != text)
        std::abort();
    try
    {
        urlUtil::unescape(text);
    }
    catch (const std::runtime_error&)
    {
    }
    const auto query = urlUtil::parseQueryString(text);
    urlUtil::joinQuery(query);
    return 0;
}
