/*
 * Runs the server on two threads: one accepts and serves connections, the other is the meter. The
 * serve loop accepts, takes every connection as far as it can go under the server mutex, then
 * sleeps in poll without the mutex. Connections move by their state, from reading through dispatch
 * to headers, body or file and at last close. Creation builds everything before the threads that
 * use it, and destruction sets the stop flag, wakes the loop and joins both threads before
 * anything they share is freed. Settings that the serve thread reads as a group are changed under
 * the mutex.
 */
#include "net/pagelo/pageloServer.h"

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloHandler.h"
#include "net/pagelo/pageloLock.h"
#include "net/pagelo/pageloMeter.h"
#include "net/pagelo/pageloReply.h"
#include "net/pagelo/pageloRequest.h"
#include "net/sockets/socketUtil.h"
#include "runtime/text/base64.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr int defaultRequestDeadline = 30;
constexpr int pacedWaitMs = 10;

// Gives each connection one turn. The state checks stand in the order a request passes through
// them, so one turn can go from the last header line to the first body bytes without another wait.
void visitConnections(pageloServer* s, std::time_t now)
{
    pageloLock guard(s);
    pageloConnection* c = s->connections;
    while (c != nullptr && s->stop.load() == 0)
    {
        // Taken now because the connection may be removed, and its memory gone, before the turn
        // ends.
        pageloConnection* next = c->next;
        // The mark lasts for a single visit: it is cleared here and set again by waitForSockets if
        // the socket still cannot take data. The deadline is checked even for a blocked
        // connection, or a client that reads nothing would keep its place.
        const bool blocked = c->sendBlocked != 0;
        c->sendBlocked = 0;
        if (pageloPastDeadline(s, c, now))
        {
            c->state = pageloClose;
        }
        else if (blocked)
        {
            // A send now could slip a few bytes into a full socket buffer
            // and count as progress for a client that reads nothing.
            c = next;
            continue;
        }
        if (c->socket != 0 || c->state == pageloClose)
        {
            if (c->state == pageloRead)
            {
                // Set at the first visit and not moved by the bytes that arrive, so the time runs
                // over the whole request and a peer cannot stretch it by sending slowly.
                if (c->lastActivity == 0)
                {
                    c->lastActivity = now;
                }
                pageloReadRequest(s, c);
            }
            if (c->state == pageloDispatch)
            {
                pageloDispatchRequest(s, c);
                c->lastActivity = now;
            }
            if (c->state == pageloSendHeaderState && pageloSendHeaders(c) > 0)
            {
                c->lastActivity = now;
            }
            if (c->state == pageloSendBodyState && pageloSendBody(c) > 0)
            {
                c->lastActivity = now;
            }
            if (c->state == pageloSendFileState)
            {
                if (c->file != nullptr)
                {
                    if (pageloSendFile(c) > 0)
                    {
                        c->lastActivity = now;
                    }
                }
                else
                {
                    // Without an open file there is nothing to send, so the state becomes close,
                    // which the next check handles in the same turn.
                    c->state = pageloClose;
                }
            }
            if (c->state == pageloClose)
            {
                // The file is closed first, as it is reached through the connection that the next
                // call removes.
                pageloCloseFile(c);
                pageloRemoveConnection(s, c);
                --s->openConnections;
            }
        }
        c = next;
    }
}

// A paced body whose credit is used up waits for the meter, not for the
// socket.
bool waitsForCredit(const pageloConnection* c)
{
    return c->state == pageloSendBodyState && c->handler != nullptr && c->handler->maxRate != 0 &&
           c->sendCredit <= c->bodyPosition;
}

