#pragma once

#include <utility>

// Owns one POSIX file descriptor (-1 when empty) and closes it.
// Threading: one owner at a time.
class fileDescriptor
{
public:
    fileDescriptor() = default;
    explicit fileDescriptor(int fd) noexcept : m_fd(fd) {}
    fileDescriptor(fileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    fileDescriptor& operator=(fileDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    ~fileDescriptor() { reset(); }

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd != -1; }
    void reset(int fd = -1) noexcept;
    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};
