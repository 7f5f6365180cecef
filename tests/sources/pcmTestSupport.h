/*
 * Builds interleaved 16-bit PCM for tests and measures what comes back. The generators return
 * whole sample vectors; the measuring functions take one channel as doubles, so interleaved output
 * goes through channel() first. Nothing is kept between calls.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pcmTest
{

// Interleaved 16-bit PCM: channel c carries a sine of frequencies[c].
inline std::vector<std::int16_t> sine(int rate, const std::vector<double>& frequencies, double amplitude,
                                      std::size_t frames)
{
    const std::size_t channels = frequencies.size();
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            out[i * channels + c] = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2.0 * M_PI * frequencies[c] * i / rate)));
        }
    }
    return out;
}

inline std::vector<std::int16_t> constant(std::int16_t value, int channels, std::size_t frames)
{
    return std::vector<std::int16_t>(frames * std::size_t(channels), value);
}

// One channel of interleaved PCM, from frame `from` on.
inline std::vector<double> channel(const std::vector<std::int16_t>& pcm, int channels, int c,
                                   std::size_t from = 0)
{
    std::vector<double> out;
    for (std::size_t i = from * channels + c; i < pcm.size(); i += channels)
    {
        out.push_back(pcm[i]);
    }
    return out;
}

// The amplitude of the component at `frequency`, over a whole number of its
// periods.
inline double amplitudeAt(const std::vector<double>& x, int rate, double frequency)
{
    // Both casts cut off: 100 samples of 1000 Hz at 44100 give 2 periods and n = 88. A part period
    // would skew the sine and cosine sums. x must hold at least one period, as n is the divisor
    // below.
    const std::size_t periods = std::size_t(x.size() * frequency / rate);
    const std::size_t n = std::size_t(periods * rate / frequency);
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * M_PI * frequency * i / rate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(n);
}

inline double rms(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
    {
        sum += v * v;
    }
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

// The frequency of a single sine from its rising zero crossings.
inline double zeroCrossingFrequency(const std::vector<double>& x, int rate)
{
    double first = -1.0;
    double last = -1.0;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        // Only one side is strict, so a sample of exactly zero is counted once.
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            // The crossing is placed between the samples: -100 at index 10 and 300 at index 11
            // give 10.25.
            const double at = double(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0.0)
            {
                first = at;
            }
            last = at;
            ++count;
        }
    }
    // N crossings enclose N - 1 periods: 11 of them spanning 441 samples at 44100 give 1000 Hz.
    return count < 2 ? 0.0 : (count - 1) * double(rate) / (last - first);
}

inline std::vector<std::int16_t> fromBytes(const unsigned char* bytes, std::size_t n)
{
    // An odd last byte is dropped.
    std::vector<std::int16_t> out(n / 2);
    if (!out.empty())
    {
        std::memcpy(out.data(), bytes, out.size() * 2);
    }
    return out;
}

} // namespace pcmTest
