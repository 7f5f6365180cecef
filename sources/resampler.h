#pragma once

#include "sources/rational.h"

#include <cstdint>

// Converts 16-bit PCM between sample rates and between mono and stereo, block
// by block: the position steps through the input exactly, and each output
// sample comes from the 4-tap interpolator, so a stream split into blocks of
// any size gives the same output as one large block. Equal formats are copied
// unchanged.
// Threading: none of its own; each resampler has one user at a time.
class resampler
{
public:
    // The formats it takes, in and out.
    static constexpr int minRate = 8000;
    static constexpr int maxRate = 192000;
    static constexpr int maxChannels = 2;

    resampler(int inputRate, int inputChannels, int outputRate, int outputChannels);
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;
    // Logs the audio time and bytes that went in and came out.
    ~resampler();

    // Chooses copying or resampling and resets the filter state. Throws
    // std::runtime_error for a format outside the limits above, leaving the
    // resampler as it was.
    void configure(int inputRate, int inputChannels, int outputRate, int outputChannels);
    // Reconfigures only when the input format differs from the stored one.
    void setInput(int rate, int channels);

    // Converts a block of whole frames; answers the bytes written. Throws
    // std::runtime_error "<stage> output limit exceeded" when the output area
    // is too small.
    unsigned process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                     unsigned outputLimit);

    // The most input bytes (whole frames) whose output is sure to fit in
    // outputLimit bytes, including the frame a previous block left pending.
    unsigned maxInputFor(unsigned outputLimit) const;

    int inputRate() const { return m_inputRate; }
    int inputChannels() const { return m_inputChannels; }
    int outputRate() const { return m_outputRate; }
    int outputChannels() const { return m_outputChannels; }
    bool copies() const { return !m_resampling; }

private:
    unsigned nullFunc(const std::int16_t* input, unsigned inputBytes, std::int16_t* output, unsigned limit);
    unsigned resample(const std::int16_t* input, unsigned inputBytes, std::int16_t* output, unsigned limit);

    std::int32_t m_history[2][4] = {};
    int m_inputRate = 0;
    int m_outputRate = 0;
    int m_inputChannels = 0;
    int m_outputChannels = 0;
    double m_secondsIn = 0.0;
    double m_secondsOut = 0.0;
    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOut = 0;
    rational m_step;
    std::int64_t m_target = 0;
    std::int64_t m_consumed = 0;
    rational m_position;
    rational m_fraction;
    bool m_waitingForInput = false;
    bool m_resampling = false;
};

// Destroys a resampler; null is ignored.
void deleteResampler(resampler* r) noexcept;
