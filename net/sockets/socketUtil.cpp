/*
 * Gives callers with raw descriptors a version of the socket layer that reports failure as -1 and
 * closes a half-prepared socket before returning.
 */
#include "net/sockets/socketUtil.h"

#include "net/sockets/socketOps.h"
#include "runtime/logging/processLogger.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/socket.h>

pthread_t startThread(void* (*routine)(void*), void* argument)
{
    pthread_t handle{};
    const int rc = ::pthread_create(&handle, nullptr, routine, argument);
    if (rc != 0)
    {
        // pthread_create returns its error instead of setting errno, which is where perror looks.
        errno = rc;
        std::perror("pthread_create");
    }
    return handle;
}

int openListenSocket(std::uint16_t port, int backlog)
{
    const int s = socketOps::createTCPSocket();
    if (s < 0)
    {
        return -1;
    }
    // Lets a restarted server bind while old connections on the port linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (socketOps::bind(s, port, "") != 0)
    {
        processLog(makeInfoMessage("Bind error: " + socketOps::errorString()));
        closeSocket(s);
        return -1;
    }
    if (::listen(s, backlog) != 0)
    {
        closeSocket(s);
        return -1;
    }
    return s;
}

int openBoundSocket()
{
    const int s = socketOps::createTCPSocket();
    if (s < 0)
    {
        return -1;
    }
    if (socketOps::bind(s, 0, "") != 0)
    {
        closeSocket(s);
        return -1;
    }
    return s;
}

void closeSocket(int s)
{
    // The cast picks the overload that leaves its argument alone; s is a copy, so resetting it
    // would not reach the caller.
    socketOps::closeSocket(static_cast<const socketOps::tSOCKET&>(s));
}

void setNonBlocking(int s, int on)
{
    socketOps::setNonblock(s, on != 0);
}
