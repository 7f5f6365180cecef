#include "sources/relay/icyMetadata.h"

#include "runtime/text/uniString.h"

#include <cstring>

std::optional<std::string> icyStreamTitle(const char* block, std::size_t length)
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
    const std::string title = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return uniString::toANSI(uniString::utf8(title), false);
}
