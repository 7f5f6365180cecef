#pragma once
// Ports on 127.0.0.1 for tests: free ones to hand to a server, and a check
// whether something accepts connections on one.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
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

// The first port the system hands out for outgoing connections.
inline int firstEphemeralPort()
{
    int low = 32768;
    int high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
        {
            low = 32768;
        }
        std::fclose(f);
    }
    return low;
}

// A port P such that P and P + 1 are both free. P lies below the ports the
// system gives outgoing connections, so that a server stopped and started
// again on P cannot find it taken by some other test's client socket.
inline int freePortPair()
{
    constexpr int lowest = 10000;
    const int below = firstEphemeralPort();
    if (below - lowest < 1000)
    {
        throw std::runtime_error("no room for test ports below the ephemeral range");
    }
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port(lowest, below - 2);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int p = port(pick);
        if (portFree(p) && portFree(p + 1))
        {
            return p;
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
