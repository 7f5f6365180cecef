/*
 * Averages the absolute sample values of each channel and turns the mean into a logarithmic level.
 * computeVULevels lets sumMagnitudes take the whole groups of eight samples, adds the rest one by
 * one and passes sum and count to level. Without SSE2 sumMagnitudes takes no samples, and the
 * plain loops do all the work.
 */
#include "sources/pcm/vuLevels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
int level(std::int64_t sum, std::uint64_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const double x = double(std::int64_t(std::uint64_t(sum) / count)) / 29491.2;
    if (x <= 0.0)
    {
        // The logarithm of a zero mean is minus infinity, which no int can hold.
        return 0;
    }
    // A mean of 2949 gives 42 and one of 32768 gives 102; quiet means come out negative and are
    // raised to 0.
    const int l = static_cast<int>((std::log(x) * 10.0 + 40.0) * 100.0 / 40.0);
    return l < 0 ? 0 : l;
}

#if defined(__SSE2__)
// The sums of |sample| of the even and the odd samples of 8-sample groups,
// from sample 0 to the last whole group; answers the samples summed. The
// absolute values go through 16 bits unsigned (|-32768| fits there) and are
// gathered in 32-bit lanes, which are emptied before they can overflow.
unsigned sumMagnitudes(const std::int16_t* samples, unsigned count, std::int64_t& even, std::int64_t& odd)
{
    // Each lane takes at most 32768 per group.
    constexpr unsigned groupsPerFlush = 65536;
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const unsigned groups = count / 8;
    for (unsigned g = 0; g < groups;)
    {
        // A full run adds at most 65536 * 32768 = 2^31 to a lane, which fits in 32 bits unsigned.
        const unsigned last = g + std::min(groupsPerFlush, groups - g);
        __m128i evens = _mm_setzero_si128();
        __m128i odds = _mm_setzero_si128();
        for (; g < last; ++g)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * g));
            const __m128i sign = _mm_srai_epi16(v, 15);
            // With sign all ones this negates: -32768 becomes 0x7FFF, then 0x8000, which is 32768
            // when read unsigned.
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
            evens = _mm_add_epi32(evens, _mm_and_si128(magnitude, low16));
            odds = _mm_add_epi32(odds, _mm_srli_epi32(magnitude, 16));
        }
        alignas(16) std::uint32_t e[4];
        alignas(16) std::uint32_t o[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(e), evens);
        _mm_store_si128(reinterpret_cast<__m128i*>(o), odds);
        even += std::int64_t(e[0]) + e[1] + e[2] + e[3];
        odd += std::int64_t(o[0]) + o[1] + o[2] + o[3];
    }
    return groups * 8;
}
#else
unsigned sumMagnitudes(const std::int16_t*, unsigned, std::int64_t&, std::int64_t&)
{
    return 0;
}
#endif
} // namespace

void computeVULevels(int, int channels, const std::int16_t* samples, unsigned sampleCount, int& left,
                     int& right)
{
    std::int64_t sumLeft = 0;
    std::int64_t sumRight = 0;
    if (channels == 1)
    {
        // In mono the even and odd samples belong to the same channel, so both sums are joined.
        std::int64_t odd = 0;
        unsigned i = sumMagnitudes(samples, sampleCount, sumLeft, odd);
        sumLeft += odd;
        for (; i < sampleCount; ++i)
        {
            sumLeft += std::abs(std::int32_t(samples[i]));
        }
        left = level(sumLeft, sampleCount);
        right = 0;
        return;
    }
    // A trailing sample without a partner is left out of both sums and the count.
    const unsigned frames = sampleCount / 2;
    for (unsigned i = sumMagnitudes(samples, 2 * frames, sumLeft, sumRight) / 2; i < frames; ++i)
    {
        sumLeft += std::abs(std::int32_t(samples[2 * i]));
        sumRight += std::abs(std::int32_t(samples[2 * i + 1]));
    }
    left = level(sumLeft, frames);
    right = level(sumRight, frames);
}
