/*
 * Cuts the title out of a metadata block. A lone apostrophe does not end it: StreamTitle='It's
 * On'; gives It's On. An empty title comes back as an empty text, not as none.
 */
#include "sources/relay/icyMetadata.h"

#include "metadata/model/metadataText.h"

#include <cstring>
#include <string>

std::optional<uniString::utf8> icyStreamTitle(const char* block, std::size_t length)
{
    const std::string text(block, strnlen(block, length));
    const std::string opening = "StreamTitle='";
    const std::size_t at = text.find(opening);
    if (at == std::string::npos)
    {
        return std::nullopt;
    }
    const std::size_t start = at + opening.size();
    const std::size_t end = text.find("';", start);
    return utf8OrLatin1(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}
