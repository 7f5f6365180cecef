/*
 * Exercises the life cycle of a thread object whose body is a callable type given as template
 * argument, and then two sleep functions. The body's members are reachable through the thread
 * object, so the tests read counters and open gates directly on what they started. A gated body
 * keeps its thread alive until the test sets the event, which must happen before the join. The
 * quit tests share one process-wide flag, which their fixture clears afterwards.
 */
#include "runtime/threads/Tthread.h"
#include "runtime/sync/event.h"
#include "runtime/sync/sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>

namespace
{

using clock_type = std::chrono::steady_clock;

long long msSince(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// Runs until released, so that the test controls when the body ends.
struct gatedBody
{
    event release{true};
    std::atomic<int> runs{0};
    int operator()()
    {
        ++runs;
        release.blockingWait();
        return 0;
    }
};

struct quickBody
{
    std::atomic<int> runs{0};
    int operator()()
    {
        ++runs;
        return 0;
    }
};

TEST(Tthread, StartingARunningThreadFailsAndLeavesItRunning)
{
    Tthread<gatedBody> t;
    ASSERT_EQ(t.start(), 0);
    try
    {
        t.start();
        FAIL() << "second start succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "thread::start() - Already exists");
    }
    EXPECT_TRUE(t.running());
    // The gate has to open before the join, because the body blocks on it and the join would
    // otherwise never return.
    t.release.set();
    EXPECT_EQ(t.join(), 0);
    // One run proves that the refused second start did not enter the body again.
    EXPECT_EQ(t.runs, 1);
}

TEST(Tthread, StaysRunningUntilJoinedAndCanStartAgain)
{
    Tthread<quickBody> t;
    EXPECT_FALSE(t.running());
    t.start();
    // The counter rises as the body's first act, so leaving this loop means the thread was
    // entered. It does not prove that the body has returned, but running() must be true in both
    // cases.
    while (t.runs == 0)
    {
        selectSleep(0, 1000);
    }
    EXPECT_TRUE(t.running()) << "a body that returned must stay marked running until join";
    EXPECT_EQ(t.join(), 0);
    EXPECT_FALSE(t.running());
    t.start();
    EXPECT_EQ(t.join(), 0);
    // Both starts use the same body object, so its counter carries over from the first run to the
    // second.
    EXPECT_EQ(t.runs, 2);
}

TEST(Tthread, DestroyingWithoutJoinWaitsForTheBody)
{
    // Declared outside the inner scope, because the body writes through this pointer while the
    // thread object is being destroyed.
    std::atomic<bool> ended{false};
    struct slowBody
    {
        std::atomic<bool>* ended;
        explicit slowBody(std::atomic<bool>* e) : ended(e) {}
        int operator()()
        {
            // 50 ms gives the destructor time to begin while the body is still busy, so a
            // destructor that did not wait would leave the flag false.
            selectSleep(0, 50000);
            *ended = true;
            return 0;
        }
    };
    {
        Tthread<slowBody> t(&ended);
        t.start();
    }
    EXPECT_TRUE(ended);
    {
        Tthread<quickBody> neverStarted;
    }
}

TEST(Tthread, BodyRunsWithHandledSignalsBlocked)
{
    sigset_t none, old;
    sigemptyset(&none);
    // A new thread inherits its creator's mask. Starting from an empty one means that signals
    // found blocked in the body were blocked by the start itself, not by the test runner.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, &old), 0);

    struct maskProbe
    {
        sigset_t seen;
        int operator()()
        {
            // With a null new set the call changes nothing and just reports the current mask.
            pthread_sigmask(SIG_BLOCK, nullptr, &seen);
            return 0;
        }
    };
    Tthread<maskProbe> t;
    t.start();
    t.join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2})
    {
        EXPECT_EQ(sigismember(&t.seen, sig), 1) << "signal " << sig;
    }
    // SIGALRM staying open shows that a chosen list is blocked, not the whole set.
    EXPECT_EQ(sigismember(&t.seen, SIGALRM), 0);
}

TEST(Tthread, VirtualBodyIsTheSubclassOverride)
{
    class worker : public Tthread<vthread_stub>
    {
    public:
        std::string seen;
        int operator()() override
        {
            seen = "override";
            return 0;
        }
    };
    worker w;
    w.start();
    w.join();
    EXPECT_EQ(w.seen, "override");
}

