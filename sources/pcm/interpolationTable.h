#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 4-tap, 128-phase smoothing interpolator of the resampler: Q15
// coefficients, one row per 1/128 of the distance between the second and the
// third of four consecutive samples. Row 127 - p is row p reversed.
// Threading: the tables are built once, on first use, and only read afterwards.
namespace interpolationTable
{

inline constexpr int phases = 128;
inline constexpr int taps = 4;

using row = std::array<std::int32_t, taps>;
using table = std::array<row, phases>;

const table& rows();

// Each row as 16-bit coefficients (they all fit), laid out for multiply-adds
// over adjacent pairs of 16-bit samples: `stereo` for four interleaved stereo
// frames once each frame pair's left and right samples are brought together
// (L0 L1 R0 R1 L2 L3 R2 R3), `mono` for four consecutive mono samples.
struct alignas(16) packedRow
{
    std::int16_t stereo[2 * taps];
    std::int16_t mono[2 * taps];
};
using packedTable = std::array<packedRow, phases>;

const packedTable& packedRows();

// acc * 0.9 truncated towards zero, then shifted down by 15 bits. The
// scaling keeps every result of 16-bit input within 16 bits, so it is stored
// unclamped.
inline std::int16_t scale(std::int32_t acc)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(acc * 0.9) >> 15);
}

// The row's filtered sample of four consecutive samples, oldest first and
// `stride` apart, scaled by 0.9 for headroom.
template <int stride = 1, class Sample> inline std::int16_t filter(const row& c, const Sample* samples)
{
    const std::int32_t acc = std::int32_t(samples[0]) * c[0] + std::int32_t(samples[stride]) * c[1] +
                             std::int32_t(samples[2 * stride]) * c[2] +
                             std::int32_t(samples[3 * stride]) * c[3];
    return scale(acc);
}

#if defined(__SSE2__)
// The two channels' sums of products of four interleaved stereo frames, as
// [left01, right01, left23, right23].
inline __m128i stereoProducts(const packedRow& k, const std::int16_t* frames)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_madd_epi16(v, *reinterpret_cast<const __m128i*>(k.stereo));
}

// scale on four 32-bit sums at once: the same double products and
// truncations, then the shift.
inline __m128i scale4(__m128i acc)
{
    const __m128d factor = _mm_set1_pd(0.9);
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(acc), factor));
    const __m128i high = _mm_cvttpd_epi32(
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 2, 3, 2))), factor));
    return _mm_srai_epi32(_mm_unpacklo_epi64(low, high), 15);
}
#endif

// Both channels of four interleaved stereo frames filtered and scaled, as
// filter does it for each: out[0] left, out[1] right.
inline void filterStereo(const packedRow& k, const std::int16_t* frames, std::int16_t* out)
{
#if defined(__SSE2__)
    const __m128i p = stereoProducts(k, frames);
    const __m128i acc = _mm_add_epi32(p, _mm_unpackhi_epi64(p, p));
    const __m128i scaled =
        _mm_srai_epi32(_mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(acc), _mm_set1_pd(0.9))), 15);
    const int both = _mm_cvtsi128_si32(_mm_packs_epi32(scaled, scaled));
    out[0] = static_cast<std::int16_t>(both & 0xFFFF);
    out[1] = static_cast<std::int16_t>(both >> 16);
#else
    std::int32_t l = 0;
    std::int32_t r = 0;
    for (int j = 0; j < taps; ++j)
    {
        l += std::int32_t(frames[2 * j]) * k.mono[j];
        r += std::int32_t(frames[2 * j + 1]) * k.mono[j];
    }
    out[0] = scale(l);
    out[1] = scale(r);
#endif
}

// Two output frames at once, each as filterStereo gives it: a's left and
// right, then b's, in the four 32-bit lanes (already scaled).
#if defined(__SSE2__)
inline __m128i filterStereoPair(const packedRow& ka, const std::int16_t* a, const packedRow& kb,
                                const std::int16_t* b)
{
    const __m128i pa = stereoProducts(ka, a);
    const __m128i pb = stereoProducts(kb, b);
    return scale4(_mm_add_epi32(_mm_unpacklo_epi64(pa, pb), _mm_unpackhi_epi64(pa, pb)));
}
#endif

// One channel of four consecutive mono samples filtered and scaled.
inline std::int16_t filterMono(const packedRow& k, const std::int16_t* samples)
{
    std::int32_t acc = 0;
    for (int j = 0; j < taps; ++j)
    {
        acc += std::int32_t(samples[j]) * k.mono[j];
    }
    return scale(acc);
}

} // namespace interpolationTable

// One filtered sample at fraction f (0 <= f < 1) between h[1] and h[2], oldest
// sample first: the row of f's 1/128 slice.
inline std::int16_t interpolate4Table(float fraction, const std::int32_t* history)
{
    int phase = static_cast<int>(fraction * interpolationTable::phases);
    if (phase >= interpolationTable::phases)
    {
        phase = interpolationTable::phases - 1;
    }
    return interpolationTable::filter(interpolationTable::rows()[phase], history);
}
