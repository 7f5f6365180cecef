#pragma once
// A byte ring of fixed power-of-two capacity between one producing and one
// consuming thread. Free-running 32-bit counters locate the bytes, so a
// full ring and an empty one differ without a spare slot.
// Threading: write by the producer, read and peek by the consumer, each
// under the ring's lock; clear by either; dataSize/freeSpace without the
// lock only for a caller that holds it.

#include "runtime/mutex.h"

#include <cstdint>
#include <memory>

class circularBuffer
{
public:
    // capacity must be a power of two.
    explicit circularBuffer(std::uint32_t capacity);
    circularBuffer(const circularBuffer&) = delete;
    circularBuffer& operator=(const circularBuffer&) = delete;

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t dataSize() const { return m_written - m_read; }
    std::uint32_t freeSpace() const { return m_capacity - dataSize(); }
    std::uint32_t dataSizeLocked();
    std::uint32_t freeSpaceLocked();

    // Stores what fits; returns the bytes stored.
    std::uint32_t write(const void* source, std::uint32_t length);
    // Removes up to length bytes into destination; returns the bytes taken.
    std::uint32_t read(void* destination, std::uint32_t length);
    // As read, without removing them.
    std::uint32_t peek(void* destination, std::uint32_t length);
    // Drops everything buffered.
    void clear();

private:
    void copyOut(std::uint32_t from, unsigned char* destination, std::uint32_t n) const;

    Zelk_namespace::mutex m_lock;
    const std::uint32_t m_capacity;
    const std::uint32_t m_mask;
    std::unique_ptr<unsigned char[]> m_data;
    std::uint32_t m_written = 0;
    std::uint32_t m_read = 0;
};
