#include "sources/dj/peerText.h"

#include <cstdio>

namespace
{
constexpr std::size_t longestPeerText = 256;
}

uniString::utf8 peerText(const uniString::utf8& text)
{
    uniString::utf8 safe;
    for (const unsigned char byte : text)
    {
        if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            safe += escaped;
        }
        else
        {
            safe += byte;
        }
        if (safe.size() >= longestPeerText)
        {
            safe.resize(longestPeerText);
            break;
        }
    }
    return safe;
}

uniString::utf8 peerText(const std::string& text)
{
    return peerText(uniString::utf8(text));
}

bool logRateLimit::allow()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_any && now - m_last < m_interval)
    {
        return false;
    }
    m_any = true;
    m_last = now;
    return true;
}
