/*
 * Paces a sender by comparing the bytes its rate has allowed since the start with those already
 * loaded. credit says how much may go now, msUntilCredit and sleepMs how long to wait, all from
 * the same truncated arithmetic. The sender must report what it took through loaded, as credit
 * does not deduct it.
 */
#include "broadcast/broadcaster/byteCreditLimiter.h"

#include <algorithm>
#include <cmath>

namespace
{
double bytesPerMs(double measuredBitrate, int bitrate)
{
    // Bits per second over 8000 are bytes per millisecond: 128000 gives 16. A measured 0 counts as
    // a measurement.
    return (measuredBitrate >= 0.0 ? measuredBitrate : static_cast<double>(bitrate)) / 8000.0;
}
} // namespace

byteCreditLimiter::grant byteCreditLimiter::credit(std::int64_t nowMs, double measuredBitrate)
{
    grant g;
    if (nowMs < m_startMs)
    {
        reset(nowMs);
        g.skew = true;
        g.credit = minimum();
        return g;
    }
    g.elapsedMs = nowMs - m_startMs;
    g.allowed = static_cast<std::uint64_t>(bytesPerMs(measuredBitrate, m_bitrate) *
                                           static_cast<double>(g.elapsedMs)) +
                m_headStart;
    const std::uint64_t raw = g.allowed > m_loaded ? g.allowed - m_loaded : 0;
    g.credit = raw >= minimum() ? raw : 0;
    return g;
}

int byteCreditLimiter::sleepMs(std::int64_t nowMs, double measuredBitrate, std::int64_t clockSpeed,
                               int shortestMs, int longestMs) const
{
    std::int64_t ms = msUntilCredit(nowMs, measuredBitrate);
    // A credit that never comes (-1) also becomes the longest sleep, so the sender looks again.
    if (ms < 0 || ms > longestMs)
    {
        ms = longestMs;
    }
    // Rounded up: a sender that wakes early finds no credit.
    const std::int64_t speed = std::max<std::int64_t>(1, clockSpeed);
    // At speed 4, 10 ms become (10 + 3) / 4 = 3.
    ms = (ms + speed - 1) / speed;
    return static_cast<int>(std::max<std::int64_t>(ms, shortestMs));
}

std::int64_t byteCreditLimiter::msUntilCredit(std::int64_t nowMs, double measuredBitrate) const
{
    if (nowMs < m_startMs)
    {
        return 0; // the clock went back: credit restarts it at once
    }
    const std::uint64_t needed = m_loaded + minimum();
    if (needed <= m_headStart)
    {
        return 0;
    }
    const double rate = bytesPerMs(measuredBitrate, m_bitrate);
    if (!(rate > 0.0))
    {
        return -1;
    }
    // The first whole millisecond at which the truncated allowance reaches it.
    auto dueMs = static_cast<std::int64_t>(std::ceil(static_cast<double>(needed - m_headStart) / rate));
    // Floating-point rounding can leave the product just under the target.
    while (static_cast<std::uint64_t>(rate * static_cast<double>(dueMs)) < needed - m_headStart)
    {
        ++dueMs;
    }
    const std::int64_t elapsed = nowMs - m_startMs;
    return dueMs > elapsed ? dueMs - elapsed : 0;
}
