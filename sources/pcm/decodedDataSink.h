#pragma once

#include <cstdint>

class decodedData;

// Names decodedData and one of its members taking a PCM block: the end of
// every DSP chain that feeds the encoders.
// Threading: a value; invoking it has the member's contract.
struct decodedDataSink
{
    using operation_t = void (decodedData::*)(int sampleRate, int channels, const std::int16_t* samples,
                                              unsigned byteLength);

    decodedData* target = nullptr;
    operation_t operation = nullptr;

    static decodedDataSink bind(decodedData* target, operation_t operation) { return {target, operation}; }

    void operator()(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength) const
    {
        (target->*operation)(sampleRate, channels, samples, byteLength);
    }
};
