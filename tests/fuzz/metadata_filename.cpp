// Compiles the first line of arbitrary bytes as a file-name pattern and
// matches the rest against it.
#include "metadata/filename/filenameMetadata.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = std::find(data, end, '\n');
    try
    {
        filenameMetadata names;
        names.setPattern(uniString::utf8(data, split));
        names.parse(uniString::utf8(split == end ? end : split + 1, end));
        names.countTokens();
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
