/*
 * Checks a byte ring of fixed power-of-two capacity, first from one thread for short transfers,
 * wrapping and clearing, then with a producer and a consumer running at once. write() and read()
 * move as much as fits or is there and return that count, so callers loop when they need the whole
 * amount. The waits let one side sleep until the other has moved enough bytes, a time limit passes
 * or the process-wide quit flag is set.
 */
#include "runtime/buffers/circularBuffer.h"
#include "runtime/sync/quitFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Bytes counting up from first; being unsigned char, they go from 255 back to 0.
std::vector<unsigned char> counting(std::size_t n, unsigned char first = 0)
{
    std::vector<unsigned char> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
} // namespace

TEST(CircularBuffer, ShortWriteWhenFull)
{
    circularBuffer ring(16);
    const auto bytes = counting(20);
    // Asked for 20 with room for 16, the ring takes the first 16 and reports that; a full ring
    // takes 0 and an empty one gives 0.
    EXPECT_EQ(ring.write(bytes.data(), 20), 16u);
    EXPECT_EQ(ring.dataSizeLocked(), 16u);
    EXPECT_EQ(ring.freeSpaceLocked(), 0u);
    EXPECT_EQ(ring.write(bytes.data(), 1), 0u);
    std::vector<unsigned char> out(20);
    EXPECT_EQ(ring.read(out.data(), 20), 16u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, bytes.begin()));
    EXPECT_EQ(ring.read(out.data(), 1), 0u);
}

TEST(CircularBuffer, WrapKeepsOrderForReadAndPeek)
{
    circularBuffer ring(16);
    const auto first = counting(12);
    ASSERT_EQ(ring.write(first.data(), 12), 12u);
    std::vector<unsigned char> out(16);
    // Reading 10 of the 12 leaves the bytes 10 and 11 at the end of the storage. The next write
    // puts 100 to 103 in the last four places and 104 to 109 at the beginning.
    ASSERT_EQ(ring.read(out.data(), 10), 10u);
    const auto second = counting(10, 100); // crosses the end of the storage
    ASSERT_EQ(ring.write(second.data(), 10), 10u);

    std::vector<unsigned char> peeked(16);
    // peek() returns the same 12 bytes as the read after it but removes nothing, so the size is
    // still 12.
    EXPECT_EQ(ring.peek(peeked.data(), 16), 12u);
    EXPECT_EQ(ring.dataSizeLocked(), 12u);
    EXPECT_EQ(ring.read(out.data(), 16), 12u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, peeked.begin()));
    const std::vector<unsigned char> expected = {10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

TEST(CircularBuffer, ClearStartsAfresh)
{
    circularBuffer ring(8);
    const auto bytes = counting(6);
    ring.write(bytes.data(), 6);
    ring.clear();
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
    EXPECT_EQ(ring.freeSpaceLocked(), 8u);
    // Without the clear, only 2 of these 6 bytes would fit in a ring of 8.
    ring.write(bytes.data(), 6);
    std::vector<unsigned char> out(8);
    EXPECT_EQ(ring.read(out.data(), 8), 6u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6, bytes.begin()));
}

TEST(CircularBuffer, RefusesCapacitiesThatAreNotPowersOfTwo)
{
    // Zero and a value one above a valid power of two are among the refused; 0x100000 itself is
    // accepted below.
    for (std::uint32_t capacity : {0u, 3u, 100u, 0x100001u})
    {
        EXPECT_THROW(circularBuffer{capacity}, std::invalid_argument) << capacity;
    }
    EXPECT_EQ(circularBuffer(0x100000).capacity(), 0x100000u);
}

TEST(CircularBuffer, CountersStayRightPastFourGigabytes)
{
    constexpr std::uint32_t capacity = 0x100000;
    circularBuffer ring(capacity);
    // Three bytes short of the capacity, so each round starts three places earlier in the storage
    // than the one before and the wrap falls at a different point.
    std::vector<unsigned char> in(capacity - 3);
    std::vector<unsigned char> out(capacity);
    std::uint64_t total = 0;
    unsigned char tag = 0;
    // Runs one capacity past 2^32 bytes, about 4098 rounds, so byte counters of 32 bits overflow
    // on the way while sizes and contents must stay right.
    while (total < (std::uint64_t(1) << 32) + capacity)
    {
        // The first and last byte change every round, so data left from an earlier round or read
        // from the wrong place is noticed.
        in.front() = tag;
        in.back() = static_cast<unsigned char>(tag + 1);
        ASSERT_EQ(ring.write(in.data(), std::uint32_t(in.size())), in.size());
        ASSERT_EQ(ring.dataSize(), in.size());
        ASSERT_EQ(ring.read(out.data(), capacity), in.size());
        ASSERT_EQ(out.front(), tag);
        ASSERT_EQ(out[in.size() - 1], static_cast<unsigned char>(tag + 1));
        total += in.size();
        ++tag;
    }
    EXPECT_EQ(ring.freeSpace(), capacity);
}

