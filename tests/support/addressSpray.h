#pragma once
// Many short connections to a port on 127.0.0.1, each from an address of
// its own in 127.0.0.0/8 (the client socket is bound to it), as an attacker
// with a whole network sends them: a few hundred at once, each sending its
// request and reading until the first line of the answer, the close, or a
// time limit. What each got back is returned in order.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testSupport
{

// The n-th address of a spray: 127.64.0.1 on, away from the addresses tests
// give the operator (127.0.0.x).
inline std::string sprayAddress(int n)
{
    const std::uint32_t host = (127u << 24) | (64u << 16) | static_cast<std::uint32_t>(n + 1);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
           std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
}

struct sprayOptions
{
    int parallel = 200;
    // The longest one connection is waited for.
    std::chrono::milliseconds each{15000};
    // Stop reading at the first line break (an HTTP status line, an ICY
    // refusal); otherwise read until the close.
    bool firstLineOnly = true;
};

// Connection n comes from addressOf(n) and sends requestOf(n).
inline std::vector<std::string> spray(int port, int count, const std::function<std::string(int)>& addressOf,
                                      const std::function<std::string(int)>& requestOf,
                                      const sprayOptions& options = {})
{
    struct open
    {
        int fd = -1;
        int n = 0;
        std::string toSend;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<std::string> answers(static_cast<std::size_t>(count));
    std::vector<open> running;
    int next = 0;
    const auto startOne = [&](int n)
    {
        open o;
        o.n = n;
        o.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (o.fd < 0)
        {
            return;
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, addressOf(n).c_str(), &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        if (::bind(o.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(o.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS))
        {
            ::close(o.fd);
            return;
        }
        o.toSend = requestOf(n);
        o.deadline = std::chrono::steady_clock::now() + options.each;
        running.push_back(std::move(o));
    };
    while (next < count || !running.empty())
    {
        while (next < count && static_cast<int>(running.size()) < options.parallel)
        {
            startOne(next++);
        }
        std::vector<pollfd> fds;
        for (const open& o : running)
        {
            fds.push_back({o.fd, static_cast<short>(o.toSend.empty() ? POLLIN : (POLLIN | POLLOUT)), 0});
        }
        ::poll(fds.data(), fds.size(), 100);
        const auto now = std::chrono::steady_clock::now();
        std::vector<open> still;
        for (std::size_t i = 0; i < running.size(); ++i)
        {
            open& o = running[i];
            bool done = now > o.deadline;
            if (!done && (fds[i].revents & POLLOUT) != 0 && !o.toSend.empty())
            {
                const ssize_t sent = ::send(o.fd, o.toSend.data(), o.toSend.size(), MSG_NOSIGNAL);
                if (sent > 0)
                {
                    o.toSend.erase(0, static_cast<std::size_t>(sent));
                }
                else if (sent < 0 && errno != EAGAIN)
                {
                    done = true;
                }
            }
            if (!done && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char buffer[4096];
                const ssize_t got = ::recv(o.fd, buffer, sizeof buffer, 0);
                if (got > 0)
                {
                    std::string& answer = answers[static_cast<std::size_t>(o.n)];
                    answer.append(buffer, static_cast<std::size_t>(got));
                    done = options.firstLineOnly && answer.find('\n') != std::string::npos;
                }
                else if (got == 0 || errno != EAGAIN)
                {
                    done = true;
                }
            }
            if (done)
            {
                ::close(o.fd);
            }
            else
            {
                still.push_back(std::move(o));
            }
        }
        running.swap(still);
    }
    return answers;
}

inline std::vector<std::string> spray(int port, int count, const std::function<std::string(int)>& requestOf,
                                      const sprayOptions& options = {})
{
    return spray(port, count, sprayAddress, requestOf, options);
}

} // namespace testSupport
