// Feeds arbitrary bytes to the readers of what a streaming server answers:
// the source login's reply lines and the title update's status line.
#include "broadcast/calyxtone/icySourceLogin.h"
#include "broadcast/calyxtone/titleUpdateRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    icyReplyReader reader;
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto step = reader.feed(static_cast<char>(data[i]));
        if (reader.partialLine().size() > icyControlCapacity || reader.lastLine().size() > icyControlCapacity)
            std::abort();
        if (step == icyReplyReader::step::accepted || step == icyReplyReader::step::refused ||
            step == icyReplyReader::step::tooLong)
            reader.reset();
    }
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::string statusLine;
    if (titleReplyAccepted(reply, statusLine) && statusLine.find("200") == std::string::npos)
        std::abort();
    return 0;
}
