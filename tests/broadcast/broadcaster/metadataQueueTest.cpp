#include "broadcast/broadcaster/metadataQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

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
    EXPECT_FALSE(queue.popWithin(10, untouched));
    EXPECT_EQ(untouched.text.toStdString(), "kept");
}

TEST(metadataQueueTest, popWaitsForTheNextPush)
{
    metadataQueue queue;
    auto popped = std::async(std::launch::async, [&] { return queue.pop().text.toStdString(); });
    EXPECT_EQ(popped.wait_for(30ms), std::future_status::timeout);
    queue.push(titled("late"));
    EXPECT_EQ(popped.get(), "late");

    metadataRecord out;
    std::thread pusher(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            queue.push(titled("within"));
        });
    EXPECT_TRUE(queue.popWithin(5000, out));
    pusher.join();
    EXPECT_EQ(out.text.toStdString(), "within");
}

} // namespace
