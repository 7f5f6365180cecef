// The failed-login throttle on a clock the test moves: the free attempts,
// the growing delay, the lockout, what a right password takes back, the
// addresses it forgets, the budget of all new addresses together and the
// addresses that logged in right.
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
        EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << "free attempt " << i << ", all at once";
    }
    // Each further attempt waits after the one before: 1 s, 2 s, 4 s, ...
    const milliseconds waits[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
    for (const milliseconds wait : waits)
    {
        EXPECT_EQ(throttle.admit("10.0.0.1").wait, wait);
        at += wait - 1ms;
        EXPECT_EQ(throttle.admit("10.0.0.1").wait, 1ms) << "not a moment early";
        at += 1ms;
        EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    }
    EXPECT_EQ(throttle.admit("10.0.0.2").wait, 0ms) << "another address is not held up";
    for (int n = 12; n < 20; ++n)
    {
        at += 30s;
        ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << n;
    }
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 600000ms) << "locked out after twenty";
    at += 9min;
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 60000ms);
    at += 1min;
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << "quiet long enough: forgotten";
}

TEST_F(LoginThrottle, ARightPasswordTakesOnlyItsOwnAttemptBack)
{
    loginThrottle throttle = make();
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    }
    // Logging in right again and again neither uses up nor refills the
    // free attempts left.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << i;
        throttle.succeeded("10.0.0.1");
    }
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 1000ms);
    throttle.succeeded("10.0.0.9");
    EXPECT_EQ(throttle.admit("10.0.0.9").wait, 0ms) << "a success of an unknown address changes nothing";

    at += 1s;
    ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    throttle.clear("10.0.0.1");
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << "cleared: free attempts again " << i;
    }
}

std::string address(int n)
{
    return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// A guesser with a whole network (127/8) to send from gets no more guesses
// than one address: neither a fresh start for each address nor one by
// pushing its throttled address out of the table.
TEST_F(LoginThrottle, AddressesThatHaveNotLoggedInShareOneBudget)
{
    loginThrottle throttle = make();
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    }
    const loginThrottle::admission own = throttle.admit("10.0.0.1");
    EXPECT_EQ(own.wait, 1000ms);
    EXPECT_FALSE(own.shared) << "its own failures hold it back";

    // A minute's worth saved up (180, five of them used above), then three
    // a second, however many addresses they come from and however full the
    // table is.
    int admitted = 0;
    int n = 0;
    for (; n < 12000; ++n)
    {
        const loginThrottle::admission a = throttle.admit(address(n));
        if (a.admitted())
        {
            ++admitted;
            continue;
        }
        EXPECT_TRUE(a.shared) << address(n) << " never failed: the refusal is the budget's";
        EXPECT_EQ(a.wait, 334ms) << "a third of a second to the next";
    }
    EXPECT_EQ(admitted, 175);
    struct step
    {
        std::chrono::milliseconds after;
        int moreAdmitted;
    };
    const step steps[] = {{333ms, 0}, {1ms, 1}, {666ms, 2}, {10s, 30}, {60s, 180}, {5min, 180}};
    for (const step& s : steps)
    {
        at += s.after;
        int more = 0;
        for (int i = 0; i < 1000; ++i, ++n)
        {
            more += throttle.admit(address(n)).admitted() ? 1 : 0;
        }
        EXPECT_EQ(more, s.moreAdmitted) << "after another " << s.after.count() << " ms";
    }
    // The table's own addresses keep their own counts until they have been
    // quiet for ten minutes: 10.0.0.1 still has five attempts counted, so
    // its sixth waits once more (once the budget has room for it).
    at += 1s;
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 2000ms);
}

