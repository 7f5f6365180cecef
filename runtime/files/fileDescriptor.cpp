/*
 * Closes the descriptor held, if there is one, before taking over another.
 */
#include "runtime/files/fileDescriptor.h"

#include <unistd.h>

void fileDescriptor::reset(int fd) noexcept
{
    if (m_fd != -1)
    {
        ::close(m_fd);
    }
    m_fd = fd;
}