// Waits until the listening socket or a connection's socket can move, the
// server is told to stop, a paced body may have new credit, or the nearest
// deadline passes.
void waitForSockets(pageloServer* s)
{
    std::vector<pollfd> wanted;
    // The wake descriptor has to stay at index 0, where its event is looked up after the wait.
    wanted.push_back({s->wakeFd, POLLIN, 0});
    wanted.push_back({s->listening, POLLIN, 0});
    // The connections waiting to write, beside their places in `wanted`;
    // only this thread adds or removes connections, so they outlive the wait.
    std::vector<std::pair<pageloConnection*, std::size_t>> writers;
    // With no connections the wait has no limit and ends through the wake descriptor or a new
    // client. Any connection brings it down to 1000 ms at most, and one waiting for credit to 10
    // ms.
    int timeoutMs = -1;
    {
        pageloLock guard(s);
        for (pageloConnection* c = s->connections; c != nullptr; c = c->next)
        {
            // Deadlines are whole seconds: look again within one.
            timeoutMs = timeoutMs < 0 || timeoutMs > 1000 ? 1000 : timeoutMs;
            if (c->socket == 0)
            {
                continue;
            }
            if (c->state == pageloRead)
            {
                wanted.push_back({c->socket, POLLIN, 0});
            }
            else if (waitsForCredit(c))
            {
                timeoutMs = pacedWaitMs;
            }
            else if (c->state == pageloSendHeaderState || c->state == pageloSendBodyState ||
                     c->state == pageloSendFileState)
            {
                writers.emplace_back(c, wanted.size());
                wanted.push_back({c->socket, POLLOUT, 0});
            }
            else
            {
                // The remaining states, such as close, wait for no socket, so the loop should come
                // round at once.
                timeoutMs = 0;
            }
        }
    }
    const int ready = ::poll(wanted.data(), static_cast<nfds_t>(wanted.size()), timeoutMs);
    // The counter is read to reset it; left standing, it would make every later poll return
    // immediately.
    if (ready > 0 && (wanted[0].revents & POLLIN) != 0)
    {
        eventfd_t ignored = 0;
        static_cast<void>(eventfd_read(s->wakeFd, &ignored));
    }
    pageloLock guard(s);
    for (const auto& [c, at] : writers)
    {
        // If poll itself failed its events say nothing, so no connection is marked and each gets
        // its try. Errors and hang-ups count as ready, so that the next send can run into them and
        // end the connection.
        c->sendBlocked = ready >= 0 && (wanted[at].revents & (POLLOUT | POLLERR | POLLHUP)) == 0 ? 1 : 0;
    }
}

void wakeServeLoop(pageloServer* s)
{
    static_cast<void>(eventfd_write(s->wakeFd, 1));
}

// Body of the serve thread. The listening socket is made non-blocking so that accepting cannot
// hold up the connections already there. On stop it closes that socket, then drops connections and
// handlers under the mutex.
void* pageloServerLoop(void* argument)
{
    auto* s = static_cast<pageloServer*>(argument);
    setNonBlocking(s->listening, 1);
    while (s->stop.load() == 0)
    {
        const std::time_t now = std::time(nullptr);
        pageloAcceptOne(s, now);
        visitConnections(s, now);
        // Looked at again because stop may have been set during the visits, and then there is no
        // reason to go to sleep.
        if (s->stop.load() == 0)
        {
            waitForSockets(s);
        }
    }
    closeSocket(s->listening);
    s->listening = -1;
    {
        pageloLock guard(s);
        while (s->connections != nullptr)
        {
            // Removal changes the head of the list, which is why the loop keeps taking the first
            // connection until none is left.
            pageloCloseFile(s->connections);
            pageloRemoveConnection(s, s->connections);
        }
        s->openConnections = 0;
        pageloFreeHandlers(s);
    }
    // Stored last, after connections and handlers are gone.
    s->loopFinished.store(1);
    return nullptr;
}

// Undoes the allocation in pageloCreate: the object was built with placement new in calloc memory,
// so its destructor is called by hand and free follows. The threads must have ended and the mutex
// been destroyed. It also copes with a half-built server, whose unset pointers are null.
void freeServer(pageloServer* s)
{
    if (s->wakeFd >= 0)
    {
        ::close(s->wakeFd);
    }
    delete[] s->statusTable;
    std::free(s->defaultHandler);
    s->~pageloServer();
    std::free(s);
}
} // namespace

// The caller provides the room for out: four characters for every three begun, and the ending
// zero. The longest pair pageloCreate passes, 254 characters, needs 341 bytes.
void pageloBase64(const char* text, char* out)
{
    std::string encoded;
    base64Encode(text, std::strlen(text), encoded);
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
}

