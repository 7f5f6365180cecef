// Converts arbitrary bytes between the two metadata XML documents, and uses
// them as a file name under the common patterns.
#include "metadata/model/metadataXmlForms.h"
#include "tests/fuzz/quietLogger.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzSupport::startQuietLogger();
    const uniString::utf8 text(data, data + size);
    for (auto convert : {convert3901To3902Xml, convert3902To3901Xml})
    {
        try
        {
            const uniString::utf8 converted = convert(text);
            convert3901To3902Xml(converted);
            convert3902To3901Xml(converted);
        }
        catch (const std::runtime_error&)
        {
        }
    }
    filenameTo3901Xml(text, "*/%N.*");
    filenameTo3902Xml(text, "*/%R - %A - %#%N.*", "");
    filenameTo3902Xml(text, "[%R - ]%N (%Y)", "");
    return 0;
}
