// The failed-login throttle on a clock the test moves: the free attempts,
// the growing delay, the lockout, what a right password takes back, and the
// addresses it forgets.
#include "net/login/loginThrottle.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace std::chrono_literals;
using std::chrono::milliseconds;

class LoginThrottle : public ::testing::Test
{
protected:
    loginThrottle make(loginThrottle::policy rules = {})
    {
        return loginThrottle(rules, [this] { return at; });
    }

    loginThrottle::clock::time_point at{loginThrottle::clock::now()};
};

TEST_F(LoginThrottle, AfterTheFreeAttemptsEachWaitsLongerThenTheAddressIsLockedOut)
{
    loginThrottle throttle = make();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms) << "free attempt " << i << ", all at once";
    }
    // Each further attempt waits after the one before: 1 s, 2 s, 4 s, ...
    const milliseconds waits[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
    for (const milliseconds wait : waits)
    {
        EXPECT_EQ(throttle.admit("10.0.0.1"), wait);
        at += wait - 1ms;
        EXPECT_EQ(throttle.admit("10.0.0.1"), 1ms) << "not a moment early";
        at += 1ms;
        EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms);
    }
    EXPECT_EQ(throttle.admit("10.0.0.2"), 0ms) << "another address is not held up";
    for (int n = 12; n < 20; ++n)
    {
        at += 30s;
        ASSERT_EQ(throttle.admit("10.0.0.1"), 0ms) << n;
    }
    EXPECT_EQ(throttle.admit("10.0.0.1"), 600000ms) << "locked out after twenty";
    at += 9min;
    EXPECT_EQ(throttle.admit("10.0.0.1"), 60000ms);
    at += 1min;
    EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms) << "quiet long enough: forgotten";
}

TEST_F(LoginThrottle, ARightPasswordTakesOnlyItsOwnAttemptBack)
{
    loginThrottle throttle = make();
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1"), 0ms);
    }
    // Logging in right again and again neither uses up nor refills the
    // free attempts left.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1"), 0ms) << i;
        throttle.succeeded("10.0.0.1");
    }
    EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.admit("10.0.0.1"), 1000ms);
    throttle.succeeded("10.0.0.9");
    EXPECT_EQ(throttle.admit("10.0.0.9"), 0ms) << "a success of an unknown address changes nothing";

    at += 1s;
    ASSERT_EQ(throttle.admit("10.0.0.1"), 0ms);
    throttle.clear("10.0.0.1");
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms) << "cleared: free attempts again " << i;
    }
}

TEST_F(LoginThrottle, OnlySoManyAddressesAreKeptTheQuietestGoFirst)
{
    loginThrottle::policy rules;
    rules.maxAddresses = 3;
    rules.freeAttempts = 1;
    loginThrottle throttle = make(rules);
    for (const char* address : {"a", "b", "c"})
    {
        ASSERT_EQ(throttle.admit(address), 0ms);
        at += 1ms;
    }
    EXPECT_GT(throttle.admit("a"), 0ms);
    ASSERT_EQ(throttle.admit("d"), 0ms) << "a place is made";
    EXPECT_EQ(throttle.admit("a"), 0ms) << "the quietest address was dropped";
    EXPECT_GT(throttle.admit("c"), 0ms) << "the others are kept";
    EXPECT_GT(throttle.admit("d"), 0ms);
}

} // namespace
