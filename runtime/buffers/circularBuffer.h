#pragma once

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/quitFlag.h"

#include <atomic>
#include <cstdint>
#include <memory>

// A byte ring of power-of-two capacity with free-running 32-bit counters, so
// that a full ring and an empty one differ without a spare slot and the
// counters may wrap. Threading: one producing and one consuming thread; every
// operation but capacity, dataSize and freeSpace holds the ring's lock, which
// is a leaf lock. Each side may sleep until the other has moved.
class circularBuffer
{
public:
    // Throws std::invalid_argument unless capacity is a power of two.
    explicit circularBuffer(std::uint32_t capacity);
    circularBuffer(const circularBuffer&) = delete;
    circularBuffer& operator=(const circularBuffer&) = delete;

    std::uint32_t capacity() const noexcept { return m_capacity; }
    // Without the lock: a snapshot that may be stale when acted on.
    std::uint32_t dataSize() const noexcept;
    std::uint32_t freeSpace() const noexcept { return m_capacity - dataSize(); }
    std::uint32_t dataSizeLocked();
    std::uint32_t freeSpaceLocked();

    // Stores as much as fits; answers the count taken.
    std::uint32_t write(const void* source, std::uint32_t length);
    // Removes up to length bytes in order; answers the count.
    std::uint32_t read(void* destination, std::uint32_t length);
    // What read would copy, leaving it buffered.
    std::uint32_t peek(void* destination, std::uint32_t length);
    // Drops everything buffered; the next write starts at the beginning.
    void clear();

    // Each waits until its condition holds, a quit is requested or
    // `milliseconds` have passed, and answers whether the condition holds.
    bool waitForSpace(std::uint32_t bytes, int milliseconds);
    bool waitForData(int milliseconds);

private:
    std::uint32_t copyOut(void* destination, std::uint32_t length); // lock held

    // Waits for the lock to come free; both conditions share the wake-ups.
    template <class Condition> bool waitUntil(Condition holds, int milliseconds);

    Zelk_namespace::mutex m_lock;
    conditionVariable m_moved; // a write, a read or a clear
    quitWatch m_quitWatch{m_lock, m_moved};
    std::unique_ptr<unsigned char[]> m_data;
    const std::uint32_t m_capacity;
    const std::uint32_t m_mask;
    std::atomic<std::uint32_t> m_writeCount{0};
    std::atomic<std::uint32_t> m_readCount{0};
};
