#pragma once

#include <cstdint>
#include <cstring>

// One stage of a DSP chain. A stage may change the samples and also the sample
// rate, channel count and length of a block.
// Threading: stages are used under the DSP chain set's mutex only.
class dspInterface
{
public:
    virtual ~dspInterface() = default;

    virtual bool isActive() const = 0;
    // Whether the stage can work in the caller's buffer, keeping its size.
    virtual bool canConvertInPlace(int sampleRate, int channels, unsigned byteLength) = 0;
    // Answers the new byte length.
    virtual unsigned convertInPlace(int sampleRate, int channels, std::int16_t* samples,
                                    unsigned byteLength) = 0;
    // What convertInPlace does, reading the block from input and writing it
    // to output, which holds byteLength bytes: one pass instead of a copy
    // and then the work in place.
    virtual unsigned convertInto(int sampleRate, int channels, const std::int16_t* input,
                                 std::int16_t* output, unsigned byteLength)
    {
        if (byteLength > 0)
        {
            std::memcpy(output, input, byteLength);
        }
        return convertInPlace(sampleRate, channels, output, byteLength);
    }
    // With a null output only answers the bytes needed; otherwise writes the
    // result and its format and answers the bytes needed.
    virtual unsigned convert(int sampleRate, int channels, const std::int16_t* input, unsigned inputBytes,
                             int& outSampleRate, int& outChannels, std::int16_t* output,
                             unsigned& outBytes) = 0;
};
