#include "broadcast/broadcaster/byteCreditLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

struct creditCase
{
    int bitrate;
    double measured;
    std::int64_t elapsedMs;
    std::uint64_t loaded;
    std::uint64_t credit;
};

constexpr creditCase creditCases[] = {
    // 96 kbit/s: 12 bytes a millisecond, batches of at least 4000 bytes.
    {96000, -1.0, 0, 0, 0},
    {96000, -1.0, 333, 0, 0},    // 3996 bytes: below a third of a second
    {96000, -1.0, 334, 0, 4008}, // released in full once it is enough
    {96000, -1.0, 1000, 0, 12000},
    {96000, -1.0, 1000, 8000, 4000},
    {96000, -1.0, 1000, 8001, 0},
    {96000, -1.0, 1000, 20000, 0}, // ahead of the clock
    // The measured rate wins over the configured one.
    {96000, 128000.0, 1000, 0, 16000},
    {96000, 128000.0, 1000, 12000, 4000},
    {96000, 0.0, 5000, 0, 0},
    {128000, -1.0, 250, 0, 0}, // 4000 < 5333
    {128000, -1.0, 60000, 0, 960000},
    {8000, -1.0, 333, 0, 333},
};

TEST(byteCreditLimiterTest, creditIsRateTimesElapsedLessLoadedOnceAThirdOfASecond)
{
    for (const auto& c : creditCases)
    {
        byteCreditLimiter limiter(c.bitrate);
        const std::int64_t start = 1'000'000'000'000;
        limiter.reset(start);
        limiter.loaded(c.loaded);
        const auto g = limiter.credit(start + c.elapsedMs, c.measured);
        EXPECT_FALSE(g.skew);
        EXPECT_EQ(g.credit, c.credit) << c.bitrate << " measured " << c.measured << " after " << c.elapsedMs
                                      << " ms with " << c.loaded << " loaded";
    }
}

TEST(byteCreditLimiterTest, pieceSizesFollowTheBitrate)
{
    byteCreditLimiter limiter(96000);
    EXPECT_EQ(limiter.minimum(), 4000u);
    EXPECT_EQ(limiter.maximumPiece(), 12000u);
}

