/*
 * Checks a queue of integer codes together with the event that tells a consumer there is something
 * to take. The event stays signalled while codes remain and is reset by the pop that takes the
 * last one. Since pop answers 0 for an empty queue, the codes pushed here start at 1.
 */
#include "runtime/threads/Tthread.h"
#include "runtime/service/commandQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(CommandQueue, CodesComeOutInOrderAndTheEventFollowsTheContent)
{
    commandQueue q;
    EXPECT_FALSE(q.queueEvent().timedWait(0));
    EXPECT_EQ(q.pop(), 0) << "an empty queue answers 0";
    for (mainMsg code : {3, 1, 3})
    {
        q.push(code);
    }
    EXPECT_TRUE(q.queueEvent().timedWait(0));
    EXPECT_TRUE(q.queueEvent().timedWait(0)) << "manual-reset: looking does not consume it";
    EXPECT_EQ(q.pop(), 3);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_TRUE(q.queueEvent().timedWait(0));
    EXPECT_EQ(q.pop(), 3);
    EXPECT_FALSE(q.queueEvent().timedWait(0)) << "reset once the last code is taken";
}

TEST(CommandQueue, PushFromAnotherThreadWakesAWaiter)
{
    struct producer
    {
        commandQueue* q = nullptr;
        int operator()()
        {
            for (mainMsg code = 1; code <= 100; ++code)
            {
                q->push(code);
            }
            return 0;
        }
    };
    commandQueue q;
    Tthread<producer> t;
    // The thread object carries the producer's members, so q has to be set before start().
    t.q = &q;
    t.start();
    std::vector<mainMsg> seen;
    while (seen.size() < 100)
    {
        // The wait is bounded at five seconds, so a lost wake-up fails the test instead of hanging
        // it.
        ASSERT_TRUE(q.queueEvent().timedWait(5000));
        if (const mainMsg code = q.pop(); code != 0)
        {
            seen.push_back(code);
        }
    }
    t.join();
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(seen[i], i + 1);
    }
}

} // namespace
