#include "sources/pcm/vuLevelTimeline.h"

#include <algorithm>
#include <chrono>

namespace
{
// However far ahead of its audio the decoder runs, the meters lag the
// arriving levels by no more than this, and the slices kept stay few.
constexpr std::int64_t maxLeadNs = 10'000'000'000;
constexpr std::size_t maxSlices = 4096;
} // namespace

void vuLevelTimeline::add(int left, int right, std::int64_t playNs, std::int64_t nowNs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::int64_t start = std::min(std::max(m_endNs, nowNs), nowNs + maxLeadNs);
    if (m_slices.size() >= maxSlices)
    {
        m_slices.pop_front();
    }
    m_slices.push_back({start, {left, right}});
    m_endNs = start + std::max<std::int64_t>(playNs, 0);
}

vuLevelTimeline::levels vuLevelTimeline::at(std::int64_t nowNs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The slices before the one playing now are done with.
    while (m_slices.size() > 1 && m_slices[1].startNs <= nowNs)
    {
        m_slices.pop_front();
    }
    if (m_slices.empty() || m_slices.front().startNs > nowNs)
    {
        // Nothing plays yet: the meter shows what it showed, or nothing.
        return m_shown;
    }
    m_shown = m_slices.front().value;
    return m_shown;
}

void vuLevelTimeline::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slices.clear();
    m_endNs = 0;
    m_shown = levels{};
}

std::int64_t vuLevelTimeline::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
