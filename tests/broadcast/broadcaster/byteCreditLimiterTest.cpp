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
