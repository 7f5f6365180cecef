#pragma once

#include "runtime/mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

// A byte ring of power-of-two capacity with free-running 32-bit counters, so
// that a full ring and an empty one differ without a spare slot and the
// counters may wrap. Threading: one producing and one consuming thread; every
// operation but capacity, dataSize and freeSpace holds the ring's lock, which
// is a leaf lock.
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

private:
    std::uint32_t copyOut(void* destination, std::uint32_t length); // lock held

    Zelk_namespace::mutex m_lock;
    std::unique_ptr<unsigned char[]> m_data;
    const std::uint32_t m_capacity;
    const std::uint32_t m_mask;
    std::atomic<std::uint32_t> m_writeCount{0};
    std::atomic<std::uint32_t> m_readCount{0};
};
