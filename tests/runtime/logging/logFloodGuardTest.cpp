#include "runtime/logging/logFloodGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using clock = logFloodGuard::clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string textOf(const Zelk_logger::message& m)
{
    return m.fields().at("msg").toStdString();
}

int written(logFloodGuard& guard, const std::string& peer, clock::time_point at, int lines)
{
    int count = 0;
    for (int i = 0; i < lines; ++i)
    {
        count += guard.judge(makeWarningMessage("refused " + peer), "login", peer, at).write ? 1 : 0;
    }
    return count;
}

TEST(LogFloodGuard, AFewLinesASecondPerKindAndPeer)
{
    logFloodGuard guard(3);
    const clock::time_point t0 = clock::now();
    EXPECT_EQ(written(guard, "10.0.0.1", t0, 1000), 3);
    // Another peer and another kind have their own share.
    EXPECT_EQ(written(guard, "10.0.0.2", t0, 10), 3);
    EXPECT_TRUE(guard.judge(makeWarningMessage("x"), "title", "10.0.0.1", t0).write);
    // The next second brings a new share.
    EXPECT_EQ(written(guard, "10.0.0.1", t0 + milliseconds(1001), 10), 3);
}

TEST(LogFloodGuard, CountsWhatWasHeldBackOnceAMinute)
{
    logFloodGuard guard(3);
    const clock::time_point t0 = clock::now();
    written(guard, "10.0.0.1", t0, 41233);
    // Nothing is counted before the minute is up.
    EXPECT_TRUE(guard.judge(makeWarningMessage("y"), "other", "p", t0 + seconds(30)).counts.empty());
    // The count comes with any line after it, even when the flood has stopped.
    const logFloodGuard::verdict later = guard.judge(makeInfoMessage("y"), "other", "p", t0 + seconds(61));
    ASSERT_EQ(later.counts.size(), 1u);
    EXPECT_EQ(textOf(later.counts[0]), "refused 10.0.0.1 ... and 41,230 more in the last minute");
    EXPECT_EQ(later.counts[0].type(), 'W');
    EXPECT_TRUE(guard.judge(makeInfoMessage("y"), "other", "p", t0 + seconds(125)).counts.empty());
}

TEST(LogFloodGuard, WhatIsStillHeldBackCanBeTakenAtTheEnd)
{
    logFloodGuard guard(3);
    written(guard, "10.0.0.1", clock::now(), 10);
    const std::vector<Zelk_logger::message> counts = guard.takeCounts();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(textOf(counts[0]), "refused 10.0.0.1 ... and 7 more in the last minute");
    EXPECT_TRUE(guard.takeCounts().empty());
}

TEST(LogFloodGuard, AFullTableCountsWhatTheEvictedPairHeldBack)
{
    logFloodGuard guard(1, 2);
    const clock::time_point t0 = clock::now();
    written(guard, "a", t0, 5);
    written(guard, "b", t0 + milliseconds(1), 1);
    const logFloodGuard::verdict third =
        guard.judge(makeWarningMessage("refused c"), "login", "c", t0 + milliseconds(2));
    EXPECT_TRUE(third.write);
    ASSERT_EQ(third.counts.size(), 1u);
    EXPECT_EQ(textOf(third.counts[0]), "refused a ... and 4 more in the last minute");
}

TEST(LogFloodGuard, ThousandsSeparators)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {41230, "41,230"}, {1234567, "1,234,567"}};
    for (const auto& [count, text] : cases)
    {
        EXPECT_EQ(withThousands(count), text);
    }
}

} // namespace
