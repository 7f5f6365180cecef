/*
 * Passes text through logSafeText before it is logged, and thins repeated log lines.
 */
#include "sources/dj/peerText.h"

#include "runtime/text/logSafeText.h"

#include <string>

uniString::utf8 peerText(const uniString::utf8& text)
{
    return uniString::utf8(logSafeText(text.toStdString()));
}

uniString::utf8 peerText(const std::string& text)
{
    return uniString::utf8(logSafeText(text));
}

uniString::utf8 peerAddressText(const std::string& address, int port)
{
    const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    return peerText(host + ":" + std::to_string(port));
}

bool logRateLimit::allow()
{
    const auto now = std::chrono::steady_clock::now();
    // A refused call leaves m_last alone, so a steady flood still gets one line through per
    // interval.
    if (m_any && now - m_last < m_interval)
    {
        return false;
    }
    m_any = true;
    m_last = now;
    return true;
}
