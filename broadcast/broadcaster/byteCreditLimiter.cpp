#include "broadcast/broadcaster/byteCreditLimiter.h"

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
    const double bytesPerMs =
        (measuredBitrate >= 0.0 ? measuredBitrate : static_cast<double>(m_bitrate)) / 8000.0;
    g.elapsedMs = nowMs - m_startMs;
    g.allowed = static_cast<std::uint64_t>(bytesPerMs * static_cast<double>(g.elapsedMs));
    const std::uint64_t raw = g.allowed > m_loaded ? g.allowed - m_loaded : 0;
    g.credit = raw >= minimum() ? raw : 0;
    return g;
}
