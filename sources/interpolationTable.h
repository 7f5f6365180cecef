#pragma once

#include <array>
#include <cstdint>

// The 4-tap, 128-phase smoothing interpolator of the resampler: Q15
// coefficients, one row per 1/128 of the distance between the second and the
// third of four consecutive samples. Row 127 - p is row p reversed.
// Threading: the table is built once, on first use, and only read afterwards.
namespace interpolationTable
{

inline constexpr int phases = 128;
inline constexpr int taps = 4;

using row = std::array<std::int32_t, taps>;
using table = std::array<row, phases>;

const table& rows();

} // namespace interpolationTable

// One filtered sample at fraction f (0 <= f < 1) between h[1] and h[2], oldest
// sample first, scaled by 0.9 for headroom. The scaling keeps every result of
// 16-bit input within 16 bits, so it is stored without clamping.
inline std::int16_t interpolate4Table(float fraction, const std::int32_t* history)
{
    int phase = static_cast<int>(fraction * interpolationTable::phases);
    if (phase >= interpolationTable::phases)
    {
        phase = interpolationTable::phases - 1;
    }
    const auto& c = interpolationTable::rows()[phase];
    const std::int32_t acc = history[0] * c[0] + history[1] * c[1] + history[2] * c[2] + history[3] * c[3];
    return static_cast<std::int16_t>(static_cast<std::int32_t>(acc * 0.9) >> 15);
}
