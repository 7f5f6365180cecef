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

std::string address(int n)
{
    return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// A guesser with a whole network (127/8) to send from used to push its
// throttled address out of the table with 10,000 others and start afresh.
TEST_F(LoginThrottle, AFullTableGivesNoFreshAttemptsTheAddressesBeyondItShareOne)
{
    loginThrottle throttle = make();
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1"), 0ms);
    }
    ASSERT_EQ(throttle.admit("10.0.0.1"), 1000ms);
    for (int n = 0; n < 9999; ++n)
    {
        at += 1ms;
        ASSERT_EQ(throttle.admit(address(n)), 0ms) << "room in the table for " << address(n);
    }
    // The table is full: the next addresses share one budget, used up
    // after five attempts among them however many addresses they come from.
    for (int n = 9999; n < 10004; ++n)
    {
        EXPECT_EQ(throttle.admit(address(n)), 0ms) << address(n);
    }
    EXPECT_EQ(throttle.admit(address(10004)), 1000ms);
    EXPECT_EQ(throttle.admit(address(20000)), 1000ms);
    at += 1s;
    EXPECT_EQ(throttle.admit(address(20001)), 0ms);
    EXPECT_EQ(throttle.admit(address(20002)), 2000ms);
    // The throttled address kept its place and its count: its sixth
    // attempt is followed by the wait of a sixth.
    EXPECT_EQ(throttle.admit("10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.admit("10.0.0.1"), 2000ms);
    EXPECT_EQ(throttle.admit(address(17)), 0ms) << "an address in the table keeps its own attempts";

    // A right login on the shared record takes back only its own attempt:
    // the wait is that of five attempts, not none.
    throttle.clear(address(30000));
    EXPECT_EQ(throttle.admit(address(30001)), 1000ms);
    throttle.succeeded(address(30002));
    EXPECT_EQ(throttle.admit(address(30003)), 0ms);
    EXPECT_EQ(throttle.admit(address(30004)), 1000ms);

    // Once the addresses in the table have been quiet long enough, new
    // ones get places of their own again, and the shared record starts
    // afresh once it has been quiet too.
    at += 10min;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(throttle.admit("192.0.2.1"), 0ms) << i;
    }
    EXPECT_EQ(throttle.admit("192.0.2.1"), 1000ms);
    EXPECT_EQ(throttle.admit("192.0.2.2"), 0ms) << "not on the first one's count";
}

} // namespace
