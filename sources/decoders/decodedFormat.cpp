/*
 * Applies one set of inclusive limits in two ways: acceptable answers yes or no, check throws. A
 * changed limit has to change in both.
 */
#include "sources/decoders/decodedFormat.h"

#include <stdexcept>

namespace decodedFormat
{

bool acceptable(int sampleRate, int channels) noexcept
{
    return channels >= 1 && channels <= 2 && sampleRate >= minSampleRate && sampleRate <= maxSampleRate;
}

void check(const std::string& prefix, int sampleRate, int channels)
{
    // Channels come first: 6 channels at rate 0 is reported as the channel count.
    if (channels < 1 || channels > 2)
    {
        throw std::runtime_error(prefix + " Unsupported channel count (" + std::to_string(channels) + ")");
    }
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate)
    {
        throw std::runtime_error(prefix + " Unsupported sample rate (" + std::to_string(sampleRate) + ")");
    }
}

} // namespace decodedFormat
