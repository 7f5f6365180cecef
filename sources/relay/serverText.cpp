#include "sources/relay/serverText.h"

#include <cstdio>

namespace
{
constexpr std::size_t longestShown = 256;
}

std::string printableServerText(const std::string& text)
{
    std::string out;
    const std::size_t shown = text.size() < longestShown ? text.size() : longestShown;
    out.reserve(shown + 16);
    for (std::size_t i = 0; i < shown; ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r')
        {
            out += "\\r";
        }
        else if (byte == '\n')
        {
            out += "\\n";
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
        else
        {
            out += static_cast<char>(byte);
        }
    }
    if (shown < text.size())
    {
        out += "...";
    }
    return out;
}
