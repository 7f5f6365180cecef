/*
 * Builds one pollfd list out of the two descriptor lists, hands it to ppoll and looks up one
 * watched descriptor in the answer. The overload without a watched descriptor passes -1, which
 * skips the lookup.
 */
#include "net/sockets/socketWait.h"

#include <algorithm>
#include <poll.h>

namespace
{

void add(std::vector<pollfd>& fds, int fd, short events)
{
    if (fd < 0)
    {
        return;
    }
    // A descriptor in both lists gets one entry asking for POLLIN | POLLOUT, so ppoll counts it
    // once and the lookup of the watched one finds all its events.
    const auto same = std::find_if(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
    if (same != fds.end())
    {
        same->events = static_cast<short>(same->events | events);
        return;
    }
    fds.push_back(pollfd{fd, events, 0});
}

} // namespace

int waitForSockets(const std::vector<int>& readFds, const std::vector<int>& writeFds, const timespec* timeout)
{
    bool ignored = false;
    return waitForSockets(readFds, writeFds, timeout, -1, ignored);
}

int waitForSockets(const std::vector<int>& readFds, const std::vector<int>& writeFds, const timespec* timeout,
                   int watched, bool& watchedReady)
{
    std::vector<pollfd> fds;
    fds.reserve(readFds.size() + writeFds.size());
    for (int fd : readFds)
    {
        add(fds, fd, POLLIN);
    }
    for (int fd : writeFds)
    {
        add(fds, fd, POLLOUT);
    }
    const int r = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
    // Set before the result is looked at, so a time-out or a failure also answers false.
    watchedReady = false;
    if (r > 0 && watched >= 0)
    {
        const auto it =
            std::find_if(fds.begin(), fds.end(), [watched](const pollfd& p) { return p.fd == watched; });
        // ppoll reports POLLERR and POLLHUP even though add never asks for them.
        watchedReady = it != fds.end() && (it->revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    }
    return r;
}
