#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The system calls capture makes on a sound device, so that tests can stand
// in for a card on machines that have none. Each answers as the system call
// it names does: -1 with errno set on failure.
// Threading: capture calls it from the main thread (open and set-up) and
// from its capture thread (wait, read); implementations keep no state that
// two threads touch at once.
class soundDevice
{
public:
    virtual ~soundDevice() = default;

    // Opens the device read-only; answers the descriptor.
    virtual int open(const std::string& path) = 0;
    // One SNDCTL_DSP_* request; the device writes back the value it accepted.
    virtual int control(int fd, unsigned long request, int& value) = 0;
    // Waits up to `milliseconds` for data; answers > 0 when readable, 0 on
    // time-out.
    virtual int waitReadable(int fd, int milliseconds) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t length) = 0;
    virtual void close(int fd) = 0;
};
