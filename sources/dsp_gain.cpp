/*
 * Applies a gain in decibels to 16-bit samples, in place or on a copy. setGain works out the
 * linear factor once; convert copies its input and hands the copy to convertInPlace, so both scale
 * alike.
 */
#include "sources/dsp_gain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

void dsp_gain::setGain(bool active, double gainDb)
{
    m_active = active;
    m_gain = gainDb;
    // 20 dB gives 10 and -20 dB gives 0.1; 0 dB gives 1.0, which convertInPlace leaves untouched.
    m_factor = std::pow(10.0, gainDb / 20.0);
}

unsigned dsp_gain::convertInPlace(int, int, std::int16_t* samples, unsigned byteLength)
{
    if (byteLength % 2 != 0)
    {
        throw std::runtime_error("convertInPlace can only except 16 bit values");
    }
    if (m_factor == 1.0)
    {
        return byteLength;
    }
    const double factor = m_factor;
    const unsigned count = byteLength / 2;
    for (unsigned i = 0; i < count; ++i)
    {
        // Clamped before the cast, which could not hold it otherwise: 20000 times 2 is stored as
        // 32767.
        const double v = std::clamp(samples[i] * factor, -32768.0, 32767.0);
        samples[i] = static_cast<std::int16_t>(v);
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
    // With a null output the caller still learns the format and size.
    if (output != nullptr)
    {
        if (inputBytes > 0)
        {
            std::memcpy(output, input, inputBytes);
        }
        convertInPlace(sampleRate, channels, output, inputBytes);
    }
    return inputBytes;
}
