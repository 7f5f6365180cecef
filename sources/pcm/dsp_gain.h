#pragma once

#include "sources/pcm/dspInterface.h"

// The gain stage: every sample times 10^(dB / 20), truncated and clipped.
// Threading: see dspInterface.
class dsp_gain : public dspInterface
{
public:
    // Stores both and computes the linear factor.
    void setGain(bool active, double gainDb);
    double gain() const { return m_gain; }
    double factor() const { return m_factor; }

    bool isActive() const override { return m_active; }
    bool canConvertInPlace(int, int, unsigned) override { return true; }
    // Throws std::runtime_error for an odd length.
    unsigned convertInPlace(int sampleRate, int channels, std::int16_t* samples,
                            unsigned byteLength) override;
    // Throws as convertInPlace does.
    unsigned convertInto(int sampleRate, int channels, const std::int16_t* input, std::int16_t* output,
                         unsigned byteLength) override;
    unsigned convert(int sampleRate, int channels, const std::int16_t* input, unsigned inputBytes,
                     int& outSampleRate, int& outChannels, std::int16_t* output, unsigned& outBytes) override;

private:
    double m_gain = 0.0;
    double m_factor = 1.0;
    bool m_active = false;
};
