// Feeds arbitrary bytes to the readers of in-band relay metadata: the ICY
// metadata block's title and the framed protocol's piece reassembly.
#include "sources/relay/icyMetadata.h"
#include "sources/kessabar/kbarMetadataAssembler.h"
#include "runtime/text/utf8Check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    if (const auto title = icyStreamTitle(text, size))
    {
        // Latin-1 doubles at most; the result is always UTF-8.
        if (title->size() > 2 * size || !isWellFormedUTF8(*title))
            std::abort();
    }
    // The same bytes as a run of pieces: id, span 1-32, index 1-span, text.
    kbarMetadataAssembler pieces;
    for (std::size_t at = 0; at + 4 <= size;)
    {
        const int span = data[at + 1] % 32 + 1;
        const int index = data[at + 2] % span + 1;
        const std::size_t length = data[at + 3] % 16;
        const std::string piece(text + at + 4, std::min(length, size - at - 4));
        if (const auto document = pieces.add(data[at], span, index, piece))
        {
            if (document->size() > size)
                std::abort();
        }
        at += 4 + piece.size();
    }
    return 0;
}
