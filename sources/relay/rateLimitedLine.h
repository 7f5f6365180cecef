#pragma once

#include "runtime/text/uniString.h"

#include <chrono>

// A log line that a peer can provoke over and over: written at most once a
// second, with the count of the ones held back since the last one.
// Threading: one thread per object.
class rateLimitedLine
{
public:
    // Writes the warning now, or counts it when one was written less than a
    // second ago.
    void warn(const uniString::utf8& text);

private:
    std::chrono::steady_clock::time_point m_last{};
    bool m_written = false;
    long m_heldBack = 0;
};
