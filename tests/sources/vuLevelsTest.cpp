/*
 * Feeds computeVULevels small hand-made sample blocks and checks both levels against a table, from
 * an empty block to full scale, with mono, stereo and six-channel input.
 */
#include "sources/vuLevels.h"

#include <gtest/gtest.h>

#include <vector>

TEST(VULevels, LogarithmicScaleOfTheMeanAmplitude)
{
    struct levelCase
    {
        int channels;
        std::vector<std::int16_t> samples;
        int left;
        int right;
    };
    // The expected levels fit 100 * ln(mean / 540) / ln(29492 / 540), cut to a whole number: a
    // mean of 3000 gives 42.87, so 42, and full scale goes past 100.
    const levelCase cases[] = {
        {2, {}, 0, 0},
        {1, {540, -540, 540}, 0, 0},
        {1, {29492, -29492}, 100, 0},
        {2, {32767, -32768, -32768, 32767}, 102, 102},
        {2, {29492, 0, -29492, 0}, 100, 0},
        {2, {0, 3000, 0, -3000}, 0, 42},
        {6, {29492, 0, 29492, 0, 29492, 0}, 100, 0}, // read as stereo
        {2, {29492, 29492, 29492}, 100, 100},        // a trailing half frame is not measured
        {1, {16000, 17000, -16500}, 85, 0},
    };
    for (const levelCase& c : cases)
    {
        // No case expects -7, so an output left unwritten fails.
        int left = -7;
        int right = -7;
        computeVULevels(44100, c.channels, c.samples.data(), unsigned(c.samples.size()), left, right);
        EXPECT_EQ(left, c.left) << c.channels << " channels, " << c.samples.size() << " samples";
        EXPECT_EQ(right, c.right) << c.channels << " channels, " << c.samples.size() << " samples";
    }
}
