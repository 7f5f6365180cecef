#include "net/pagelo/pageloConnection.h"

#include "net/pagelo/pageloLock.h"
#include "net/pagelo/pageloServer.h"
#include "net/sockets/socketUtil.h"

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>

namespace
{
pageloConnection* pageloNewConnection(pageloServer* s)
{
    auto* c = static_cast<pageloConnection*>(std::calloc(1, sizeof(pageloConnection)));
    if (c == nullptr)
    {
        return nullptr;
    }
    pageloConnection** tail = &s->connections;
    while (*tail != nullptr)
    {
        tail = &(*tail)->next;
    }
    *tail = c;
    return c;
}

void pageloSetPeerAddress(pageloConnection* c)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&c->peerIp);
    std::snprintf(c->peerAddress, sizeof c->peerAddress, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

int connectionsFrom(const pageloServer* s, std::uint32_t ip)
{
    int n = 0;
    for (const pageloConnection* c = s->connections; c != nullptr; c = c->next)
    {
        n += c->peerIp == ip ? 1 : 0;
    }
    return n;
}

// Closes the connection that has waited longest for its request (silent or
// trickling); false when every place is busy with a reply. Among equals the
// one accepted first goes.
bool dropLongestWaiting(pageloServer* s)
{
    pageloConnection* longest = nullptr;
    for (pageloConnection* c = s->connections; c != nullptr; c = c->next)
    {
        if (c->state == pageloRead && (longest == nullptr || c->lastActivity < longest->lastActivity))
        {
            longest = c;
        }
    }
    if (longest == nullptr)
    {
        return false;
    }
    pageloCloseFile(longest);
    pageloRemoveConnection(s, longest);
    --s->openConnections;
    return true;
}
} // namespace

void pageloCloseFile(pageloConnection* c)
{
    if (c->file != nullptr)
    {
        std::fflush(c->file);
        std::fclose(c->file);
        c->file = nullptr;
    }
    if (c->socket != 0)
    {
        closeSocket(c->socket);
        c->socket = 0;
    }
}

pageloConnection* pageloRemoveConnection(pageloServer* s, pageloConnection* c)
{
    pageloConnection* before = nullptr;
    for (pageloConnection** p = &s->connections; *p != nullptr; p = &(*p)->next)
    {
        if (*p == c)
        {
            *p = c->next;
            break;
        }
        before = *p;
    }
    if (c->bodyOwned != 0)
    {
        std::free(const_cast<char*>(c->body));
    }
    std::free(c);
    return before;
}

void pageloAcceptOne(pageloServer* s, std::time_t now)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept(s->listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0)
    {
        return;
    }
    pageloConnection* c = nullptr;
    {
        pageloLock guard(s);
        // A connection past its address's share is closed at once, which
        // also keeps the backlog draining while the server is full. When
        // every place is taken, the one that has waited longest for its
        // request makes room: peers that hold connections open cannot lock
        // out a DJ whose software sends its request at once.
        const bool withinShare = connectionsFrom(s, peer.sin_addr.s_addr) < s->maxConnectionsPerAddress;
        if (withinShare && (s->openConnections < s->maxConnections || dropLongestWaiting(s)))
        {
            c = pageloNewConnection(s);
        }
        if (c == nullptr)
        {
            closeSocket(fd);
            return;
        }
        c->peer = peer;
        c->peerIp = peer.sin_addr.s_addr;
        pageloSetPeerAddress(c);
        setNonBlocking(fd, 1);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        c->socket = fd;
        c->state = pageloRead;
        c->rangeStart = 0;
        c->rangeEnd = -1;
        c->lastActivity = now;
        ++s->openConnections;
        ++s->accepted;
    }
}

// A request not complete by the deadline, or a reply that has moved no byte
// for that long: the place goes to the next client. Reading leaves the last
// activity at the time of the accept, so for a request the limit is on the
// whole of it, however slowly its bytes trickle in.
bool pageloPastDeadline(const pageloServer* s, const pageloConnection* c, std::time_t now)
{
    const bool waiting = c->state == pageloRead || c->state == pageloSendHeaderState ||
                         c->state == pageloSendBodyState || c->state == pageloSendFileState;
    // Whole seconds: more than the deadline, so that a request just in time
    // is never cut by a second that happens to turn.
    return waiting && c->lastActivity != 0 && now - c->lastActivity > s->requestDeadline;
}

