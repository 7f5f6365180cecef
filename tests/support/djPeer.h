/*
 * Connects in the constructor, then sends and reads on one blocking socket in the caller's thread
 * until close() or the destructor ends it. Sending has no time limit, while reading polls in short
 * steps against a deadline.
 */
#pragma once
// A DJ's source connection to the daemon's DJ port on 127.0.0.1, for tests
// that play the DJ's side by hand: bytes out, the daemon's answer in.

#include "tests/support/localPorts.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport
{

class djPeer
{
public:
    explicit djPeer(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        // The destructor does not run when a constructor throws, so the socket is closed here
        // first.
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(m_fd);
            throw std::runtime_error("connect failed");
        }
    }
    djPeer(const djPeer&) = delete;
    djPeer& operator=(const djPeer&) = delete;
    ~djPeer() { close(); }

    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            // One call may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a
            // closed peer an error return instead of a SIGPIPE that could end the test.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // What arrives within the limit, up to `enough` bytes.
    std::string read(std::size_t enough, std::chrono::milliseconds limit)
    {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got.size() < enough && std::chrono::steady_clock::now() < until)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
            {
                continue;
            }
            char bytes[4096];
            // Bytes past `enough` stay in the socket for the next read: with 10 wanted and 7 here,
            // at most 3 are taken.
            const ssize_t n = ::recv(m_fd, bytes, std::min(sizeof bytes, enough - got.size()), 0);
            if (n <= 0)
            {
                break;
            }
            got.append(bytes, static_cast<std::size_t>(n));
        }
        return got;
    }

    void close()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
            // Makes a second close, such as the destructor's, do nothing rather than close a
            // reused descriptor number.
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

} // namespace testSupport
