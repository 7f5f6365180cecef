#include "broadcast/broadcaster/serverBacklog.h"

#include <algorithm>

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
    // Each load comes once the one before it has gone into the socket.
    const bool took = m_havePrevious && m_previousQueued + m_previousLoaded > queued;
    const clock::time_point previousAt = m_havePrevious ? m_previousAt : now;
    m_havePrevious = true;
    m_previousLoaded = loaded;
    m_previousQueued = queued;
    m_previousAt = now;
    m_behind = queued + (!ringShort && credit > loaded ? credit - loaded : 0);
    const std::int64_t behind = behindMs();
    // The server took the bytes some time since the load before; taken as
    // half-way, with the backlog then, it was as much less as the stream
    // grew meanwhile.
    const clock::duration half = (now - previousAt) / 2;
    const clock::time_point intakeAt = now - half;
    const std::int64_t intakeBehind = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(m_behind) -
               m_bytesPerSecond * std::chrono::duration_cast<std::chrono::microseconds>(half).count() / 1000000);
    const bool runGoesOn = m_tookLast;
    m_tookLast = took;
    if (behind < 1000)
    {
        if (took)
        {
            m_recentIntake = intakeAt;
            m_recentIntakeBehind = intakeBehind;
            m_haveRecentIntake = true;
        }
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
        // The server's last intake before the backlog began is where the
        // measure starts: a server that gulps may take once more only when
        // the backlog is already near the limit.
        m_tookOnce = m_haveRecentIntake;
        m_intakeRuns = m_haveRecentIntake ? 1 : 0;
        m_firstIntake = m_lastIntake = m_recentIntake;
        m_firstIntakeBehind = m_lastIntakeBehind = m_recentIntakeBehind;
    }
    if (took)
    {
        if (!m_tookOnce || !runGoesOn)
        {
            ++m_intakeRuns;
        }
        if (!m_tookOnce)
        {
            m_tookOnce = true;
            m_firstIntake = intakeAt;
            m_firstIntakeBehind = intakeBehind;
        }
        m_lastIntake = intakeAt;
        m_lastIntakeBehind = intakeBehind;
        m_recentIntake = intakeAt;
        m_recentIntakeBehind = intakeBehind;
        m_haveRecentIntake = true;
    }
    const std::int64_t lastedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_since).count();
    const bool atLimit = behind >= m_limitMs;
    const bool measured = measureGrowth(now, atLimit);
    if (lastedMs < std::chrono::duration_cast<std::chrono::milliseconds>(reportAfter).count())
    {
        return change::none;
    }
    // Said once the figure is measured, and before the limit is acted on,
    // also where both come at once.
    if (!m_reported && behind >= reportBehindMs && (measured || atLimit))
    {
        m_reported = true;
        return change::fellBehind;
    }
    if (atLimit)
    {
        m_counting = false;
        m_reported = false;
        return change::overLimit;
    }
    return change::none;
}

bool serverBacklog::measureGrowth(clock::time_point now, bool atLimit)
{
    // A server that takes smoothly shows one run; one that takes in gulps
    // is measured over two gulp periods, or one when the limit will not wait.
    const bool enoughRuns = m_intakeRuns == 1 || m_intakeRuns >= 3 || (atLimit && m_intakeRuns == 2);
    if (m_tookOnce && m_lastIntake - m_firstIntake >= intakeSpan && enoughRuns)
    {
        const std::int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(m_lastIntake - m_firstIntake).count();
        m_growth = (m_lastIntakeBehind - m_firstIntakeBehind) * 1000000 / us;
        return true;
    }
    // A server that took nothing since the backlog began falls behind by
    // the backlog's own growth: the best figure there is.
    const std::int64_t lastedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_since).count();
    if (lastedMs > 0)
    {
        m_growth = (static_cast<std::int64_t>(m_behind) - static_cast<std::int64_t>(m_startBehind)) * 1000 / lastedMs;
    }
    return false;
}

void serverBacklog::reset()
{
    m_behind = 0;
    m_counting = false;
    m_reported = false;
    m_growth = 0;
    m_havePrevious = false;
    m_tookOnce = false;
    m_tookLast = false;
    m_haveRecentIntake = false;
}

std::int64_t serverBacklog::behindMs() const
{
    return m_bytesPerSecond > 0 ? static_cast<std::int64_t>(m_behind) * 1000 / m_bytesPerSecond : 0;
}