TEST(byteCreditLimiterTest, aClockThatGoesBackGivesOneMinimumAndRestarts)
{
    byteCreditLimiter limiter(96000);
    limiter.reset(10'000);
    limiter.loaded(5000);
    const auto g = limiter.credit(9'000, -1.0);
    EXPECT_TRUE(g.skew);
    EXPECT_EQ(g.credit, 4000u);
    EXPECT_EQ(limiter.startMs(), 9'000);
    EXPECT_EQ(limiter.loadedSinceStart(), 0u);
    EXPECT_EQ(limiter.credit(10'000, -1.0).credit, 12000u);
}

TEST(byteCreditLimiterTest, loadingAfterEachGrantKeepsTheLongRunRate)
{
    // An hour of 128 kbit/s granted in the batches the broadcaster takes.
    byteCreditLimiter limiter(128000);
    limiter.reset(0);
    std::uint64_t total = 0;
    for (std::int64_t now = 0; now <= 3'600'000; now += 10)
    {
        const auto g = limiter.credit(now, -1.0);
        const std::uint64_t piece = std::min(g.credit, limiter.maximumPiece());
        limiter.loaded(piece);
        total += piece;
    }
    EXPECT_LE(total, 3600u * 16000u);
    EXPECT_GE(total, 3600u * 16000u - 5334u);
}

} // namespace

namespace
{

TEST(byteCreditLimiterTest, aStartedStreamHasItsFirstBatchAtOnceThenTheSameRate)
{
    struct startCase
    {
        std::int64_t elapsedMs;
        std::uint64_t loaded;
        std::uint64_t credit;
    };
    // 96 kbit/s: the first 4000 bytes at once, then 12 bytes a millisecond.
    const startCase cases[] = {
        {0, 0, 4000},        {0, 4000, 0},     {333, 4000, 0},     {334, 4000, 4008},
        {1000, 4000, 12000}, {1000, 16000, 0}, {60000, 0, 724000},
    };
    for (const auto& c : cases)
    {
        byteCreditLimiter limiter(96000);
        limiter.start(50'000);
        limiter.loaded(c.loaded);
        EXPECT_EQ(limiter.credit(50'000 + c.elapsedMs, -1.0).credit, c.credit)
            << "after " << c.elapsedMs << " ms with " << c.loaded << " loaded";
    }
    byteCreditLimiter limiter(96000);
    limiter.start(0);
    limiter.reset(0);
    EXPECT_EQ(limiter.credit(0, -1.0).credit, 0u) << "a reset clears the head start";
}

// The broadcaster sleeps until the credit is due: waking a millisecond late
// must find it granted, and a millisecond early must not.
TEST(byteCreditLimiterTest, theWaitForCreditEndsWhenTheCreditIsGranted)
{
    struct waitCase
    {
        int bitrate;
        double measured;
        bool started;
        std::uint64_t loaded;
        std::int64_t nowMs;
    };
    const waitCase cases[] = {
        {96000, -1.0, false, 0, 0},
        {96000, -1.0, false, 0, 200},
        {96000, -1.0, true, 4000, 0},
        {128000, -1.0, true, 9000, 100},
        {128000, 117000.0, false, 20000, 900},
        {8000, -1.0, false, 333, 10},
        {320000, -1.0, true, 1000000, 3000},
    };
    for (const auto& c : cases)
    {
        byteCreditLimiter limiter(c.bitrate);
        if (c.started)
        {
            limiter.start(0);
        }
        else
        {
            limiter.reset(0);
        }
        limiter.loaded(c.loaded);
        const std::int64_t wait = limiter.msUntilCredit(c.nowMs, c.measured);
        ASSERT_GE(wait, 0);
        EXPECT_GT(limiter.credit(c.nowMs + wait, c.measured).credit, 0u) << c.bitrate << " at " << c.nowMs;
        if (wait > 0)
        {
            EXPECT_EQ(limiter.credit(c.nowMs + wait - 1, c.measured).credit, 0u)
                << c.bitrate << " at " << c.nowMs;
        }
    }
    byteCreditLimiter limiter(96000);
    limiter.reset(0);
    EXPECT_EQ(limiter.msUntilCredit(0, 0.0), -1) << "a measured rate of 0 never grants";
    EXPECT_EQ(limiter.msUntilCredit(400, -1.0), 0);
}

} // namespace

namespace
{

TEST(byteCreditLimiterTest, theSleepForCreditRunsOnTheRealClockWithinItsBounds)
{
    struct sleepCase
    {
        std::int64_t nowMs;
        double measured;
        std::int64_t clockSpeed;
        int sleptMs;
    };
    // 96 kbit/s from a reset at 0: the first batch is due at 334 ms.
    const sleepCase cases[] = {
        {0, -1.0, 1, 334},    {300, -1.0, 1, 34},  {334, -1.0, 1, 10}, // never under the shortest
        {0, -1.0, 60, 10},    {0, -1.0, 20, 17},   // 334 / 20, rounded up
        {0, 0.0, 1, 1000},    {0, 0.0, 60, 17},    // never due: the longest, on the limiter's clock
        {0, 24000.0, 1, 1000}, // 1334 ms away: cut to the longest
    };
    for (const auto& c : cases)
    {
        byteCreditLimiter limiter(96000);
        limiter.reset(0);
        EXPECT_EQ(limiter.sleepMs(c.nowMs, c.measured, c.clockSpeed, 10, 1000), c.sleptMs)
            << "at " << c.nowMs << " ms, speed " << c.clockSpeed << ", measured " << c.measured;
    }
}

} // namespace
