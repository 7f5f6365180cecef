// Feeds arbitrary bytes to the WAVE decoder as a file: the chunk walk must
// end, refuse with an error or deliver at most the bytes the file holds.
#include "metadata/model/metadata.h"
#include "sources/decoders/decwav.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{

std::size_t delivered = 0;

void count(int, int, const int16_t*, int byteLength)
{
    if (byteLength < 0 || byteLength > 4096)
        std::abort();
    delivered += static_cast<std::size_t>(byteLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr)
        return 0;
    delivered = 0;
    try
    {
        decwav decoder;
        metadata tags;
        const fileInfo info = decoder.getFileInfo(file, "fuzz.wav", tags, &count);
        if (info.streamSize < 0 || static_cast<std::size_t>(info.streamSize) > size)
            std::abort();
        std::size_t calls = 0;
        while (decoder.diskDecode())
        {
            if (++calls > size / 2 + 2)
                std::abort();
        }
        if (delivered > static_cast<std::size_t>(info.streamSize))
            std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
    std::fclose(file);
    return 0;
}
