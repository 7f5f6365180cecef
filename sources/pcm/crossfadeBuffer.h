/*
 * Copies bytes into and out of a circular array in up to two parts: as far as the array's end,
 * then on from its start. The used count tells full from empty, as the two positions are equal in
 * both cases. A request that does not fit throws before any copying, so the ring stays unchanged.
 */
#pragma once

#include "runtime/buffers/noLock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

// A fixed ring of bytes with wrapping read and write positions and a used
// count; asking for more than is free or held throws.
// Threading: every member holds the lock policy's guard; with noLock the owner
// serialises all use.
template <typename LockPolicy> class basicCrossfadeBuffer
{
public:
    // The storage starts uninitialised; reads are limited to the bytes counted in m_used, which
    // have been written before.
    explicit basicCrossfadeBuffer(std::uint32_t capacity)
        : m_data(std::make_unique_for_overwrite<unsigned char[]>(capacity)), m_capacity(capacity)
    {
    }
    basicCrossfadeBuffer(const basicCrossfadeBuffer&) = delete;
    basicCrossfadeBuffer& operator=(const basicCrossfadeBuffer&) = delete;

    std::uint32_t capacity() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_capacity;
    }
    std::uint32_t used() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_used;
    }
    // The answer holds only for the moment of the call: if other threads write too, a later write
    // of this size can still throw.
    std::uint32_t freeSpace() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_capacity - m_used;
    }
    bool full() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_used == m_capacity;
    }

    void writeTHROW(const void* source, std::uint32_t n)
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        if (n > m_capacity - m_used)
        {
            throw std::runtime_error("writeTHROW buffer overrun");
        }
        // Leaving here also keeps a ring of capacity 0 away from the modulo below.
        if (n == 0)
        {
            return;
        }
        // With capacity 10, m_write 8 and n 5, 2 bytes go to the end, 3 to the start, and m_write
        // becomes 3.
        const std::uint32_t first = std::min(n, m_capacity - m_write);
        const auto* bytes = static_cast<const unsigned char*>(source);
        std::memcpy(m_data.get() + m_write, bytes, first);
        std::memcpy(m_data.get(), bytes + first, n - first);
        m_write = (m_write + n) % m_capacity;
        m_used += n;
    }

    void readTHROW(void* destination, std::uint32_t n)
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        if (n > m_used)
        {
            throw std::runtime_error("readTHROW buffer underrun");
        }
        if (n == 0)
        {
            return;
        }
        const std::uint32_t first = std::min(n, m_capacity - m_read);
        auto* bytes = static_cast<unsigned char*>(destination);
        std::memcpy(bytes, m_data.get() + m_read, first);
        std::memcpy(bytes + first, m_data.get(), n - first);
        m_read = (m_read + n) % m_capacity;
        m_used -= n;
    }

private:
    LockPolicy m_lock;
    std::unique_ptr<unsigned char[]> m_data;
    std::uint32_t m_capacity;
    std::uint32_t m_write = 0;
    std::uint32_t m_read = 0;
    // Never above m_capacity, so the free space cannot wrap below zero.
    std::uint32_t m_used = 0;
};

using crossfadeBuffer = basicCrossfadeBuffer<noLock>;