TEST(CircularBuffer, OneProducerOneConsumerKeepEveryByteInOrder)
{
    circularBuffer ring(4096);
    constexpr std::size_t total = 3'000'000;
    std::thread producer(
        [&]
        {
            // 1000 bytes here against 777 in the reader and a ring of 4096: the sizes do not
            // divide each other, so transfers split at many different places.
            std::vector<unsigned char> chunk(1000);
            std::size_t sent = 0;
            while (sent < total)
            {
                const std::size_t n = std::min(chunk.size(), total - sent);
                for (std::size_t i = 0; i < n; ++i)
                {
                    // The value follows from the byte's position in the whole stream, so the
                    // reader can work it out alone, and a lost or doubled byte shifts everything
                    // after it.
                    chunk[i] = static_cast<unsigned char>((sent + i) * 7);
                }
                std::size_t taken = 0;
                while (taken < n)
                {
                    // A full ring returns 0, and the loop simply tries again with what is left of
                    // the chunk.
                    taken += ring.write(chunk.data() + taken, std::uint32_t(n - taken));
                }
                sent += n;
            }
        });
    std::vector<unsigned char> chunk(777);
    std::size_t received = 0;
    // Gathered in a flag and checked after the join: leaving the test early would destroy a thread
    // that is still joinable, which ends the process.
    bool inOrder = true;
    while (received < total)
    {
        const std::uint32_t n = ring.read(chunk.data(), std::uint32_t(chunk.size()));
        for (std::uint32_t i = 0; i < n; ++i)
        {
            inOrder = inOrder && chunk[i] == static_cast<unsigned char>((received + i) * 7);
        }
        received += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
}

TEST(CircularBuffer, WaitsAnswerAtOnceWhenTheirConditionHoldsAndTimeOutOtherwise)
{
    circularBuffer ring(16);
    EXPECT_FALSE(ring.waitForData(5));
    EXPECT_TRUE(ring.waitForSpace(16, 5));
    const auto bytes = counting(16);
    ASSERT_EQ(ring.write(bytes.data(), 10), 10u);
    // Ten of 16 bytes are used, so there is data at once; room for 7 times out after 5 ms, and
    // room for 6 is there exactly.
    EXPECT_TRUE(ring.waitForData(5));
    EXPECT_FALSE(ring.waitForSpace(7, 5));
    EXPECT_TRUE(ring.waitForSpace(6, 5));
}

// The time-out is far longer than the test may take: a wait that ends in
// time was woken by the other side, not timed out.
TEST(CircularBuffer, EachSideWakesTheOtherAndAQuitWakesBoth)
{
    constexpr int longWait = 60000;
    enum class side
    {
        reader,
        writer
    };
    struct wakeCase
    {
        const char* what;
        side waiting;
        bool quit;
        bool answer;
    };
    const wakeCase cases[] = {
        {"data for a waiting reader", side::reader, false, true},
        {"room for a waiting writer", side::writer, false, true},
        {"a quit for a waiting reader", side::reader, true, false},
        {"a quit for a waiting writer", side::writer, true, false},
    };
    for (const wakeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        circularBuffer ring(16);
        const auto bytes = counting(16);
        if (c.waiting == side::writer)
        {
            // A writer only has to wait when the ring is full; the reader cases start with the
            // empty ring.
            ASSERT_EQ(ring.write(bytes.data(), 16), 16u);
        }
        std::thread other(
            [&]
            {
                // Gives the main thread time to enter its wait first. Should it be late, it finds
                // the condition already met and the answer is the same.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::vector<unsigned char> out(4);
                if (c.quit)
                {
                    // Neither data nor room appears in the quit cases, so the wait must end early
                    // and answer false.
                    setQuitRequested(true);
                }
                else if (c.waiting == side::reader)
                {
                    ring.write(bytes.data(), 4);
                }
                else
                {
                    ring.read(out.data(), 4);
                }
            });
        const auto start = std::chrono::steady_clock::now();
        const bool answer =
            c.waiting == side::reader ? ring.waitForData(longWait) : ring.waitForSpace(4, longWait);
        EXPECT_EQ(answer, c.answer);
        // Under 30 of the 60 seconds, so a time-out cannot pass for a wake-up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(longWait / 2));
        // The thread uses this round's ring and bytes by reference and has to end before they do.
        // The flag is reset only after that, or a quit set late would reach the next case.
        other.join();
        setQuitRequested(false);
    }
}
