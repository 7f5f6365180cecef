/*
 * Appends bytes at m_write and sends them from m_read, keeping m_read <= m_write <= m_capacity.
 * Sending frees no room: with capacity 100 and 60 bytes written and sent, pending is 0 but free
 * space is still 40 until a reset.
 */
#include "broadcast/kessabar/packetBuffer.h"

#include "runtime/buffers/circularBuffer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>

packetBuffer::packetBuffer(std::uint32_t capacity)
    : m_data(std::make_unique<unsigned char[]>(capacity)), m_capacity(capacity)
{
}

std::uint32_t packetBuffer::pending()
{
    stackLock guard(m_lock);
    return pendingUnlocked();
}

void packetBuffer::reset()
{
    stackLock guard(m_lock);
    resetUnlocked();
}

void packetBuffer::writeTHROW(const void* bytes, std::uint32_t length)
{
    stackLock guard(m_lock);
    // Checked before anything is copied, so a refused write leaves the buffer as it was.
    if (length > freeSpace())
    {
        throw std::runtime_error("writeTHROW overflow error.");
    }
    if (length > 0)
    {
        std::memcpy(m_data.get() + m_write, bytes, length);
        m_write += length;
    }
}

std::uint32_t packetBuffer::writeFromRing(circularBuffer& ring, std::uint32_t length)
{
    stackLock guard(m_lock);
    // Unlike writeTHROW, a request that is too long is cut to the free space, and m_write advances
    // only by what the ring delivered.
    const std::uint32_t n = std::min(length, freeSpace());
    const std::uint32_t got = ring.read(m_data.get() + m_write, n);
    m_write += got;
    return got;
}

int packetBuffer::sendTo(socketOps::tSOCKET s)
{
    stackLock guard(m_lock);
    // Needed before the send: a zero-length send can return 0, which would fall through to
    // sendFailed below.
    if (pendingUnlocked() == 0)
    {
        return sendBlocked;
    }
    // MSG_NOSIGNAL makes a closed peer show up as an error return rather than a SIGPIPE that could
    // end the process.
    const ssize_t r = ::send(s, m_data.get() + m_read, pendingUnlocked(), MSG_NOSIGNAL);
    if (r > 0)
    {
        // After a partial send the rest stays pending, and the next call resumes there.
        m_read += static_cast<std::uint32_t>(r);
        return static_cast<int>(r);
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    {
        return sendBlocked;
    }
    return sendFailed;
}
