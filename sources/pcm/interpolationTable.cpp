#include "sources/pcm/interpolationTable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace
{

// Rows the filter must reproduce exactly. The others come from the kernel
// below, which fits these rows by least squares to within a few units, plus
// the fit's remaining error at the nearest exact rows on either side, blended
// linearly, so that the table runs smoothly through every exact row.
struct exactRow
{
    int phase;
    interpolationTable::row coefficients;
};
constexpr exactRow exactRows[] = {
    {0, {3855, 25256, 3999, -343}},   {16, {1897, 24591, 6630, -498}},  {32, {561, 22783, 9805, -640}},
    {48, {-234, 20050, 13332, -706}}, {63, {-599, 16926, 16706, -613}}, // row 64 reversed
    {64, {-613, 16706, 16926, -599}},
};

// Low-pass at 0.75 of the input's Nyquist rate (a sinc), under a Kaiser window
// of half-width 4.41 input samples and beta 25.8, truncated to four taps: a
// smoothing interpolator whose rows sum to a little under unity.
constexpr double kernelScale = 25244.500690264234;
constexpr double cutoff = 0.7497201948111845;
constexpr double windowHalfWidth = 4.408875395332902;
constexpr double windowBeta = 25.801476666678674;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; term > 1e-15 * sum; ++k)
    {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

double kernel(double distance)
{
    const double x = std::fabs(distance);
    if (x >= windowHalfWidth)
    {
        return 0.0;
    }
    const double y = M_PI * cutoff * x;
    const double sinc = y == 0.0 ? 1.0 : std::sin(y) / y;
    const double r = x / windowHalfWidth;
    return kernelScale * sinc * besselI0(windowBeta * std::sqrt(1.0 - r * r)) / besselI0(windowBeta);
}

// The kernel's coefficient of tap j at phase p: the phase stands for the
// middle of its 1/128 slice.
double fitted(int phase, int tap)
{
    const double t = (phase + 0.5) / interpolationTable::phases;
    return kernel(1.0 + t - tap);
}

interpolationTable::table build()
{
    interpolationTable::table t{};
    constexpr std::size_t exactCount = sizeof exactRows / sizeof exactRows[0];
    for (std::size_t k = 0; k + 1 < exactCount; ++k)
    {
        const exactRow& lo = exactRows[k];
        const exactRow& hi = exactRows[k + 1];
        for (int p = lo.phase; p <= hi.phase; ++p)
        {
            const double a = hi.phase == lo.phase ? 0.0 : double(p - lo.phase) / (hi.phase - lo.phase);
            for (int j = 0; j < interpolationTable::taps; ++j)
            {
                const double errorLo = lo.coefficients[j] - fitted(lo.phase, j);
                const double errorHi = hi.coefficients[j] - fitted(hi.phase, j);
                const double value = fitted(p, j) + errorLo * (1.0 - a) + errorHi * a;
                t[p][j] = static_cast<std::int32_t>(std::lround(value));
            }
        }
    }
    for (const exactRow& r : exactRows)
    {
        t[r.phase] = r.coefficients;
    }
    for (int p = 0; p < interpolationTable::phases / 2; ++p)
    {
        for (int j = 0; j < interpolationTable::taps; ++j)
        {
            t[interpolationTable::phases - 1 - p][interpolationTable::taps - 1 - j] = t[p][j];
        }
    }
    return t;
}

} // namespace

const interpolationTable::table& interpolationTable::rows()
{
    static const table t = build();
    return t;
}

const interpolationTable::packedTable& interpolationTable::packedRows()
{
    static const packedTable packed = []
    {
        packedTable p{};
        const table& t = rows();
        for (int phase = 0; phase < phases; ++phase)
        {
            for (int j = 0; j < taps; ++j)
            {
                if (t[phase][j] < INT16_MIN || t[phase][j] > INT16_MAX)
                {
                    throw std::logic_error("interpolation coefficient outside 16 bits");
                }
                const auto c = static_cast<std::int16_t>(t[phase][j]);
                p[phase].mono[j] = p[phase].mono[taps + j] = c;
                // Taps 0 and 1 meet frames 0 and 1 in the low half, taps 2
                // and 3 frames 2 and 3 in the high half, once per channel.
                const int pair = j / 2;
                p[phase].stereo[4 * pair + j % 2] = p[phase].stereo[4 * pair + 2 + j % 2] = c;
            }
        }
        return p;
    }();
    return packed;
}
