/*
 * Pins down a four-tap filter table of 128 phases. Literal anchor rows fix its values, while
 * symmetry, row sums and second differences constrain the rows between them. A last check runs
 * full-scale samples through the filter at each phase to show the result does not wrap.
 */
#include "sources/pcm/interpolationTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

namespace
{
int rowSum(int phase)
{
    const auto& r = interpolationTable::rows()[phase];
    return std::accumulate(r.begin(), r.end(), 0);
}
} // namespace

TEST(InterpolationTable, ReproducesTheAnchorRowsExactly)
{
    struct anchor
    {
        int phase;
        interpolationTable::row coefficients;
    };
    const anchor anchors[] = {
        {0, {3855, 25256, 3999, -343}},   {16, {1897, 24591, 6630, -498}},  {32, {561, 22783, 9805, -640}},
        {48, {-234, 20050, 13332, -706}}, {64, {-613, 16706, 16926, -599}}, {127, {-343, 3999, 25256, 3855}},
    };
    for (const anchor& a : anchors)
    {
        EXPECT_EQ(interpolationTable::rows()[a.phase], a.coefficients) << "phase " << a.phase;
    }
}

TEST(InterpolationTable, RowsMirrorEachOther)
{
    const auto& t = interpolationTable::rows();
    for (int p = 0; p < interpolationTable::phases; ++p)
    {
        for (int j = 0; j < interpolationTable::taps; ++j)
        {
            // The literals 127 and 3 tie this to 128 phases and 4 taps: tap 0 of row 0 and tap 3
            // of row 127 are both 3855.
            ASSERT_EQ(t[p][j], t[127 - p][3 - j]) << "phase " << p << " tap " << j;
        }
    }
}

TEST(InterpolationTable, RowSumsFallFromUnityToTheMiddle)
{
    EXPECT_EQ(rowSum(0), 32767);
    EXPECT_EQ(rowSum(127), 32767);
    // Half the table is enough, because a mirrored row has the same sum. Row 64 gives -613 + 16706
    // + 16926 - 599 = 32420, so row 63 must too.
    for (int p = 1; p < 64; ++p)
    {
        EXPECT_LE(rowSum(p), rowSum(p - 1)) << "phase " << p;
        EXPECT_GE(rowSum(p), 32420) << "phase " << p;
    }
    EXPECT_EQ(rowSum(63), 32420);
}

TEST(InterpolationTable, CoefficientsVarySmoothly)
{
    // The second difference along the phases stays small everywhere, also
    // where generated rows meet the anchor rows.
    const auto& t = interpolationTable::rows();
    for (int p = 1; p + 1 < interpolationTable::phases; ++p)
    {
        for (int j = 0; j < interpolationTable::taps; ++j)
        {
            const int second = t[p - 1][j] - 2 * t[p][j] + t[p + 1][j];
            EXPECT_LE(std::abs(second), 8) << "phase " << p << " tap " << j;
        }
    }
}

TEST(InterpolationTable, FilteredFullScaleStaysWithinSixteenBits)
{
    const std::int32_t high[4] = {32767, 32767, 32767, 32767};
    const std::int32_t low[4] = {-32768, -32768, -32768, -32768};
    for (int p = 0; p < interpolationTable::phases; ++p)
    {
        // Aims at the middle of each phase's interval, away from the boundaries where float
        // rounding could select a neighbour.
        const float f = (p + 0.5f) / interpolationTable::phases;
        EXPECT_GT(interpolate4Table(f, high), 28000);
        EXPECT_LT(interpolate4Table(f, low), -28000);
    }
}
