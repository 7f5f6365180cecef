// Feeds arbitrary bytes to the framed protocol's frame reader in the pieces
// it asks for, and every frame's payload to the metadata piece collection
// and the credential decipherer.
#include "sources/kessabar/kbarFrame.h"
#include "sources/kessabar/kbarMetadataAssembler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kbarFrameReader reader;
    kbarMetadataAssembler pieces;
    std::size_t at = 0;
    while (at < size)
    {
        // The first byte steers how much of what the reader wants arrives.
        const std::uint32_t wanted = reader.wanted();
        if (wanted == 0 || wanted > kbarFrame::maxFrame - reader.fill())
            std::abort();
        std::uint32_t n = std::min<std::uint32_t>(wanted, static_cast<std::uint32_t>(size - at));
        if (size > 0 && data[0] % 3 == 0)
            n = std::min<std::uint32_t>(n, 1 + data[at] % 7);
        std::memcpy(reader.space(), data + at, n);
        at += n;
        std::uint32_t skipped = 0;
        const kbarFrameReader::result r = reader.took(n, skipped);
        if (reader.fill() > kbarFrame::maxFrame)
            std::abort();
        if (r != kbarFrameReader::frameReady)
            continue;
        const std::uint32_t length = reader.payloadLength();
        if (length > kbarFrame::maxPayload || reader.payload()[length] != 0)
            std::abort();
        const std::string text = kbarFrame::payloadText(reader.payload(), length);
        kbarFrame::fields(text);
        kbarFrame::decipherHex(text, "fuzzkey");
        if (length >= 6)
        {
            const unsigned char* p = reader.payload();
            const int span = (p[2] << 8) | p[3];
            const int index = (p[4] << 8) | p[5];
            if (span >= 1 && span <= 32 && index >= 1 && index <= span)
                pieces.add((p[0] << 8) | p[1], span, index, kbarFrame::payloadText(p + 6, length - 6));
        }
        reader.consume();
    }
    return 0;
}
