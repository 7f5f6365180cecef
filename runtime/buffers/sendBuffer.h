#pragma once
// A linear outgoing buffer of fixed capacity, drained into a non-blocking
// socket in as many pieces as it accepts; space is reused only after reset.
// Threading: with noLock one thread at a time; with a mutex as the lock
// policy, pending, reset, write and sendTo each hold it for their whole run.

#include "runtime/buffers/noLock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

template <typename LockPolicy> class basicSendBuffer
{
public:
    explicit basicSendBuffer(std::uint32_t capacity)
        : m_data(std::make_unique<unsigned char[]>(capacity)), m_capacity(capacity)
    {
    }
    basicSendBuffer(const basicSendBuffer&) = delete;
    basicSendBuffer& operator=(const basicSendBuffer&) = delete;

    std::uint32_t freeSpace() const noexcept { return m_capacity - m_write; }

    std::uint32_t pending() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_write - m_read;
    }

    void reset() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        m_write = 0;
        m_read = 0;
    }

    // Takes as much as fits and returns how much that was; restart moves the
    // read position back to the start.
    std::uint32_t write(const void* bytes, std::size_t length, bool restart) noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        const std::size_t room = m_capacity - m_write;
        const auto n = static_cast<std::uint32_t>(length < room ? length : room);
        if (n > 0)
            std::memcpy(m_data.get() + m_write, bytes, n);
        m_write += n;
        if (restart)
            m_read = 0;
        return n;
    }

    std::uint32_t write(const std::string& bytes, bool restart) noexcept
    {
        return write(bytes.data(), bytes.size(), restart);
    }

    // All or nothing: throws "writeTHROW overflow error." when the bytes do not
    // fit in the free space, leaving the buffer as it was.
    void writeTHROW(const void* bytes, std::size_t length, bool restart)
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        if (m_capacity - m_write < length)
            throw std::runtime_error("writeTHROW overflow error.");
        if (length > 0)
            std::memcpy(m_data.get() + m_write, bytes, length);
        m_write += static_cast<std::uint32_t>(length);
        if (restart)
            m_read = 0;
    }

    void writeTHROW(const char* zeroTerminated, bool restart)
    {
        writeTHROW(zeroTerminated, std::strlen(zeroTerminated), restart);
    }

    // Bytes written since the last reset, sent or not.
    std::uint32_t size() noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        return m_write;
    }

    void getAsString(std::string& out)
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        out.assign(reinterpret_cast<const char*>(m_data.get()) + m_read, m_write - m_read);
    }

    // Bytes sent, or -1 when nothing is pending, nothing was taken or the
    // send failed (would-block included); the read position then stays.
    int sendTo(int socket) noexcept
    {
        std::lock_guard<LockPolicy> guard(m_lock);
        if (m_write == m_read)
            return -1;
        const ssize_t sent = ::send(socket, m_data.get() + m_read, m_write - m_read, 0);
        if (sent <= 0)
            return -1;
        m_read += static_cast<std::uint32_t>(sent);
        return static_cast<int>(sent);
    }

private:
    LockPolicy m_lock;
    std::unique_ptr<unsigned char[]> m_data;
    const std::uint32_t m_capacity;
    std::uint32_t m_write = 0;
    std::uint32_t m_read = 0;
};

using sendBuffer = basicSendBuffer<noLock>;
