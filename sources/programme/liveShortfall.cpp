#include "sources/programme/liveShortfall.h"

namespace
{
// Samples are kept a few times a second: enough for the window's edges.
constexpr std::chrono::milliseconds sampleStep{250};
} // namespace

liveShortfall::liveShortfall(std::chrono::seconds dropAfter, clock::time_point now)
    : m_dropAfter(dropAfter), m_started(now), m_lastSample(now)
{
    m_samples.push_back({now, 0, 0});
}

double liveShortfall::shareSince(const sample& from) const
{
    const sample& last = m_samples.back();
    const std::int64_t audio = last.audioNs - from.audioNs;
    const std::int64_t silence = last.silenceNs - from.silenceNs;
    if (audio <= 0)
    {
        return -1.0;
    }
    return static_cast<double>(silence) / static_cast<double>(audio + silence);
}

liveShortfall::change liveShortfall::update(std::int64_t audioNs, std::int64_t silenceNs, clock::time_point now)
{
    if (now - m_lastSample < sampleStep)
    {
        return change::none;
    }
    m_lastSample = now;
    if (audioNs == 0)
    {
        // Nothing from the source yet: the silence before its first audio
        // is a late start, not a slow source.
        m_samples.assign(1, {now, audioNs, silenceNs});
        m_started = now;
        return change::none;
    }
    m_samples.push_back({now, audioNs, silenceNs});
    while (m_samples.size() > 2 && now - m_samples[1].at >= window)
    {
        m_samples.pop_front();
    }
    if (now - m_started < firstVerdict)
    {
        return change::none;
    }
    const double share = shareSince(m_samples.front());
    if (share < 0)
    {
        // Stalled, not slow: the verdict stands until the source sends.
        return change::none;
    }
    m_share = share;
    m_measuredSeconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(now - m_samples.front().at + std::chrono::milliseconds(500))
            .count());
    if (!m_short && m_share > shortShare)
    {
        m_short = true;
        m_shortSince = now;
        m_dropAnswered = false;
        return change::becameShort;
    }
    if (m_short && m_share < onTimeShare)
    {
        m_short = false;
        return change::backOnTime;
    }
    if (m_short && !m_dropAnswered && now - m_shortSince >= m_dropAfter)
    {
        const sample* recent = &m_samples.front();
        for (const sample& s : m_samples)
        {
            if (now - s.at < recentWindow)
            {
                break;
            }
            recent = &s;
        }
        // A recent stretch without audio is a stall: the time-out's business.
        if (shareSince(*recent) > onTimeShare)
        {
            m_dropAnswered = true;
            return change::dropDue;
        }
    }
    return change::none;
}
