#pragma once

#include "sources/capture/soundDevice.h"

// The OSS sound device as the system offers it (linux/soundcard.h): open,
// ioctl, poll and read on the device node.
class ossSoundDevice : public soundDevice
{
public:
    int open(const std::string& path) override;
    int control(int fd, unsigned long request, int& value) override;
    int waitReadable(int fd, int milliseconds) override;
    ssize_t read(int fd, void* buffer, std::size_t length) override;
    void close(int fd) override;
};
