/*
 * Tests a fixed-capacity byte ring that stores as much as fits, returns bytes in the order written
 * and reports how many it moved. Recognisable byte sequences are pushed through it so that a lost,
 * repeated or misplaced byte shows up as a wrong value. The tests cover full and empty rings, data
 * that crosses the end of the storage, and totals beyond 32 bits. The last one runs one writing
 * and one reading thread without any lock of its own, relying on the ring for the hand-over.
 */
#include "runtime/circularBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Values wrap after 255: four bytes starting at 254 are 254, 255, 0 and 1.
std::vector<unsigned char> counting(std::size_t n, unsigned char first)
{
    std::vector<unsigned char> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(circularBufferTest, shortWritesStoreOnlyTheFreeSpace)
{
    circularBuffer ring(16);
    const auto bytes = counting(20, 0);
    EXPECT_EQ(ring.write(bytes.data(), 20), 16u);
    EXPECT_EQ(ring.dataSizeLocked(), 16u);
    EXPECT_EQ(ring.freeSpaceLocked(), 0u);
    EXPECT_EQ(ring.write(bytes.data(), 1), 0u);
    std::vector<unsigned char> out(20);
    EXPECT_EQ(ring.read(out.data(), 20), 16u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, bytes.begin()));
    EXPECT_EQ(ring.read(out.data(), 1), 0u);
    EXPECT_EQ(ring.peek(out.data(), 1), 0u);
}

TEST(circularBufferTest, bytesCrossingTheEndComeBackInOrder)
{
    // Writes and reads of odd sizes move the positions across the end of
    // the storage in every possible split.
    circularBuffer ring(32);
    unsigned char next = 0;
    unsigned char expected = 0;
    // Each round leaves the ring empty, so even 32 bytes fit. The first two sizes add up to 18,
    // and the next 31 bytes starting there run past offset 32 and have to be split.
    for (std::uint32_t size : {5u, 13u, 31u, 32u, 7u, 29u, 1u, 17u, 32u, 3u})
    {
        const auto bytes = counting(size, next);
        ASSERT_EQ(ring.write(bytes.data(), size), size);
        next = static_cast<unsigned char>(next + size);
        std::vector<unsigned char> peeked(size);
        std::vector<unsigned char> taken(size);
        // The peek comes first and must consume nothing, or the read after it would come up short.
        ASSERT_EQ(ring.peek(peeked.data(), size), size);
        ASSERT_EQ(ring.read(taken.data(), size), size);
        EXPECT_EQ(peeked, taken);
        for (unsigned char b : taken)
        {
            ASSERT_EQ(b, expected++);
        }
    }
}

TEST(circularBufferTest, peekOfMoreThanBufferedCopiesOnlyWhatIsThere)
{
    circularBuffer ring(16);
    const auto bytes = counting(6, 40);
    ring.write(bytes.data(), 6);
    // The fill value reveals a peek that writes beyond the six bytes it reports.
    std::vector<unsigned char> out(10, 0xEE);
    EXPECT_EQ(ring.peek(out.data(), 10), 6u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_EQ(out[6], 0xEE);
    EXPECT_EQ(ring.dataSizeLocked(), 6u);
}

TEST(circularBufferTest, clearEmptiesAndRestartsAtTheBeginning)
{
    circularBuffer ring(16);
    const auto bytes = counting(11, 0);
    ring.write(bytes.data(), 11);
    std::vector<unsigned char> out(16);
    // Reading 4 of 11 bytes leaves 7 buffered and the positions away from the start, so clear()
    // has both to undo.
    ring.read(out.data(), 4);
    ring.clear();
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
    EXPECT_EQ(ring.freeSpaceLocked(), 16u);
    const auto full = counting(16, 100);
    EXPECT_EQ(ring.write(full.data(), 16), 16u);
    EXPECT_EQ(ring.read(out.data(), 16), 16u);
    EXPECT_EQ(out, full);
}

TEST(circularBufferTest, countsStayRightAfterMoreThanFourGigabytes)
{
    constexpr std::uint32_t capacity = 1u << 20;
    circularBuffer ring(capacity);
    // Three bytes less than the capacity, so successive chunks begin at different offsets.
    std::vector<unsigned char> chunk(capacity - 3);
    std::vector<unsigned char> out(capacity);
    std::uint64_t moved = 0;
    unsigned char stamp = 0;
    // Passing 2^32 bytes makes any 32-bit running count wrap on the way. The total here has 64
    // bits, or the loop would never reach its limit.
    while (moved < (1ull << 32) + 5 * capacity)
    {
        chunk.front() = stamp;
        // Only the two end bytes are marked, which keeps the gigabytes cheap to check. The cast
        // brings 255 + 1 back to 0, as it does in the comparison below.
        chunk.back() = static_cast<unsigned char>(stamp + 1);
        ASSERT_EQ(ring.write(chunk.data(), static_cast<std::uint32_t>(chunk.size())), chunk.size());
        ASSERT_EQ(ring.dataSizeLocked(), chunk.size());
        ASSERT_EQ(ring.freeSpaceLocked(), 3u);
        ASSERT_EQ(ring.read(out.data(), capacity), chunk.size());
        ASSERT_EQ(out.front(), stamp);
        ASSERT_EQ(out[chunk.size() - 1], static_cast<unsigned char>(stamp + 1));
        moved += chunk.size();
        ++stamp;
    }
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
}

TEST(circularBufferTest, oneProducerAndOneConsumerPassEveryByteOnce)
{
    circularBuffer ring(1024);
    constexpr std::size_t total = 3'000'000;
    std::thread producer(
        [&]
        {
            std::size_t sent = 0;
            unsigned char block[777];
            while (sent < total)
            {
                const std::size_t n = std::min(sizeof block, total - sent);
                for (std::size_t i = 0; i < n; ++i)
                {
                    // The value depends on the position in the whole stream: position 37 gives
                    // 259, stored as 3. Neighbouring bytes differ, so a dropped or doubled byte
                    // upsets those after it.
                    block[i] = static_cast<unsigned char>((sent + i) * 7);
                }
                std::size_t done = 0;
                // A write may take part of the block, or nothing while the ring is full, so the
                // rest is offered again until it is in.
                while (done < n)
                {
                    done += ring.write(block + done, static_cast<std::uint32_t>(n - done));
                }
                sent += n;
            }
        });
    std::size_t received = 0;
    bool inOrder = true;
    unsigned char block[500];
    while (received < total)
    {
        const std::uint32_t n = ring.read(block, sizeof block);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // Mismatches are collected instead of asserted here: a fatal assertion would leave the
            // function with the producer still joinable, and destroying such a thread ends the
            // program.
            inOrder = inOrder && block[i] == static_cast<unsigned char>((received + i) * 7);
        }
        received += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
}

} // namespace