TEST_F(LoginThrottle, AnAddressThatLoggedInRightIsServedDuringASpray)
{
    loginThrottle throttle = make();
    ASSERT_EQ(throttle.admit("127.0.0.1").wait, 0ms);
    throttle.clear("127.0.0.1");
    ASSERT_EQ(throttle.admit("10.9.9.9").wait, 0ms);
    throttle.succeeded("10.9.9.9");
    for (int n = 0; n < 10050; ++n)
    {
        throttle.admit(address(n));
    }
    ASSERT_TRUE(throttle.admit("192.0.2.1").shared) << "the budget is spent";
    // Right logins again and again, every 200 ms for a minute, and after
    // longer quiet than any address is kept for, with the spray going on.
    for (int i = 0; i < 300; ++i)
    {
        at += 200ms;
        throttle.admit(address(20000 + i));
        for (const char* known : {"127.0.0.1", "10.9.9.9"})
        {
            ASSERT_EQ(throttle.admit(known).wait, 0ms) << known << " try " << i;
            throttle.succeeded(known);
        }
    }
    at += 11min;
    for (int n = 0; n < 11000; ++n)
    {
        throttle.admit(address(30000 + n));
    }
    EXPECT_EQ(throttle.admit("127.0.0.1").wait, 0ms);
    EXPECT_TRUE(throttle.known("10.9.9.9"));
    EXPECT_FALSE(throttle.known(address(17)));

    // Its own wrong logins still count against it: five free, then waits
    // of its own, not the budget's.
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(throttle.admit("127.0.0.1").wait, 0ms);
    }
    const loginThrottle::admission own = throttle.admit("127.0.0.1");
    EXPECT_EQ(own.wait, 1000ms);
    EXPECT_FALSE(own.shared);
}

// The operator's own right logins from a new address give back what they
// took, so they do not keep the budget's wait going.
TEST_F(LoginThrottle, ARightLoginGivesItsShareOfTheBudgetBack)
{
    loginThrottle::policy rules;
    rules.sharedSavedUp = 2;
    rules.sharedPerSecond = 1;
    loginThrottle throttle = make(rules);
    ASSERT_EQ(throttle.admit("10.0.0.1").wait, 0ms);
    ASSERT_EQ(throttle.admit("10.0.0.2").wait, 0ms);
    ASSERT_EQ(throttle.admit("10.0.0.3").wait, 1000ms);
    throttle.succeeded("10.0.0.2");
    EXPECT_EQ(throttle.admit("10.0.0.3").wait, 0ms);
    EXPECT_EQ(throttle.admit("10.0.0.4").wait, 1000ms);
    // An address beyond a full table gives its share back the same way.
    rules.maxAddresses = 0;
    loginThrottle full = make(rules);
    ASSERT_EQ(full.admit("10.0.0.1").wait, 0ms);
    ASSERT_EQ(full.admit("10.0.0.2").wait, 0ms);
    full.clear("10.0.0.2");
    EXPECT_EQ(full.admit("10.0.0.3").wait, 0ms);
    EXPECT_TRUE(full.admit("10.0.0.4").shared);
    EXPECT_EQ(full.admit("10.0.0.2").wait, 0ms) << "known now";
}

TEST_F(LoginThrottle, KnownAddressesAreBoundedTheLongestUnseenGoesFirst)
{
    loginThrottle::policy rules;
    rules.sharedSavedUp = 0;  // no new address ever gets in
    rules.maxKnownAddresses = 2;
    loginThrottle throttle = make(rules);
    EXPECT_TRUE(throttle.admit("10.0.0.1").shared);
    throttle.succeeded("10.0.0.1");
    at += 1s;
    throttle.succeeded("10.0.0.2");
    at += 1s;
    throttle.succeeded("10.0.0.1");
    at += 1s;
    throttle.succeeded("10.0.0.3");
    EXPECT_EQ(throttle.admit("10.0.0.1").wait, 0ms) << "seen again lately: kept";
    EXPECT_EQ(throttle.admit("10.0.0.3").wait, 0ms);
    EXPECT_TRUE(throttle.admit("10.0.0.2").shared) << "seen longest ago: given up";
}

} // namespace