// Builds a running server or returns null with everything undone. Each failure below frees what
// exists by then, so a new step needs its own undoing in every later failure branch.
pageloServer* pageloCreate(std::uint16_t port, int maxConnections, const char* user, const char* password,
                           int replyBufferSize)
{
    const bool bothGiven = user != nullptr && password != nullptr;
    // 253 characters, the colon and the ending zero fill the 255 bytes of pair exactly.
    if (bothGiven && std::strlen(user) + std::strlen(password) > 253)
    {
        return nullptr;
    }
    void* memory = std::calloc(1, sizeof(pageloServer));
    if (memory == nullptr)
    {
        return nullptr;
    }
    auto* s = new (memory) pageloServer();
    s->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wakeFd < 0)
    {
        freeServer(s);
        return nullptr;
    }
    s->requestDeadline = defaultRequestDeadline;
    s->port = port;
    s->maxConnections = maxConnections;
    // With 32 places an address may hold 8; with 3 the division gives 0 and max raises it to 1.
    s->maxConnectionsPerAddress = std::max(1, maxConnections / 4);
    s->replyBufferSize = replyBufferSize;
    s->meterTicks = 3;
    s->statusTable = pageloNewStatusTable(&s->statusCount);
    // Keeps pointers to the two entries that dispatch counts most directly, so it need not search
    // the table for each reply.
    for (int i = 0; i < s->statusCount; ++i)
    {
        if (s->statusTable[i].code == 200)
        {
            s->status200 = &s->statusTable[i];
        }
        if (s->statusTable[i].code == 206)
        {
            s->status206 = &s->statusTable[i];
        }
    }
    // An empty name or password leaves authentication off. The pair is kept encoded, ready to be
    // compared with what a client sends.
    if (bothGiven && user[0] != '\0' && password[0] != '\0')
    {
        char pair[255];
        std::snprintf(pair, sizeof pair, "%s:%s", user, password);
        pageloBase64(pair, s->credentials);
        s->authRequired = 1;
    }
    int fd = openListenSocket(port, 16);
    while (fd == 0)
    {
        fd = openListenSocket(port, 16);
    }
    if (fd < 0)
    {
        freeServer(s);
        return nullptr;
    }
    s->listening = fd;
    // Must come before the threads start, since the serve thread locks it in its first round.
    pthread_mutex_init(&s->mutex, nullptr);
    if (pthread_create(&s->serveThread, nullptr, pageloServerLoop, s) != 0)
    {
        closeSocket(fd);
        pthread_mutex_destroy(&s->mutex);
        freeServer(s);
        return nullptr;
    }
    static_cast<void>(pthread_setname_np(s->serveThread, "title page"));
    if (pthread_create(&s->meterThread, nullptr, pageloMeterThread, s) != 0)
    {
        // The serve loop is running: stop it the ordinary way, without the
        // meter that never started.
        s->stop.store(1);
        wakeServeLoop(s);
        pthread_join(s->serveThread, nullptr);
        pthread_mutex_destroy(&s->mutex);
        freeServer(s);
        return nullptr;
    }
    static_cast<void>(pthread_setname_np(s->meterThread, "title meter"));
    return s;
}

// Returns -1 for null and 1 once all is freed. It waits for both threads, so it must not be called
// from either of them, and the pointer is dead afterwards.
int pageloDestroy(pageloServer* s)
{
    if (s == nullptr)
    {
        return -1;
    }
    // Set before the wake: the other way round the loop could use up the wake, still see 0 and go
    // back to sleep.
    s->stop.store(1);
    wakeServeLoop(s);
    pthread_join(s->serveThread, nullptr);
    pthread_join(s->meterThread, nullptr);
    pthread_mutex_destroy(&s->mutex);
    freeServer(s);
    return 1;
}

int pageloSetMaxRate(pageloServer* s, std::uint32_t rate)
{
    if (s == nullptr)
    {
        return -1;
    }
    s->handlerRateCap = rate;
    return 1;
}

// Changes the total alone; dispatch admits requests against remainingBandwidth, which is left as
// it is here.
int pageloSetBandwidth(pageloServer* s, std::int32_t bitsPerSecond)
{
    if (s == nullptr)
    {
        return -1;
    }
    pageloLock guard(s);
    s->bandwidth = bitsPerSecond;
    return 1;
}

int pageloSetMeterRate(pageloServer* s, int ticksPerSecond)
{
    if (s == nullptr || ticksPerSecond <= 0)
    {
        return -1;
    }
    // Atomic, so it is stored without the mutex.
    s->meterTicks = ticksPerSecond;
    return 1;
}

void pageloSetRefusalLog(pageloServer* s, logFloodGuard* log, const std::string& tag, const std::string& notHttpHint)
{
    if (s == nullptr)
    {
        return;
    }
    // The three are changed under one lock, so a refusal being logged cannot combine a new log
    // with an old tag. A null log switches the logging off.
    pageloLock guard(s);
    s->refusalLog = log;
    s->refusalTag = tag;
    s->notHttpHint = notHttpHint;
}

int pageloSetRequestDeadline(pageloServer* s, int seconds)
{
    if (s == nullptr || seconds <= 0)
    {
        return -1;
    }
    pageloLock guard(s);
    s->requestDeadline = seconds;
    return 1;
}

// Gives out the server's own table, not a copy: it must not be freed, is gone after pageloDestroy,
// and its counts go on changing while the server runs. For a null server count is not written.
pageloStatus* pageloGetStatusTable(pageloServer* s, int* count)
{
    if (s == nullptr)
    {
        return nullptr;
    }
    *count = s->statusCount;
    return s->statusTable;
}
