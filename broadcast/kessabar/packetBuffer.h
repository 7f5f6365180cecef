#pragma once
// The outgoing bytes of a framed-protocol broadcaster: a linear append
// buffer (it never wraps; reset makes room again), sent from its read
// offset. Holds one packet, or the few packets of one metadata record.
// Threading: every operation under the buffer's own lock (pending is read
// by the metadata timing on other threads); the Unlocked forms for callers
// that hold it.

#include "net/sockets/socketOps.h"
#include "runtime/sync/mutex.h"

#include <cstdint>
#include <memory>

class circularBuffer;

class packetBuffer
{
public:
    explicit packetBuffer(std::uint32_t capacity);
    packetBuffer(const packetBuffer&) = delete;
    packetBuffer& operator=(const packetBuffer&) = delete;

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t freeSpace() const { return m_capacity - m_write; }
    std::uint32_t pendingUnlocked() const { return m_write - m_read; }
    void resetUnlocked() { m_write = m_read = 0; }

    std::uint32_t pending();
    void reset();
    // Appends; throws "writeTHROW overflow error." when it does not fit.
    void writeTHROW(const void* bytes, std::uint32_t length);
    // Moves up to length bytes of the ring straight in; returns those moved.
    std::uint32_t writeFromRing(circularBuffer& ring, std::uint32_t length);

    enum : int
    {
        sendFailed = -1,
        sendBlocked = 0,
    };
    // One send of everything pending: the bytes sent; sendBlocked when
    // nothing is pending or the socket would block; sendFailed when the
    // connection failed or the peer closed it.
    int sendTo(socketOps::tSOCKET s);

private:
    Zelk_namespace::mutex m_lock;
    std::unique_ptr<unsigned char[]> m_data;
    const std::uint32_t m_capacity;
    std::uint32_t m_write = 0;
    std::uint32_t m_read = 0;
};
