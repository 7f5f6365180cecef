/*
 * Tables one repeating cycle of output positions, together with the way back from a fraction to
 * its index. indexOf divides by the output rate and fraction unit that build stored, so it needs a
 * build that left the tables filled.
 */
#include "sources/pcm/resamplerSchedule.h"

#include "sources/pcm/interpolationTable.h"

#include <numeric>

void resamplerSchedule::build(int inputRate, int outputRate)
{
    // Cleared before the length test, so that a cycle too long to table leaves empty() true
    // instead of the previous rates' entries.
    m_entries.clear();
    m_indexOf.clear();
    const int common = std::gcd(inputRate, outputRate);
    const int outputs = outputRate / common;
    m_cycleFrames = inputRate / common;
    m_outputRate = outputRate;
    m_fractionUnit = interpolationTable::phases * common;
    if (outputs > maxOutputs)
    {
        return;
    }
    m_entries.resize(std::size_t(outputs));
    m_indexOf.resize(std::size_t(outputs));
    // Output i's fraction, in units of 1 / (128 * outputRate), is
    // 128 * (i * inputRate mod outputRate).
    const std::int64_t unit = std::int64_t(interpolationTable::phases) * outputRate;
    for (int i = 0; i < outputs; ++i)
    {
        const std::int64_t position = std::int64_t(i) * interpolationTable::phases * inputRate;
        const std::int64_t fraction = position % unit;
        m_entries[std::size_t(i)] = {std::int32_t(position / unit), std::int32_t(fraction / outputRate),
                                     std::int32_t(fraction % outputRate)};
        // For 44100 to 48000, output 1 has fraction 5644800: phase 117, sub 28800, and slot
        // 5644800 / 38400 = 147.
        m_indexOf[std::size_t(fraction / m_fractionUnit)] = i;
    }
}

int resamplerSchedule::indexOf(int phase, int sub) const
{
    const std::int64_t fraction = std::int64_t(phase) * m_outputRate + sub;
    return m_indexOf[std::size_t(fraction / m_fractionUnit)];
}
