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
    return ::ppoll(fds.data(), fds.size(), timeout, nullptr);
}
