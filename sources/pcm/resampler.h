#pragma once

#include "sources/pcm/interpolationTable.h"
#include "sources/pcm/resamplerSchedule.h"

#include <cstdint>

// Converts 16-bit PCM between sample rates and between mono and stereo, block
// by block: the position steps through the input exactly, and each output
// sample comes from the 4-tap interpolator, so a stream split into blocks of
// any size gives the same output as one large block. Equal formats are copied
// unchanged.
//
// The position, in input frames, is the rational target + fraction with the
// output rate as denominator (the step is input rate / output rate). It is
// kept as its integer part (target) and the fraction's 1/128 slice (phase)
// with the remainder below that slice (sub), so that stepping needs neither
// a division nor a conversion to floating point and never drifts: the
// fraction is (phase * output rate + sub) / (128 * output rate). The phase is
// the one that truncating the fraction, as a float, times 128 would give:
// with rates up to 192 kHz a fraction never lies closer to a slice boundary
// than a float's rounding could reach.
// Threading: none of its own; each resampler has one user at a time.
class resampler
{
public:
    resampler(int inputRate, int inputChannels, int outputRate, int outputChannels);
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;
    // Logs the audio time and bytes that went in and came out.
    ~resampler();

    // Chooses copying or resampling and resets the filter state. Throws
    // std::runtime_error for a format outside decodedFormat's limits (one or
    // two channels, 8 to 192 kHz), leaving the resampler as it was.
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

    // Each output frame comes from this many input frames.
    static constexpr std::int64_t historyFrames = 4;

    // Where an output lies: whole input frames, then 128ths of a frame and
    // the remainder below that (see above).
    struct position
    {
        std::int64_t target;
        int phase;
        int sub;
    };

private:
    unsigned nullFunc(const std::int16_t* input, unsigned inputBytes, std::int16_t* output, unsigned limit);
    unsigned resample(const std::int16_t* input, unsigned inputBytes, std::int16_t* output, unsigned limit);
    // The conversion for one pair of channel counts.
    template <int inChannels, int outChannels>
    unsigned convertFrames(const std::int16_t* input, std::int64_t frames, std::int16_t* output,
                           std::int64_t capacity);
    // The n outputs from p on, none of which reaches the block's end or
    // beyond the output: written without those checks; answers the output's
    // new end and leaves p at the last of them.
    template <int inChannels, int outChannels>
    std::int16_t* stream(position& p, std::int64_t n, const std::int16_t* input, std::int16_t* output);
    // Keeps window frames taken to taken + 3 as the history.
    void keepHistory(const std::int16_t* input, std::int64_t taken) noexcept;

    // The last four input frames taken in (zero after a reset), then, during
    // a call, room for that call's first four: the outputs whose four frames
    // begin in the history read them from here, all others read the input in
    // place.
    std::int16_t m_joint[2 * historyFrames * 2] = {};
    int m_inputRate = 0;
    int m_outputRate = 0;
    int m_inputChannels = 0;
    int m_outputChannels = 0;
    double m_secondsIn = 0.0;
    double m_secondsOut = 0.0;
    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOut = 0;
    // The step: whole input frames, then 128ths of a frame and the remainder
    // below that, in units of 1 / (128 * output rate).
    std::int64_t m_stepFrames = 0;
    int m_stepPhases = 0;
    int m_stepSub = 0;
    std::int64_t m_target = 0;
    int m_phase = 0;
    int m_sub = 0;
    std::int64_t m_consumed = 0;
    bool m_waitingForInput = false;
    bool m_resampling = false;
    const interpolationTable::packedTable* m_table;
    resamplerSchedule m_schedule;
};

// Destroys a resampler; null is ignored.
void deleteResampler(resampler* r) noexcept;
