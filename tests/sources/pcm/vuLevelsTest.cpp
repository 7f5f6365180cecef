#include "sources/pcm/vuLevels.h"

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
        int left = -7;
        int right = -7;
        computeVULevels(44100, c.channels, c.samples.data(), unsigned(c.samples.size()), left, right);
        EXPECT_EQ(left, c.left) << c.channels << " channels, " << c.samples.size() << " samples";
        EXPECT_EQ(right, c.right) << c.channels << " channels, " << c.samples.size() << " samples";
    }
}

// Long blocks are summed many samples at a time; their levels must be those
// of a short block with the same mean amplitudes, at every length (tails of
// any size, and sums far beyond 32 bits).
TEST(VULevels, LongBlocksMeasureLikeShortOnes)
{
    struct patternCase
    {
        int channels;
        std::vector<std::int16_t> unit;
    };
    const patternCase patterns[] = {
        {2, {-32768, 3000}},
        {2, {29492, -32768}},
        {1, {-32768, 29492}},
        {1, {-1, 32767}},
    };
    const std::size_t repeats[] = {1, 3, 4, 5, 8, 9, 4097, 600001};
    for (const patternCase& p : patterns)
    {
        int expectedLeft = 0;
        int expectedRight = 0;
        computeVULevels(44100, p.channels, p.unit.data(), unsigned(p.unit.size()), expectedLeft,
                        expectedRight);
        for (const std::size_t n : repeats)
        {
            std::vector<std::int16_t> block;
            for (std::size_t i = 0; i < n; ++i)
            {
                block.insert(block.end(), p.unit.begin(), p.unit.end());
            }
            // A trailing half frame or odd sample must not count.
            if (p.channels == 2)
            {
                block.push_back(5);
            }
            int left = -7;
            int right = -7;
            computeVULevels(44100, p.channels, block.data(), unsigned(block.size()), left, right);
            EXPECT_EQ(left, expectedLeft) << p.channels << " channels, " << n << " repeats";
            EXPECT_EQ(right, expectedRight) << p.channels << " channels, " << n << " repeats";
        }
    }
}
