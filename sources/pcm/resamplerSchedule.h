#pragma once

#include <cstdint>
#include <vector>

// The resampler's positions over one cycle of outputs. Output i of a stream
// lies at i * inputRate / outputRate input frames, so its fraction repeats
// every outputRate / gcd outputs, which span inputRate / gcd frames; within a
// cycle each fraction occurs once. Reading a position from here costs one
// lookup instead of a step with its carries. Cycles longer than maxOutputs
// (rates with a small common divisor) are not tabled: empty() says so, and
// the resampler steps as before.
// Threading: none of its own; built by its resampler, then only read.
class resamplerSchedule
{
public:
    static constexpr int maxOutputs = 8192;

    // A position as the resampler keeps it: whole frames from the cycle's
    // start, then the fraction as phase and sub (see resampler).
    struct entry
    {
        std::int32_t frames;
        std::int32_t phase;
        std::int32_t sub;
    };

    // Tables the cycle of inputRate -> outputRate, or leaves it empty when
    // the cycle is longer than maxOutputs.
    void build(int inputRate, int outputRate);

    bool empty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }
    // Input frames one cycle spans.
    std::int64_t cycleFrames() const { return m_cycleFrames; }
    const entry& operator[](int i) const { return m_entries[std::size_t(i)]; }
    // The index within the cycle of the position with this fraction; the
    // fraction must be one the stream reaches.
    int indexOf(int phase, int sub) const;

private:
    std::vector<entry> m_entries;
    // The cycle index of each reachable fraction, by (phase * outputRate +
    // sub) / (128 * gcd).
    std::vector<std::int32_t> m_indexOf;
    std::int64_t m_cycleFrames = 0;
    int m_outputRate = 1;
    int m_fractionUnit = 1;
};