TEST(Tthread, ThrowingBodyDoesNotTakeTheProcessDown)
{
    struct throwingBody
    {
        int operator()() { throw std::runtime_error("boom"); }
    };
    Tthread<throwingBody> t;
    t.start();
    // A body that threw joins with 0, just like one that returned 0, so the result does not tell
    // them apart.
    EXPECT_EQ(t.join(), 0);
}

class SafeSleep : public ::testing::Test
{
protected:
    // A flag left set would make safeSleep return at once in later tests. TearDown also runs after
    // a failed assertion.
    void TearDown() override { setQuitRequested(false); }
};

TEST_F(SafeSleep, QuitAlreadySetReturnsAtOnce)
{
    setQuitRequested(true);
    const auto start = clock_type::now();
    safeSleep(5);
    EXPECT_LT(msSince(start), 500);
}

TEST_F(SafeSleep, QuitSetDuringTheSleepEndsItWithinAboutASecond)
{
    struct setter
    {
        int operator()()
        {
            selectSleep(0, 200000);
            setQuitRequested(true);
            return 0;
        }
    };
    Tthread<setter> t;
    const auto start = clock_type::now();
    t.start();
    safeSleep(5);
    t.join();
    // 200 ms until the flag is set, plus a step of about a second, stays well below 2500 ms, while
    // an uninterrupted sleep would take 5000.
    EXPECT_LT(msSince(start), 2500);
}

TEST_F(SafeSleep, PredicateEndsItAfterTheFirstStep)
{
    int asked = 0;
    safeSleep(5, [&] { return ++asked == 1; });
    EXPECT_EQ(asked, 1);
}

TEST_F(SafeSleep, ZeroSecondsReturnsAtOnce)
{
    int asked = 0;
    const auto start = clock_type::now();
    safeSleep(0, [&] { return ++asked > 0; });
    // With no time to wait, the predicate is not consulted at all.
    EXPECT_EQ(asked, 0);
    EXPECT_LT(msSince(start), 500);
}

TEST(SelectSleep, SleepsTheSumOfSecondsAndMicroseconds)
{
    auto start = clock_type::now();
    EXPECT_EQ(selectSleep(0, 30000), 0);
    EXPECT_GE(msSince(start), 30);

    start = clock_type::now();
    EXPECT_EQ(selectSleep(0, 0), 0);
    EXPECT_LT(msSince(start), 500);
}

} // namespace

namespace
{

std::string systemNameOf(pthread_t thread)
{
    // Linux limits a thread name to 15 bytes plus the terminating null.
    char name[16] = {};
    return pthread_getname_np(thread, name, sizeof name) == 0 ? std::string(name) : "(unreadable)";
}

// The name an operator's top -H shows, given before the start or to a
// running thread; longer names are cut to the system's 15 bytes without
// splitting a character.
TEST(Tthread, CarriesTheNameTheSystemShows)
{
    struct nameCase
    {
        std::string given;
        std::string shown;
    };
    const nameCase cases[] = {
        {"decoder", "decoder"},
        {"enc endpoint-number-twelve", "enc endpoint-nu"},
        {"send fünfzehnte", "send fünfzehnt"}, // the ü takes two bytes
        {"title \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "title \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {"dj \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         "dj \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        // 16 bytes: the last euro sign would be split, so it goes whole.
        {"dj x\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "dj x\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const nameCase& c : cases)
    {
        SCOPED_TRACE(c.given);
        Tthread<gatedBody> before;
        before.setThreadName(c.given);
        before.start();
        EXPECT_EQ(systemNameOf(before.nativeHandle()), c.shown);
        EXPECT_EQ(before.threadName(), c.shown);

        Tthread<gatedBody> during;
        during.start();
        during.setThreadName(c.given);
        EXPECT_EQ(systemNameOf(during.nativeHandle()), c.shown);

        // Until here the gates kept both threads alive, so their native handles could still be
        // queried for a name.
        before.release.set();
        during.release.set();
        before.join();
        during.join();
    }
}

} // namespace
