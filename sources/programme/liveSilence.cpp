#include "sources/programme/liveSilence.h"

#include <algorithm>

namespace
{
// Until the source has handed on a block, silence takes the most common
// live format.
constexpr int defaultSampleRate = 44100;
constexpr int defaultChannels = 2;
} // namespace

liveSilence::liveSilence(pcmCallback_t callback) : m_callback(callback), m_coveredUntil(clock::now()) {}

bool liveSilence::coverGap()
{
    const clock::time_point now = clock::now();
    const std::int64_t handedNs = m_watch.takeHandedNs();
    if (handedNs > 0)
    {
        // The audio continues where the last left off, however late it came:
        // the endpoints' buffers ride out a network's jitter, and a source
        // that is late again and again falls behind until silence covers it.
        // Only a gap that has already gone by uncovered (the decoder was held
        // up meanwhile) is not made up for afterwards.
        m_audioNs += handedNs;
        m_coveredUntil = std::max(m_coveredUntil, now - allowance) + std::chrono::nanoseconds(handedNs);
        return false;
    }
    if (now <= m_coveredUntil + allowance)
    {
        return false;
    }
    // From where the audio stopped, so that the stream keeps its pace.
    const auto gap = std::min<clock::duration>(now + lead - m_coveredUntil, longestBlock);
    const int sampleRate = m_watch.sampleRate() > 0 ? m_watch.sampleRate() : defaultSampleRate;
    const int channels = m_watch.channels() > 0 ? m_watch.channels() : defaultChannels;
    const auto frames =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count() * sampleRate /
                                 1000000000);
    m_zeros.assign(frames * static_cast<std::size_t>(channels), 0);
    m_callback(sampleRate, channels, m_zeros.data(), static_cast<int>(m_zeros.size() * sizeof(std::int16_t)));
    m_watch.takeHandedNs();
    const std::int64_t silenceNs = static_cast<std::int64_t>(frames) * 1000000000 / sampleRate;
    m_silenceNs += silenceNs;
    m_coveredUntil += std::chrono::nanoseconds(silenceNs);
    return true;
}
