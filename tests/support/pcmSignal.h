#pragma once
// Generated test audio: interleaved 16-bit sines, and measuring decoded
// audio: its frequency by zero crossings, the strength of one tone.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testSupport
{

// `seconds` of a sine at `frequency` Hz and about half of full scale on
// every channel, interleaved.
inline std::vector<std::int16_t> sinePcm(int samplerate, int channels, double frequency, double seconds)
{
    const auto frames = static_cast<std::size_t>(samplerate * seconds);
    std::vector<std::int16_t> pcm(frames * static_cast<std::size_t>(channels));
    const double step = 2.0 * M_PI * frequency / samplerate;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto value =
            static_cast<std::int16_t>(std::lround(16000.0 * std::sin(step * static_cast<double>(i))));
        for (int c = 0; c < channels; ++c)
        {
            pcm[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = value;
        }
    }
    return pcm;
}

// The frequency of channel 0 of interleaved audio, from its rising zero
// crossings over the middle of the signal (the edges hold codec delay).
inline double measuredFrequency(const std::vector<std::int16_t>& pcm, int samplerate, int channels)
{
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels);
    const std::size_t begin = frames / 4;
    const std::size_t end = frames - frames / 4;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i)
    {
        const auto prev = pcm[(i - 1) * static_cast<std::size_t>(channels)];
        const auto cur = pcm[i * static_cast<std::size_t>(channels)];
        if (prev < 0 && cur >= 0)
        {
            ++crossings;
        }
    }
    return crossings * static_cast<double>(samplerate) / static_cast<double>(end - begin);
}

// The strength of one frequency in a stretch of channel 0 of interleaved
// audio (Goertzel), relative to the stretch's length.
inline double toneLevel(const std::vector<std::int16_t>& pcm, int samplerate, int channels,
                        std::size_t firstFrame, std::size_t frames, double frequency)
{
    const double w = 2.0 * M_PI * frequency / samplerate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double s = pcm[static_cast<std::size_t>(channels) * (firstFrame + i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(frames);
}

// The largest absolute sample of channel 0.
inline int peakLevel(const std::vector<std::int16_t>& pcm, int channels)
{
    int peak = 0;
    for (std::size_t i = 0; i < pcm.size(); i += static_cast<std::size_t>(channels))
    {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    }
    return peak;
}

} // namespace testSupport
