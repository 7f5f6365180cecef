/*
 * Stores and fetches bytes in a ring whose positions are the low bits of two running counters.
 * write advances one counter and read the other, each by the number of bytes moved, while peek
 * copies without advancing. All of them hold m_lock for the whole copy, and a transfer that passes
 * the end of the storage is split in two.
 */
#include "runtime/circularBuffer.h"

#include <algorithm>
#include <cstring>

circularBuffer::circularBuffer(std::uint32_t capacity)
    : m_capacity(capacity), m_mask(capacity - 1), m_data(std::make_unique<unsigned char[]>(capacity))
{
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
    const auto* bytes = static_cast<const unsigned char*>(source);
    const std::uint32_t pos = m_written & m_mask;
    // With capacity 8, a position of 6 and n = 5, two bytes fit before the end and three go to the
    // start.
    const std::uint32_t first = std::min(n, m_capacity - pos);
    std::memcpy(m_data.get() + pos, bytes, first);
    if (n > first)
    {
        std::memcpy(m_data.get(), bytes + first, n - first);
    }
    m_written += n;
    return n;
}

// Takes no lock and checks no length: the caller holds m_lock and has already limited n to the
// bytes buffered.
void circularBuffer::copyOut(std::uint32_t from, unsigned char* destination, std::uint32_t n) const
{
    const std::uint32_t pos = from & m_mask;
    const std::uint32_t first = std::min(n, m_capacity - pos);
    std::memcpy(destination, m_data.get() + pos, first);
    if (n > first)
    {
        std::memcpy(destination + first, m_data.get(), n - first);
    }
}

std::uint32_t circularBuffer::read(void* destination, std::uint32_t length)
{
    stackLock guard(m_lock);
    const std::uint32_t n = std::min(length, dataSize());
    copyOut(m_read, static_cast<unsigned char*>(destination), n);
    // Advanced after the copy; from here on write may reuse the space.
    m_read += n;
    return n;
}

std::uint32_t circularBuffer::peek(void* destination, std::uint32_t length)
{
    stackLock guard(m_lock);
    const std::uint32_t n = std::min(length, dataSize());
    copyOut(m_read, static_cast<unsigned char*>(destination), n);
    return n;
}

void circularBuffer::clear()
{
    stackLock guard(m_lock);
    m_written = 0;
    m_read = 0;
}
