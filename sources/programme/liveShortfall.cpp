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

liveShortfall::change liveShortfall::update(std::int64_t audioNs, std::int64_t silenceNs, clock::time_point now)
{
    if (now - m_lastSample < sampleStep)
    {
        return change::none;
    }
    m_lastSample = now;
    m_samples.push_back({now, audioNs, silenceNs});
    while (m_samples.size() > 2 && now - m_samples[1].at >= window)
    {
        m_samples.pop_front();
    }
    if (now - m_started < firstVerdict)
    {
        return change::none;
    }
    const sample& first = m_samples.front();
    const std::int64_t audio = audioNs - first.audioNs;
    const std::int64_t silence = silenceNs - first.silenceNs;
    if (audio <= 0)
    {
        // Stalled, not slow: the verdict stands until the source sends.
        return change::none;
    }
    m_share = static_cast<double>(silence) / static_cast<double>(audio + silence);
    const bool isShortNow = m_share > toleratedShare;
    if (isShortNow && !m_short)
    {
        m_short = true;
        m_shortSince = now;
        m_dropAnswered = false;
        return change::becameShort;
    }
    if (!isShortNow && m_short)
    {
        m_short = false;
        return change::backOnTime;
    }
    if (m_short && !m_dropAnswered && now - m_shortSince >= m_dropAfter)
    {
        m_dropAnswered = true;
        return change::dropDue;
    }
    return change::none;
}
