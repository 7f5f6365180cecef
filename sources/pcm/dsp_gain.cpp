/*
 * Scales 16-bit samples by a factor derived from a gain in decibels, limiting results to the
 * 16-bit range. setGain computes the factor once per change, and the conversion methods share
 * applyGain, which treats channels alike. They do not look at the active flag, so the caller has
 * to test it first.
 */
#include "sources/pcm/dsp_gain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void dsp_gain::setGain(bool active, double gainDb)
{
    m_active = active;
    m_gain = gainDb;
    // An amplitude ratio: -20 dB gives 0.1, 0 dB gives exactly 1, and 6 dB about 1.995.
    m_factor = std::pow(10.0, gainDb / 20.0);
}

namespace
{
// Every sample of input times factor into output (which may be input).
void applyGain(const std::int16_t* input, std::int16_t* output, unsigned count, double factor)
{
    unsigned i = 0;
#if defined(__SSE2__)
    // Four samples at a time, with the same double products, clamps and
    // truncation as the loop below.
    const __m128d f = _mm_set1_pd(factor);
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    for (; i + 4 <= count; i += 4)
    {
        const __m128i in = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + i));
        // Pairing each sample with itself and shifting right by 16 sign-extends it to 32 bits:
        // FFFE becomes FFFEFFFE, then -2.
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(in, in), 16);
        const __m128d a = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_cvtepi32_pd(wide), f), low), high);
        const __m128d b =
            _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(wide, 8)), f), low), high);
        const __m128i out = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
        // The four samples were loaded before this store, so input and output may be the same
        // buffer. The clamped values pass through the saturating pack unchanged.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output + i), _mm_packs_epi32(out, out));
    }
#endif
    // Handles what is left after the groups of four, samples 8 and 9 of 10, or the whole block
    // without SSE2.
    for (; i < count; ++i)
    {
        // Clamping must precede the cast, which is undefined for values out of range. At a factor
        // of 2, 20000 becomes 32767; at 0.5, -3 becomes -1.
        const double v = std::clamp(input[i] * factor, -32768.0, 32767.0);
        output[i] = static_cast<std::int16_t>(v);
    }
}
} // namespace

unsigned dsp_gain::convertInPlace(int, int, std::int16_t* samples, unsigned byteLength)
{
    if (byteLength % 2 != 0)
    {
        throw std::runtime_error("convertInPlace can only except 16 bit values");
    }
    if (m_factor != 1.0)
    {
        applyGain(samples, samples, byteLength / 2, m_factor);
    }
    return byteLength;
}

unsigned dsp_gain::convertInto(int, int, const std::int16_t* input, std::int16_t* output, unsigned byteLength)
{
    if (byteLength % 2 != 0)
    {
        throw std::runtime_error("convertInPlace can only except 16 bit values");
    }
    if (m_factor == 1.0)
    {
        // A factor of 1 still needs the copy, because the caller goes on with output.
        if (byteLength > 0)
        {
            std::memcpy(output, input, byteLength);
        }
    }
    else
    {
        applyGain(input, output, byteLength / 2, m_factor);
    }
    return byteLength;
}

unsigned dsp_gain::convert(int sampleRate, int channels, const std::int16_t* input, unsigned inputBytes,
                           int& outSampleRate, int& outChannels, std::int16_t* output, unsigned& outBytes)
{
    if (inputBytes % 2 != 0)
    {
        throw std::runtime_error("convert can only except 16 bit values");
    }
    outSampleRate = sampleRate;
    outChannels = channels;
    outBytes = inputBytes;
    if (output != nullptr)
    {
        convertInto(sampleRate, channels, input, output, inputBytes);
    }
    return inputBytes;
}
