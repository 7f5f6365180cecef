/*
 * Moves bytes between a producer and a consumer through a ring held in m_data. The write and read
 * counters only grow between clears; their difference is the fill level, and their low bits, cut
 * out by m_mask, are the positions. Storing, removing and clearing happen under m_lock and wake
 * the sleepers on m_moved, which then test their own condition again.
 */
#include "runtime/buffers/circularBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace
{
std::uint32_t checkedCapacity(std::uint32_t capacity)
{
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8. Zero
    // would pass that test and needs its own.
    if (capacity == 0 || (capacity & (capacity - 1)) != 0)
    {
        throw std::invalid_argument("circularBuffer capacity must be a power of two");
    }
    return capacity;
}
} // namespace

circularBuffer::circularBuffer(std::uint32_t capacity)
    : m_data(std::make_unique_for_overwrite<unsigned char[]>(checkedCapacity(capacity))),
      m_capacity(capacity), m_mask(capacity - 1)
{
}

std::uint32_t circularBuffer::dataSize() const noexcept
{
    // Unsigned subtraction stays right across the wrap: a write count of 3 and a read count of
    // 0xFFFFFFFE give 5.
    return m_writeCount.load(std::memory_order_acquire) - m_readCount.load(std::memory_order_acquire);
}

std::uint32_t circularBuffer::dataSizeLocked()
{
    stackLock guard(m_lock);
    return dataSize();
}

std::uint32_t circularBuffer::freeSpaceLocked()
{
    stackLock guard(m_lock);
    return freeSpace();
}

std::uint32_t circularBuffer::write(const void* source, std::uint32_t length)
{
    stackLock guard(m_lock);
    const std::uint32_t n = std::min(length, freeSpace());
    if (n == 0)
    {
        return 0;
    }
    const std::uint32_t written = m_writeCount.load(std::memory_order_relaxed);
    const std::uint32_t pos = written & m_mask;
    // The part up to the end of the storage; the rest goes to the start. With capacity 8, a write
    // count of 14 and n = 5, pos is 6, two bytes go to the end and three to the front.
    const std::uint32_t first = std::min(n, m_capacity - pos);
    const auto* bytes = static_cast<const unsigned char*>(source);
    std::memcpy(m_data.get() + pos, bytes, first);
    std::memcpy(m_data.get(), bytes + first, n - first);
    // Published after the bytes are in place, so a count seen without the lock never runs ahead of
    // the data.
    m_writeCount.store(written + n, std::memory_order_release);
    m_moved.broadcast();
    return n;
}

// Shared by read and peek; it leaves m_readCount alone, so read has to advance it by the count
// returned.
std::uint32_t circularBuffer::copyOut(void* destination, std::uint32_t length)
{
    const std::uint32_t n = std::min(length, dataSize());
    if (n == 0)
    {
        return 0;
    }
    const std::uint32_t pos = m_readCount.load(std::memory_order_relaxed) & m_mask;
    const std::uint32_t first = std::min(n, m_capacity - pos);
    auto* bytes = static_cast<unsigned char*>(destination);
    std::memcpy(bytes, m_data.get() + pos, first);
    std::memcpy(bytes + first, m_data.get(), n - first);
    return n;
}

std::uint32_t circularBuffer::read(void* destination, std::uint32_t length)
{
    stackLock guard(m_lock);
    const std::uint32_t n = copyOut(destination, length);
    m_readCount.store(m_readCount.load(std::memory_order_relaxed) + n, std::memory_order_release);
    // Nothing changed when n is 0, so there is nobody to wake.
    if (n != 0)
    {
        m_moved.broadcast();
    }
    return n;
}

std::uint32_t circularBuffer::peek(void* destination, std::uint32_t length)
{
    stackLock guard(m_lock);
    return copyOut(destination, length);
}

void circularBuffer::clear()
{
    stackLock guard(m_lock);
    m_writeCount.store(0, std::memory_order_release);
    m_readCount.store(0, std::memory_order_release);
    m_moved.broadcast();
}

template <class Condition> bool circularBuffer::waitUntil(Condition holds, int milliseconds)
{
    // Fixed once, so waiting for the lock and repeated wake-ups use up the same time instead of
    // starting it anew.
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    stackLock guard(m_lock);
    while (!holds() && !quitRequested())
    {
        if (!m_moved.waitUntil(m_lock, deadline))
        {
            break;
        }
    }
    // Tested again under the lock, since the condition may have come true just as the time ran out
    // or a quit was requested.
    return holds();
}

bool circularBuffer::waitForSpace(std::uint32_t bytes, int milliseconds)
{
    // More bytes than the capacity can never be free, so such a call lasts until the deadline or a
    // quit.
    return waitUntil([&] { return freeSpace() >= bytes; }, milliseconds);
}

bool circularBuffer::waitForData(int milliseconds)
{
    return waitUntil([&] { return dataSize() != 0; }, milliseconds);
}
