/*
 * Drives a retry timer through a run of failures and out of it again. Time is passed in as plain
 * seconds, so the test steps through the pauses without sleeping.
 */
#include "runtime/sync/retryBackoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(RetryBackoff, PausesDoubleUpToTheLongestAndASuccessEndsTheRun)
{
    retryBackoff retries(60);
    EXPECT_TRUE(retries.due(0));
    std::vector<std::int64_t> pauses;
    std::vector<bool> firsts;
    std::int64_t now = 100;
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_TRUE(retries.due(now)) << i;
        firsts.push_back(retries.failed(now));
        pauses.push_back(retries.pauseSeconds());
        // One second before the pause ends a retry is still refused; the next pass checks that it
        // is allowed exactly at the end.
        EXPECT_FALSE(retries.due(now + retries.pauseSeconds() - 1)) << i;
        now += retries.pauseSeconds();
    }
    // Doubling 32 would give 64, so the limit of 60 takes over from the seventh failure.
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(firsts, (std::vector<bool>{true, false, false, false, false, false, false, false, false}));
    EXPECT_EQ(retries.failures(), 9);

    EXPECT_TRUE(retries.succeeded());
    EXPECT_FALSE(retries.failing());
    EXPECT_TRUE(retries.due(now));
    EXPECT_FALSE(retries.succeeded()) << "no run to end";
    EXPECT_TRUE(retries.failed(now)) << "a new run starts with a first failure";
    EXPECT_EQ(retries.pauseSeconds(), 1);
}
