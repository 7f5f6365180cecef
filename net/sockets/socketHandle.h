#pragma once

#include "net/sockets/socketOps.h"

#include <utility>

// Owns one socket and closes it (shutdown, then close) when it goes.
// Threading: one owner at a time.
class socketHandle
{
public:
    socketHandle() = default;
    explicit socketHandle(socketOps::tSOCKET s) noexcept : m_socket(s) {}
    socketHandle(socketHandle&& other) noexcept : m_socket(other.release()) {}
    socketHandle& operator=(socketHandle&& other) noexcept
    {
        if (this != &other)
        {
            reset(other.release());
        }
        return *this;
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    ~socketHandle() { reset(); }

    socketOps::tSOCKET get() const noexcept { return m_socket; }
    bool valid() const noexcept { return m_socket != socketOps::invalidSocket; }
    // Gives the socket up without closing it.
    socketOps::tSOCKET release() noexcept { return std::exchange(m_socket, socketOps::invalidSocket); }
    void reset(socketOps::tSOCKET s = socketOps::invalidSocket) noexcept
    {
        socketOps::closeSocket(m_socket);
        m_socket = s;
    }

private:
    socketOps::tSOCKET m_socket = socketOps::invalidSocket;
};
