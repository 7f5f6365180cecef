/*
 * Takes what a socket holds at this moment without waiting, and tells an idle socket from a closed
 * or failed one.
 */
#include "sources/relay/relayReceive.h"

#include "net/sockets/socketOps.h"

#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>

std::size_t relayReceive(int socket, void* buffer, std::size_t count)
{
    for (;;)
    {
        const ssize_t n = ::recv(socket, buffer, count, MSG_DONTWAIT);
        if (n > 0)
        {
            return static_cast<std::size_t>(n);
        }
        // A request for zero bytes would also end here, so callers ask for at least one.
        if (n == 0)
        {
            throw std::runtime_error("Connection closed by peer");
        }
        // A signal interrupted the call before any data came, so it is simply repeated.
        if (errno == EINTR)
        {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            return 0;
        }
        throw std::runtime_error(socketOps::socketErrorText(errno));
    }
}
