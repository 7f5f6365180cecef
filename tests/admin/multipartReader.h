#pragma once
// The tests' own reader of a multipart/x-mixed-replace response over a
// real socket: the reply header, then one part at a time (its headers and
// body). A part's body is known complete once the next delimiter arrives.
// Every wait is generous by default: a loaded machine may take long to send,
// and a test waits for what it checks rather than for a fixed time.

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace vuTest
{

struct part
{
    std::string headers;
    std::string body;
};

class multipartReader
{
public:
    // Does not own the socket.
    explicit multipartReader(int socket) : m_socket(socket) {}

    // The reply header block; empty when none came within the wait.
    std::string readHeader(std::chrono::milliseconds wait = std::chrono::seconds(60))
    {
        const std::size_t end = waitFor("\r\n\r\n", 0, wait);
        if (end == std::string::npos)
        {
            return std::string();
        }
        std::string header = m_pending.substr(0, end + 2);
        // The blank line that ends the header is the line end that begins
        // the first delimiter, so keep it.
        m_pending.erase(0, end + 2);
        const std::size_t at = header.find("boundary=");
        if (at != std::string::npos)
        {
            m_delimiter = "\r\n--" + header.substr(at + 9, header.find("\r\n", at) - at - 9);
        }
        return header;
    }

    // The next whole part, or nothing when the stream ended or stalled.
    std::optional<part> next(std::chrono::milliseconds wait = std::chrono::seconds(60))
    {
        if (m_delimiter.empty() || waitFor(m_delimiter, 0, wait) != 0)
        {
            return std::nullopt;
        }
        const std::size_t headersStart = m_delimiter.size() + 2;
        const std::size_t headersEnd = waitFor("\r\n\r\n", headersStart, wait);
        if (headersEnd == std::string::npos)
        {
            return std::nullopt;
        }
        const std::size_t bodyStart = headersEnd + 4;
        const std::size_t bodyEnd = waitFor(m_delimiter, bodyStart, wait);
        if (bodyEnd == std::string::npos)
        {
            return std::nullopt;
        }
        part p;
        p.headers = m_pending.substr(headersStart, headersEnd + 2 - headersStart);
        p.body = m_pending.substr(bodyStart, bodyEnd - bodyStart);
        m_pending.erase(0, bodyEnd);
        return p;
    }

    // True once the peer has closed (bytes that came first are kept).
    bool closed(std::chrono::milliseconds wait = std::chrono::seconds(60))
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until)
        {
            if (!receive(std::chrono::milliseconds(50)) && m_ended)
            {
                return true;
            }
        }
        return false;
    }

    const std::string& pending() const { return m_pending; }

private:
    std::size_t waitFor(const std::string& text, std::size_t from, std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (true)
        {
            const std::size_t at = m_pending.find(text, from);
            if (at != std::string::npos)
            {
                return at;
            }
            if (m_ended || std::chrono::steady_clock::now() >= until)
            {
                return std::string::npos;
            }
            receive(std::chrono::milliseconds(50));
        }
    }

    // False when nothing came in the wait.
    bool receive(std::chrono::milliseconds wait)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1)
        {
            return false;
        }
        char bytes[65536];
        const ssize_t n = ::recv(m_socket, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0)
        {
            m_ended = true;
            return false;
        }
        m_pending.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    int m_socket;
    std::string m_pending;
    std::string m_delimiter;
    bool m_ended = false;
};

} // namespace vuTest
