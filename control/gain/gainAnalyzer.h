#pragma once
// The ReplayGain loudness analysis of one stream of 16-bit PCM: an
// equal-loudness filter (tenth-order Yule-Walker IIR, then a second-order
// Butterworth high-pass) per channel, the mean square of every 50 ms block
// as a level in steps of 0.01 dB, and the track gain from the level that 5%
// of the blocks reach, against the 64.82 dB reference.
// Threading: one thread uses an analyser at a time.

#include "control/gain/gainCoefficients.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class gainAnalyzer
{
public:
    static constexpr std::size_t levelSteps = 12000;

    // An analyser for that rate, or null when the rate has no filter table.
    static std::unique_ptr<gainAnalyzer> create(int sampleRate);
    // The supported rates, from 96000 Hz down to 8000 Hz.
    static const std::array<int, gainCoefficients::rateCount>& sampleRates();

    gainAnalyzer(const gainAnalyzer&) = delete;
    gainAnalyzer& operator=(const gainAnalyzer&) = delete;

    // frames interleaved frames of channels samples holding the 16-bit
    // values unscaled; of more than two channels only the first two count,
    // one channel is taken as both.
    void analyze(const float* samples, int channels, std::size_t frames);
    // The gain in dB: 0 when not one block was complete.
    float result() const;
    // Blocks counted so far (complete blocks only).
    std::uint64_t blockCount() const;
    // True once a block's level came out infinite or not a number: the
    // result is then meaningless and must not be used.
    bool diverged() const { return m_diverged; }
    int blockLength() const { return m_blockLength; }

private:
    // A left and a right sample, filtered side by side.
    using stereoPair = float __attribute__((vector_size(8)));

    gainAnalyzer(std::size_t rateIndex, int blockLength);
    // Filters the full block of both channels and counts its level.
    void countBlock();

    std::size_t m_rateIndex;
    int m_blockLength;
    int m_fill = 0;
    bool m_diverged = false;
    // The current block as it fills, as pairs with the filter histories in
    // front (past inputs, past equal-loudness outputs), and its feed-forward
    // sums. The
    // histories carry over from block to block.
    std::vector<stereoPair> m_in;
    std::vector<stereoPair> m_out;
    std::vector<stereoPair> m_forward;
    std::array<stereoPair, gainCoefficients::butterOrder> m_butterIn{};
    std::array<stereoPair, gainCoefficients::butterOrder> m_butterOut{};
    std::vector<std::uint32_t> m_histogram;
};
