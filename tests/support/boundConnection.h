#pragma once
// A TCP connection to 127.0.0.1 from a chosen local address (127.0.0.0/8),
// held open by the test: a peer the daemon tells apart by its address.

#include "tests/support/localPorts.h"

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testSupport
{

class boundConnection
{
public:
    boundConnection(int port, const std::string& from)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        const sockaddr_in target = loopback(port);
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
               ::connect(m_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
        // A reply that never comes fails the read, not the whole run.
        timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~boundConnection() { ::close(m_fd); }
    boundConnection(const boundConnection&) = delete;
    boundConnection& operator=(const boundConnection&) = delete;

    bool send(const std::string& text)
    {
        return m_ok && ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) > 0;
    }
    // Up to the first line break, or what came before the peer closed.
    std::string line()
    {
        std::string got;
        char c = 0;
        while (got.find('\n') == std::string::npos && ::recv(m_fd, &c, 1, 0) == 1)
        {
            got += c;
        }
        return got;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace testSupport
