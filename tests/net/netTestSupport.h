#pragma once
// Client-side helpers for the network tests: real TCP sockets on 127.0.0.1.

#include "net/sockets/socketHandle.h"
#include "net/sockets/socketOps.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace netTest
{

// The text of what the action throws.
inline std::string thrownText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

// A socket listening on 127.0.0.1 at a port the system picks.
inline socketHandle listenOnLoopback(int& port, int backlog = 16)
{
    socketHandle s(socketOps::createTCPSocketTHROW());
    socketOps::bindTHROW(s.get(), 0, "127.0.0.1");
    socketOps::listenTHROW(s.get(), backlog);
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(s.get(), local);
    port = local.port;
    return s;
}

// A blocking client connection whose reads give up after a few seconds, so
// that a server fault fails the test instead of hanging it.
class client
{
public:
    // from: the loopback address the connection comes from (any other than
    // 127.0.0.1 stands for a second machine).
    explicit client(int port, const std::string& from = "127.0.0.1")
    {
        m_socket.reset(socketOps::createTCPSocketTHROW());
        const timeval limit{5, 0};
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        socketOps::bindTHROW(m_socket.get(), 0, from);
        socketOps::connectTHROW(m_socket.get(), "127.0.0.1", port);
    }

    int get() const { return m_socket.get(); }

    // False when the server has closed or reset the connection.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = ::send(m_socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One response: the header block and as many body bytes as its
    // Content-Length says. Empty when the server closed without answering.
    std::string readResponse()
    {
        std::size_t headerEnd;
        while ((headerEnd = m_pending.find("\r\n\r\n")) == std::string::npos)
        {
            if (!receiveMore())
            {
                return std::string();
            }
        }
        std::size_t length = 0;
        const std::size_t field = m_pending.find("Content-Length:");
        if (field != std::string::npos && field < headerEnd)
        {
            length = std::stoul(m_pending.substr(field + 15));
        }
        while (m_pending.size() < headerEnd + 4 + length)
        {
            if (!receiveMore())
            {
                break;
            }
        }
        const std::string response = m_pending.substr(0, headerEnd + 4 + length);
        m_pending.erase(0, response.size());
        return response;
    }

    // True when the server closes the connection (or resets it) within the
    // wait; bytes that arrive meanwhile are kept for readResponse.
    bool closedByServer(int milliseconds = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until)
        {
            pollfd p{m_socket.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) == 1 && !receiveMore())
            {
                return true;
            }
        }
        return false;
    }

private:
    bool receiveMore()
    {
        char bytes[65536];
        const ssize_t n = ::recv(m_socket.get(), bytes, sizeof bytes, 0);
        if (n <= 0)
        {
            return false;
        }
        m_pending.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    socketHandle m_socket;
    std::string m_pending;
};

// Runs curl with the given arguments (a shell command tail) and returns what
// it wrote to standard output.
inline std::string curl(const std::string& arguments)
{
    const std::string command = "curl -s -S --max-time 10 " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        throw std::runtime_error("could not run curl");
    }
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

} // namespace netTest
