#include "admin/vu/vuClient.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

vuClient::vuClient(std::uint32_t bufferCapacity, std::chrono::milliseconds stallLimit)
    : m_buffer(bufferCapacity), m_stallLimit(stallLimit)
{
}

void vuClient::attach(socketOps::tSOCKET s)
{
    m_socket.reset(s);
    m_buffer.reset();
    m_lastProgress = std::chrono::steady_clock::now();
    if (m_socket.valid())
    {
        const int flags = ::fcntl(m_socket.get(), F_GETFL);
        if (flags != -1)
        {
            ::fcntl(m_socket.get(), F_SETFL, flags | O_NONBLOCK);
        }
    }
}

void vuClient::detach()
{
    m_socket.reset();
    m_buffer.reset();
}

vuClient::sendResult vuClient::sendPending()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_buffer.pending() == 0)
    {
        // The stall clock runs only while bytes wait, so a long pause
        // between frames is never taken for a client that stopped reading.
        m_lastProgress = now;
        return sendResult::nothingPending;
    }
    errno = 0;
    if (m_buffer.sendTo(m_socket.get()) > 0)
    {
        m_lastProgress = now;
        return sendResult::sent;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        m_lastError = errno;
        return sendResult::failed;
    }
    return now - m_lastProgress > m_stallLimit ? sendResult::stalled : sendResult::wouldBlock;
}

bool vuClient::peerClosed()
{
    char scratch[512];
    // Bounded, so a client that keeps sending cannot hold the sender here.
    for (int round = 0; round < 8; ++round)
    {
        const ssize_t n = ::recv(m_socket.get(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0)
        {
            m_lastError = 0;
            return true;
        }
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                return false;
            }
            m_lastError = errno;
            return true;
        }
    }
    return false;
}

bool vuClient::clientLeft() const
{
    return m_lastError == 0 || m_lastError == EPIPE || m_lastError == ECONNRESET;
}
