/*
 * Tests the mutex, the events and the waits built on them, mostly by letting a second thread hold,
 * set or probe an object while the test thread watches. Tthread runs the call operator of a small
 * struct whose pointers are filled in before start(), and results are read after join() or through
 * atomics. Timing checks use a steady clock with wide margins, so a slow machine does not fail
 * them. The last test covers a long sleep that a quit request must cut short.
 */
#include "runtime/threads/Tthread.h"
#include "runtime/sync/event.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/sleep.h"
#include "runtime/sync/waitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;

long long msSince(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// Holds a mutex from another thread until released.
struct mutexHolder
{
    Zelk_namespace::mutex* m = nullptr;
    event held{true};
    event release{true};
    // held is set once the lock is taken, so a test that has waited for it knows the mutex is
    // busy. The lock is kept until release is set, and the test must do that before join() or both
    // threads wait for ever.
    int operator()()
    {
        stackLock guard(*m);
        held.set();
        release.blockingWait();
        return 0;
    }
};

// Asks from a second thread, because a try by the thread that already holds the mutex would not
// show whether others are kept out. The probe unlocks what it got, so the mutex is left as it was
// found.
bool lockableFromAnotherThread(Zelk_namespace::mutex& m)
{
    struct probe
    {
        Zelk_namespace::mutex* m = nullptr;
        bool got = false;
        int operator()()
        {
            got = m->timedLock(0);
            if (got)
            {
                m->unlock();
            }
            return 0;
        }
    };
    Tthread<probe> t;
    t.m = &m;
    t.start();
    t.join();
    return t.got;
}

// The mutex is free here, yet 50 ms gives false: a wait shorter than one step makes no attempt.
// Zero is a separate case that tries once, as the next test shows.
TEST(Mutex, TimedLockBelowOneStepAnswersFalseWithoutTrying)
{
    Zelk_namespace::mutex m;
    EXPECT_FALSE(m.timedLock(50));
    EXPECT_TRUE(lockableFromAnotherThread(m)) << "a refused timedLock must not hold the mutex";
}

TEST(Mutex, TimedLockZeroOnAFreeMutexHoldsIt)
{
    Zelk_namespace::mutex m;
    EXPECT_TRUE(m.timedLock(0));
    EXPECT_FALSE(lockableFromAnotherThread(m));
    m.unlock();
    EXPECT_TRUE(lockableFromAnotherThread(m));
}

TEST(Mutex, TimedLockOnABusyMutexGivesUpAfterItsSteps)
{
    Zelk_namespace::mutex m;
    Tthread<mutexHolder> holder;
    holder.m = &m;
    holder.start();
    holder.held.blockingWait();

    const auto start = clock_type::now();
    EXPECT_FALSE(m.timedLock(250));
    // Asks for 200 of the 250 ms, as a wait counted in whole steps may leave out the remainder.
    EXPECT_GE(msSince(start), 200);
    EXPECT_FALSE(m.tryWait(0));

    holder.release.set();
    holder.join();
    // A successful tryWait takes the mutex, so it has to be unlocked afterwards.
    EXPECT_TRUE(m.tryWait(250));
    m.unlock();
}

TEST(Mutex, StackLockReleasesAtScopeEnd)
{
    Zelk_namespace::mutex m;
    {
        stackLock guard(m);
        EXPECT_FALSE(lockableFromAnotherThread(m));
    }
    EXPECT_TRUE(lockableFromAnotherThread(m));
}

struct eventWaiter
{
    event* e = nullptr;
    event started{true};
    std::atomic<bool> woke{false};
    int operator()()
    {
        started.set();
        // The time-out lets the waiter that gets no signal finish, so that both threads can be
        // joined.
        woke = e->timedWait(400);
        return 0;
    }
};

// Sets e once while two threads wait on it; answers how many woke.
int waitersWokenBySetOnce(event& e)
{
    Tthread<eventWaiter> a, b;
    a.e = b.e = &e;
    a.start();
    b.start();
    a.started.blockingWait();
    b.started.blockingWait();
    // started says that a thread is about to wait, not that it is waiting. The 20 ms give both
    // time to get there before the event is set.
    selectSleep(0, 20000);
    e.set();
    a.join();
    b.join();
    return int(a.woke) + int(b.woke);
}

TEST(Event, AutoResetSetOnceWakesExactlyOneOfTwoWaiters)
{
    event e(false);
    EXPECT_EQ(waitersWokenBySetOnce(e), 1);
    // The waiter that woke has used up the signal.
    EXPECT_FALSE(e.timedWait(0));
}

TEST(Event, ManualResetSetOnceWakesBothAndStaysSignalled)
{
    event e(true);
    EXPECT_EQ(waitersWokenBySetOnce(e), 2);
    EXPECT_TRUE(e.timedWait(0));
    e.reset();
    EXPECT_FALSE(e.timedWait(0));
}

TEST(Event, PollConsumesAnAutoResetSignal)
{
    event e(false);
    e.set();
    EXPECT_TRUE(e.timedWait(0));
    EXPECT_FALSE(e.timedWait(0));
}

TEST(Event, TimedWaitTimesOutWhenNothingIsSet)
{
    event e(false);
    const auto start = clock_type::now();
    EXPECT_FALSE(e.timedWait(30));
    EXPECT_GE(msSince(start), 30);
}

TEST(Event, TimedWaitDeadlineDoesNotMoveWithWakeUps)
{
    // Setting and at once resetting wakes the waiter without leaving it a
    // signal: its wait must still end at the first deadline.
    struct chatter
    {
        event* e = nullptr;
        std::atomic<bool> stop{false};
        int operator()()
        {
            const auto start = clock_type::now();
            // The chatter ends by itself after 1500 ms, so even a wait that started afresh at each
            // wake-up would come to an end and fail the check below 1000 ms.
            while (!stop && msSince(start) < 1500)
            {
                e->set();
                e->reset();
                selectSleep(0, 100000);
            }
            return 0;
        }
    };
    event e(true);
    Tthread<chatter> c;
    c.e = &e;
    c.start();
    const auto start = clock_type::now();
    // The answer is ignored: the waiter may or may not catch the event between set and reset. What
    // counts is how long the call takes.
    e.timedWait(200);
    const long long waited = msSince(start);
    c.stop = true;
    c.join();
    EXPECT_LT(waited, 1000);
}

// A waitable whose poll always throws.
struct brokenObject : Win32SyncObject
{
    void wait() override { throw std::runtime_error("broken"); }
    bool tryWait(int) override { throw std::runtime_error("broken"); }
};

TEST(WaitFor, AnswersOneZeroOrMinusOne)
{
    event e(false);
    EXPECT_EQ(waitFor(e, 0), 0);
    e.set();
    EXPECT_EQ(waitFor(e, 0), 1);
    brokenObject broken;
    EXPECT_EQ(waitFor(broken, 0), -1);
}

TEST(WaitForMultipleObjects, FirstSignalledInArrayOrderWins)
{
    struct row
    {
        bool manualSet, autoSet;
        int expected;
        bool manualAfter, autoAfter;
    };
    // The answer is the position in the array counted from 1, with 0 kept for a time-out. The last
    // two columns tell which events are still signalled afterwards.
    const row rows[] = {
        {true, true, 1, true, true},    // the auto-reset event is not looked at
        {false, true, 2, false, false}, // and here it is consumed
        {true, false, 1, true, false},
    };
    for (const row& r : rows)
    {
        event manual(true), automatic(false);
        if (r.manualSet)
        {
            manual.set();
        }
        if (r.autoSet)
        {
            automatic.set();
        }
        Win32SyncObject* objects[] = {&manual, &automatic};
        EXPECT_EQ(waitForMultipleObjects(2, objects, false, 100), r.expected);
        EXPECT_EQ(manual.timedWait(0), r.manualAfter);
        EXPECT_EQ(automatic.timedWait(0), r.autoAfter);
    }
}

// The event is set beforehand, so an answer of 0 together with the surviving signal shows that the
// objects were not polled. A single waitFor with 0 does poll, so the two calls differ here.
TEST(WaitForMultipleObjects, TimeOutOfZeroOrLessLooksAtNothing)
{
    event e(false);
    e.set();
    Win32SyncObject* objects[] = {&e};
    EXPECT_EQ(waitForMultipleObjects(1, objects, false, 0), 0);
    EXPECT_EQ(waitForMultipleObjects(1, objects, false, -5), 0);
    EXPECT_TRUE(e.timedWait(0)) << "the signal must still be there";
}

TEST(WaitForMultipleObjects, NothingSignalledTimesOutAfterItsPasses)
{
    event a(false), b(true);
    Win32SyncObject* objects[] = {&a, &b};
    const auto start = clock_type::now();
    EXPECT_EQ(waitForMultipleObjects(2, objects, false, 3), 0);
    EXPECT_GE(msSince(start), 3);
}

TEST(WaitForMultipleObjects, WaitAllAnswersOnceEveryObjectWasSeen)
{
    struct setter
    {
        event* first = nullptr;
        event* second = nullptr;
        int operator()()
        {
            selectSleep(0, 10000);
            first->set();
            selectSleep(0, 30000);
            second->set();
            return 0;
        }
    };
    event a(false), b(false);
    Tthread<setter> t;
    // Set in the opposite order to the array: b after about 10 ms and a some 30 ms later. The wait
    // has to remember that b was seen while a is still missing, since polling an auto-reset event
    // consumes its signal.
    t.first = &b;
    t.second = &a;
    Win32SyncObject* objects[] = {&a, &b};
    t.start();
    EXPECT_EQ(waitForMultipleObjects(2, objects, true, 2000), 1);
    t.join();
    EXPECT_FALSE(a.timedWait(0));
    EXPECT_FALSE(b.timedWait(0));
}

TEST(WaitForMultipleObjects, ThrowingObjectGivesMinusOne)
{
    event e(false);
    brokenObject broken;
    // The unset event comes first, so the wait moves on to the object that throws. The exception
    // is turned into -1 and does not reach the caller.
    Win32SyncObject* objects[] = {&e, &broken};
    EXPECT_EQ(waitForMultipleObjects(2, objects, false, 10), -1);
}

TEST(WaitForMultipleObjects, PollingAMutexAcquiresIt)
{
    Zelk_namespace::mutex m;
    Win32SyncObject* objects[] = {&m};
    EXPECT_EQ(waitForMultipleObjects(1, objects, false, 10), 1);
    // An answer of 1 means that this thread now owns the mutex, so whoever waits on one this way
    // must unlock it.
    EXPECT_FALSE(lockableFromAnotherThread(m));
    m.unlock();
}

} // namespace

namespace
{

TEST(SleepUnlessQuit, AQuitEndsTheSleepWhetherItCameBeforeOrDuring)
{
    for (const bool before : {true, false})
    {
        SCOPED_TRACE(before ? "quit before the sleep" : "quit during the sleep");
        setQuitRequested(before);
        std::atomic<bool> asleep{false};
        auto sleeper = std::async(std::launch::async,
                                  [&]
                                  {
                                      // Set just before the call, so the quit may still arrive
                                      // slightly ahead of the sleep; it must be noticed either
                                      // way.
                                      asleep = true;
                                      sleepUnlessQuit(600000);
                                  });
        while (!asleep)
        {
            std::this_thread::yield();
        }
        setQuitRequested(true);
        // Thirty seconds is far below the 600000 ms sleep, so being ready in time means that the
        // quit ended it.
        EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a ten-minute sleep outlasted the quit";
        sleeper.wait();
        // The quit flag outlasts the round and would cut short later sleeps if it stayed set.
        setQuitRequested(false);
    }
}

} // namespace
