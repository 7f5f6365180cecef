/*
 * Pushes records into a metadataQueue and checks what its readers hand back: strict order through
 * peek, pop and dropFront, and thinning by due time through pushLatest, nextDue and takeDue.
 * takeDue is given the present moment in milliseconds, so the flood test picks its times freely
 * and never sleeps. Real threads appear where a reader has to block until a push arrives.
 */
#include "broadcast/broadcaster/metadataQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// The last argument is the due second. With 0 the record is already due at takeDue(0), and
// dueMilliseconds is not set here, which the final nextDue check relies on.
metadataRecord titled(const std::string& text)
{
    return metadataRecord(text, metadata(), 0);
}

TEST(metadataQueueTest, recordsComeOutOnceInTheOrderPushed)
{
    metadataQueue queue;
    for (const char* t : {"a", "b", "c"})
    {
        queue.push(titled(t));
    }
    metadataRecord front;
    ASSERT_TRUE(queue.peek(front));
    EXPECT_EQ(front.text.toStdString(), "a");
    EXPECT_EQ(queue.pop().text.toStdString(), "a") << "peek leaves the front queued";
    queue.dropFront();
    EXPECT_EQ(queue.pop().text.toStdString(), "c");
    EXPECT_TRUE(queue.empty());
}

TEST(metadataQueueTest, anEmptyQueueLeavesPeekAndDropAlone)
{
    metadataQueue queue;
    metadataRecord untouched = titled("kept");
    EXPECT_FALSE(queue.peek(untouched));
    EXPECT_EQ(untouched.text.toStdString(), "kept");
    queue.dropFront();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.waitNotEmpty(10));
    EXPECT_FALSE(queue.takeDue(1000000, untouched));
    EXPECT_EQ(untouched.text.toStdString(), "kept");
    EXPECT_EQ(queue.nextDue(), -1);
}

TEST(metadataQueueTest, popWaitsForTheNextPush)
{
    metadataQueue queue;
    // The async policy matters: a deferred call would not start pop until get(), and wait_for
    // would report deferred instead of timeout.
    auto popped = std::async(std::launch::async, [&] { return queue.pop().text.toStdString(); });
    EXPECT_EQ(popped.wait_for(30ms), std::future_status::timeout);
    queue.push(titled("late"));
    EXPECT_EQ(popped.get(), "late");

    std::thread pusher(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            queue.pushLatest(titled("within"));
        });
    EXPECT_TRUE(queue.waitNotEmpty(5000));
    pusher.join();
    metadataRecord out;
    EXPECT_TRUE(queue.takeDue(0, out));
    EXPECT_EQ(out.text.toStdString(), "within");
}

// A flood of titles used to queue every one of them, each presented in
// turn long after its audio: a minute of backlog went on draining after
// the source had gone.
TEST(metadataQueueTest, TheLatestTitleOfEachDueSecondWaitsAndTheNewestDueIsTaken)
{
    metadataQueue queue;
    const auto due = [](const std::string& text, std::int64_t ms)
    {
        metadataRecord r = titled(text);
        r.dueMilliseconds = ms;
        // Rounds to the nearest second: t99 at 10495 ms gives 10, t100 at 10500 ms gives 11.
        r.number = static_cast<int>((ms + 500) / 1000);
        return r;
    };
    for (int i = 0; i < 600; ++i)
    {
        // 600 titles over four due seconds.
        queue.pushLatest(due("t" + std::to_string(i), 10000 + i * 5));
    }
    EXPECT_EQ(queue.nextDue(), 10000 + 99 * 5) << "the last title due in the first second";
    metadataRecord out;
    EXPECT_FALSE(queue.takeDue(10000 + 99 * 5 - 1, out)) << "nothing before its moment";
    // At 11495 ms both t99 and t299 are due. Taking t299 discards t99, so the older title cannot
    // surface later.
    ASSERT_TRUE(queue.takeDue(10000 + 299 * 5, out));
    EXPECT_EQ(out.text.toStdString(), "t299") << "the newest one due wins over the older ones";
    ASSERT_TRUE(queue.takeDue(20000, out));
    EXPECT_EQ(out.text.toStdString(), "t599") << "the very last title given is the last one taken";
    EXPECT_TRUE(queue.empty());
    // A record without a due millisecond falls due at its second.
    queue.pushLatest(titled("whole second"));
    EXPECT_EQ(queue.nextDue(), 0);
}

} // namespace
