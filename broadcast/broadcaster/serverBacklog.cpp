#include "broadcast/broadcaster/serverBacklog.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

std::uint64_t unsentBytes(int socket)
{
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0)
    {
        return 0;
    }
    return static_cast<std::uint64_t>(queued);
}

serverBacklog::change serverBacklog::afterLoad(std::uint64_t credit, std::uint64_t loaded, bool ringShort,
                                               std::uint64_t queued, clock::time_point now)
{
    m_behind = queued + (!ringShort && credit > loaded ? credit - loaded : 0);
    const std::int64_t behind = behindMs();
    if (behind < 1000)
    {
        m_counting = false;
        if (m_reported)
        {
            m_reported = false;
            return change::caughtUp;
        }
        return change::none;
    }
    if (!m_counting)
    {
        m_counting = true;
        m_since = now;
        m_startBehind = m_behind;
    }
    const std::int64_t lastedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_since).count();
    if (lastedMs > 0)
    {
        m_growth = (static_cast<std::int64_t>(m_behind) - static_cast<std::int64_t>(m_startBehind)) * 1000 / lastedMs;
    }
    if (lastedMs < std::chrono::duration_cast<std::chrono::milliseconds>(reportAfter).count())
    {
        return change::none;
    }
    if (!m_reported && behind >= reportBehindMs)
    {
        // Said before the limit is acted on, also where both come at once.
        m_reported = true;
        return change::fellBehind;
    }
    if (behind >= m_limitMs)
    {
        m_counting = false;
        m_reported = false;
        return change::overLimit;
    }
    return change::none;
}

void serverBacklog::reset()
{
    m_behind = 0;
    m_counting = false;
    m_reported = false;
    m_growth = 0;
}

std::int64_t serverBacklog::behindMs() const
{
    return m_bytesPerSecond > 0 ? static_cast<std::int64_t>(m_behind) * 1000 / m_bytesPerSecond : 0;
}
