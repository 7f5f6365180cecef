// The meters' time line, on a clock the test sets: levels that arrive in a
// batch are shown as their audio plays.
#include "sources/pcm/vuLevelTimeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

constexpr std::int64_t ms = 1000000;

std::string shown(vuLevelTimeline& t, std::int64_t atNs)
{
    const vuLevelTimeline::levels l = t.at(atNs);
    return std::to_string(l.left) + "/" + std::to_string(l.right);
}

TEST(VULevelTimeline, ABatchOfBlocksIsShownBlockByBlockAsItPlays)
{
    vuLevelTimeline t;
    EXPECT_EQ(shown(t, 0), "-1/-1") << "nothing before the first levels";
    // A second of audio in ten blocks, all handed over at 1000 ms.
    for (int block = 0; block < 10; ++block)
    {
        t.add(block * 10, block * 10 + 1, 100 * ms, 1000 * ms);
    }
    const struct
    {
        std::int64_t at;
        const char* levels;
    } rows[] = {
        {1000 * ms, "0/1"},   {1050 * ms, "0/1"},   {1100 * ms, "10/11"},
        {1550 * ms, "50/51"}, {1999 * ms, "90/91"},
        // Played out: the last levels stay.
        {2500 * ms, "90/91"},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(shown(t, r.at), r.levels) << r.at / ms << " ms";
    }
}

TEST(VULevelTimeline, TheNextBatchFollowsTheLastOrStartsNowAfterAPause)
{
    vuLevelTimeline t;
    t.add(1, 1, 500 * ms, 0);
    // Handed over before the first has played: it follows it.
    t.add(2, 2, 500 * ms, 100 * ms);
    EXPECT_EQ(shown(t, 499 * ms), "1/1");
    EXPECT_EQ(shown(t, 500 * ms), "2/2");
    // After a pause (a track that took long to open) it plays from now.
    t.add(3, -1, 500 * ms, 5000 * ms);
    EXPECT_EQ(shown(t, 4999 * ms), "2/2");
    EXPECT_EQ(shown(t, 5000 * ms), "3/-1");
}

TEST(VULevelTimeline, LevelsWithoutLengthShowAtOnce)
{
    vuLevelTimeline t;
    t.add(5, 6, 0, 1000 * ms);
    t.add(7, 8, 0, 1000 * ms);
    EXPECT_EQ(shown(t, 1000 * ms), "7/8");
}

TEST(VULevelTimeline, ADecoderFarAheadIsNotFollowedForEver)
{
    vuLevelTimeline t;
    // A minute of audio handed over at once: the levels keep coming, the
    // latest within seconds of now.
    for (int block = 0; block < 600; ++block)
    {
        t.add(block, block, 100 * ms, 0);
    }
    t.add(1000, 1000, 100 * ms, 0);
    EXPECT_EQ(shown(t, 20000 * ms), "1000/1000");
}

} // namespace
