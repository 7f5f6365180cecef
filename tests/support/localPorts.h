#pragma once
// Ports on 127.0.0.1 for tests: free ones to hand to a server, and a check
// whether something accepts connections on one.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport
{

inline sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether the port can be bound on 127.0.0.1 right now.
inline bool portFree(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
    {
        return false;
    }
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    const bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// A port P such that P and P + 1 are both free (the system picks P).
inline int freePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            if (s >= 0)
            {
                ::close(s);
            }
            continue;
        }
        const int port = ntohs(address.sin_port);
        ::close(s);
        if (port < 65535 && portFree(port) && portFree(port + 1))
        {
            return port;
        }
    }
    throw std::runtime_error("no free pair of ports");
}

// Whether a connection to 127.0.0.1:port is accepted.
inline bool accepting(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
    {
        return false;
    }
    const sockaddr_in address = loopback(port);
    bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // With nothing listening, a connect whose own ephemeral port happens to
    // be the target port connects to itself; that is no server.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (ok && getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ntohs(local.sin_port) == port)
    {
        ok = false;
    }
    ::close(s);
    return ok;
}

} // namespace testSupport
