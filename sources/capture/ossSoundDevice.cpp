/*
 * Passes each sound device operation to its system call, repeating poll and read when a signal
 * interrupts them.
 */
#include "sources/capture/ossSoundDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

int ossSoundDevice::open(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int ossSoundDevice::control(int fd, unsigned long request, int& value)
{
    return ::ioctl(fd, request, &value);
}

int ossSoundDevice::waitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    int result = 0;
    do
    {
        // Each retry waits the full time again. A positive result can also mean an error or
        // hang-up, which the following read then reports.
        result = ::poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t ossSoundDevice::read(int fd, void* buffer, std::size_t length)
{
    ssize_t n = 0;
    do
    {
        n = ::read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

void ossSoundDevice::close(int fd)
{
    ::close(fd);
}
