#pragma once

#include "runtime/text/uniString.h"

#include <chrono>

// Text that a peer sent, made safe for one log line (logSafeText).
uniString::utf8 peerText(const uniString::utf8& text);
uniString::utf8 peerText(const std::string& text);
// A peer's address and port as a log line names them: "127.0.0.1:53122",
// "[::1]:53122".
uniString::utf8 peerAddressText(const std::string& address, int port);

// Lets one line through per interval; the rest are dropped. Threading: one
// thread (each connection owns its own).
class logRateLimit
{
public:
    explicit logRateLimit(std::chrono::milliseconds interval = std::chrono::seconds(1)) : m_interval(interval) {}
    bool allow();

private:
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last{};
    bool m_any = false;
};
