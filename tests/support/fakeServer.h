#pragma once
// A small TCP server on 127.0.0.1 (port picked by the system) that a test
// drives by hand: accept a connection, read what the client sent, answer.

#include "tests/support/localPorts.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport
{

class fakeConnection
{
public:
    explicit fakeConnection(int fd = -1) : m_fd(fd) {}
    fakeConnection(fakeConnection&& other) noexcept
        : m_fd(other.m_fd), m_received(std::move(other.m_received))
    {
        other.m_fd = -1;
    }
    fakeConnection& operator=(fakeConnection&& other) noexcept
    {
        if (this != &other)
        {
            close();
            m_fd = other.m_fd;
            m_received = std::move(other.m_received);
            other.m_fd = -1;
        }
        return *this;
    }
    fakeConnection(const fakeConnection&) = delete;
    fakeConnection& operator=(const fakeConnection&) = delete;
    ~fakeConnection() { close(); }

    bool valid() const { return m_fd >= 0; }

    // Reads until the received bytes contain `text` or the time passes;
    // returns everything received so far.
    const std::string& readUntil(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_received.find(text) == std::string::npos && readSome(deadline))
        {
        }
        return m_received;
    }

    // Reads until at least `count` bytes have come or the time passes.
    const std::string& readAtLeast(std::size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_received.size() < count && readSome(deadline))
        {
        }
        return m_received;
    }

    // Reads until the peer closes or the time passes; true when it closed.
    bool waitClosed(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readSome(deadline))
        {
        }
        return m_closed;
    }

    const std::string& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    void send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                throw std::runtime_error("fake server send failed");
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    void close()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    // False once the peer closed or the deadline passed.
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        if (m_fd < 0 || m_closed)
        {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
        {
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
        {
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            m_closed = true;
            return false;
        }
        m_received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

class fakeServer
{
public:
    // port 0 lets the system pick.
    explicit fakeServer(int port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = loopback(port);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("fake server could not listen");
        }
        m_port = ntohs(address.sin_port);
    }
    fakeServer(const fakeServer&) = delete;
    fakeServer& operator=(const fakeServer&) = delete;
    ~fakeServer() { ::close(m_fd); }

    int port() const { return m_port; }

    // The next connection, or an invalid one when none came in time.
    fakeConnection accept(std::chrono::milliseconds limit)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        {
            return fakeConnection();
        }
        return fakeConnection(::accept(m_fd, nullptr, nullptr));
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace testSupport
