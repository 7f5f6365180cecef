/*
 * Turns a block of samples into a level for each channel, from the mean magnitude on a logarithmic
 * scale. Mono input reports its level on the left and 0 on the right.
 */
#include "sources/vuLevels.h"

#include <cmath>
#include <cstdlib>

namespace
{
int level(std::int64_t sum, std::uint64_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const double x = double(std::int64_t(std::uint64_t(sum) / count)) / 29491.2;
    // A silent block has no logarithm.
    if (x <= 0.0)
    {
        return 0;
    }
    // With the natural logarithm, x = 1 gives 100 and x = e^-4, about 0.018, gives 0. Louder input
    // can pass 100 slightly.
    const int l = static_cast<int>((std::log(x) * 10.0 + 40.0) * 100.0 / 40.0);
    return l < 0 ? 0 : l;
}
} // namespace

void computeVULevels(int, int channels, const std::int16_t* samples, unsigned sampleCount, int& left,
                     int& right)
{
    std::int64_t sumLeft = 0;
    std::int64_t sumRight = 0;
    if (channels == 1)
    {
        for (unsigned i = 0; i < sampleCount; ++i)
        {
            // Widened first, so that -32768 has a positive counterpart.
            sumLeft += std::abs(std::int32_t(samples[i]));
        }
        left = level(sumLeft, sampleCount);
        right = 0;
        return;
    }
    const unsigned frames = sampleCount / 2;
    for (unsigned i = 0; i < frames; ++i)
    {
        sumLeft += std::abs(std::int32_t(samples[2 * i]));
        sumRight += std::abs(std::int32_t(samples[2 * i + 1]));
    }
    left = level(sumLeft, frames);
    right = level(sumRight, frames);
}
