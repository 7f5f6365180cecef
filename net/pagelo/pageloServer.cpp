#include "net/pagelo/pagelo.h"

#include "net/sockets/socketUtil.h"
#include "runtime/text/base64.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// Holds the server mutex for a scope.
class pageloLock
{
public:
    explicit pageloLock(pageloServer* s) : m_mutex(&s->mutex) { pthread_mutex_lock(m_mutex); }
    pageloLock(const pageloLock&) = delete;
    pageloLock& operator=(const pageloLock&) = delete;
    ~pageloLock() { pthread_mutex_unlock(m_mutex); }

private:
    pthread_mutex_t* m_mutex;
};

void copyText(char* destination, std::size_t size, const char* text)
{
    std::snprintf(destination, size, "%s", text != nullptr ? text : "");
}

pageloHandler* pageloNewHandler(pageloServer* s)
{
    auto* h = static_cast<pageloHandler*>(std::calloc(1, sizeof(pageloHandler)));
    if (h == nullptr)
    {
        return nullptr;
    }
    pageloHandler** tail = &s->handlers;
    while (*tail != nullptr)
    {
        tail = &(*tail)->next;
    }
    *tail = h;
    return h;
}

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

void pageloUnlinkHandler(pageloServer* s, pageloHandler* h)
{
    for (pageloHandler** p = &s->handlers; *p != nullptr; p = &(*p)->next)
    {
        if (*p == h)
        {
            *p = h->next;
            std::free(h);
            return;
        }
    }
}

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

// Unlinks and frees c; answers the connection before it (null for the first).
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

void pageloSetPeerAddress(pageloConnection* c)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&c->peerIp);
    std::snprintf(c->peerAddress, sizeof c->peerAddress, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int pageloSendHeaders(pageloConnection* c)
{
    if (c->headerPosition < c->headerLength)
    {
        const ssize_t sent =
            ::send(c->socket, c->headers + c->headerPosition, c->headerLength - c->headerPosition, MSG_NOSIGNAL);
        if (sent > 0)
        {
            c->headerPosition += static_cast<std::uint32_t>(sent);
        }
        else if (sent < 0 && !wouldBlock())
        {
            c->state = pageloClose;
            return -1;
        }
        if (c->headerPosition < c->headerLength)
        {
            return sent > 0 ? static_cast<int>(sent) : 0;
        }
    }
    c->state = c->stateAfterHeaders;
    c->headerLength = 0;
    c->headerPosition = 0;
    c->stateAfterHeaders = 0;
    return 1;
}

int pageloSendBody(pageloConnection* c)
{
    const std::uint32_t end = c->bodyStart + c->bodyLength;
    const std::uint32_t limit =
        c->handler != nullptr && c->handler->maxRate != 0 ? std::min(c->sendCredit, end) : end;
    int result = 0;
    if (c->bodyPosition < end && limit > c->bodyPosition)
    {
        const ssize_t sent = ::send(c->socket, c->body + c->bodyPosition, limit - c->bodyPosition, MSG_NOSIGNAL);
        if (sent > 0)
        {
            c->bodyPosition += static_cast<std::uint32_t>(sent);
            result = static_cast<int>(sent);
        }
        else if (sent < 0 && !wouldBlock())
        {
            c->state = pageloClose;
            return -1;
        }
    }
    if (c->bodyPosition >= end)
    {
        if (c->handler != nullptr)
        {
            ++c->handler->completions;
        }
        c->bodyPosition = 0;
        c->bodyLength = 0;
        c->bodyStart = 0;
        c->state = pageloClose;
        c->stateAfterHeaders = 0;
        return 1;
    }
    return result;
}

int pageloSendFile(pageloConnection* c)
{
    if (c->bodyLength == 0 || c->bodyPosition >= c->bodyLength)
    {
        if (c->file == nullptr || std::feof(c->file))
        {
            if (c->file != nullptr)
            {
                std::fclose(c->file);
                c->file = nullptr;
            }
            c->state = pageloClose;
            return 0;
        }
        const std::size_t n = std::fread(c->headerBuffer, 1, sizeof c->headerBuffer, c->file);
        c->bodyPosition = 0;
        c->bodyLength = static_cast<std::uint32_t>(n);
        if (n == 0)
        {
            return 0;
        }
    }
    const ssize_t sent =
        ::send(c->socket, c->headerBuffer + c->bodyPosition, c->bodyLength - c->bodyPosition, MSG_NOSIGNAL);
    if (sent > 0)
    {
        c->bodyPosition += static_cast<std::uint32_t>(sent);
        c->fileBytesSent += static_cast<std::uint32_t>(sent);
        return static_cast<int>(sent);
    }
    if (sent < 0 && wouldBlock())
    {
        return 0;
    }
    pageloCloseFile(c);
    c->state = pageloClose;
    return -1;
}

void acceptOne(pageloServer* s, std::time_t now)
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
        if (s->openConnections < s->maxConnections)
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

constexpr int defaultRequestDeadline = 30;
constexpr int pacedWaitMs = 10;

// A request not complete by the deadline, or a reply that has moved no byte
// for that long: the place goes to the next client. Reading leaves the last
// activity at the time of the accept, so for a request the limit is on the
// whole of it, however slowly its bytes trickle in.
bool pastDeadline(const pageloServer* s, const pageloConnection* c, std::time_t now)
{
    const bool waiting = c->state == pageloRead || c->state == pageloSendHeaderState ||
                         c->state == pageloSendBodyState || c->state == pageloSendFileState;
    // Whole seconds: more than the deadline, so that a request just in time
    // is never cut by a second that happens to turn.
    return waiting && c->lastActivity != 0 && now - c->lastActivity > s->requestDeadline;
}

void visitConnections(pageloServer* s, std::time_t now)
{
    pageloLock guard(s);
    pageloConnection* c = s->connections;
    while (c != nullptr && s->stop.load() == 0)
    {
        pageloConnection* next = c->next;
        const bool blocked = c->sendBlocked != 0;
        c->sendBlocked = 0;
        if (pastDeadline(s, c, now))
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
                    c->state = pageloClose;
                }
            }
            if (c->state == pageloClose)
            {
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
    wanted.push_back({s->wakeFd, POLLIN, 0});
    wanted.push_back({s->listening, POLLIN, 0});
    // The connections waiting to write, beside their places in `wanted`;
    // only this thread adds or removes connections, so they outlive the wait.
    std::vector<std::pair<pageloConnection*, std::size_t>> writers;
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
                timeoutMs = 0;
            }
        }
    }
    const int ready = ::poll(wanted.data(), static_cast<nfds_t>(wanted.size()), timeoutMs);
    if (ready > 0 && (wanted[0].revents & POLLIN) != 0)
    {
        eventfd_t ignored = 0;
        static_cast<void>(eventfd_read(s->wakeFd, &ignored));
    }
    pageloLock guard(s);
    for (const auto& [c, at] : writers)
    {
        c->sendBlocked = ready >= 0 && (wanted[at].revents & (POLLOUT | POLLERR | POLLHUP)) == 0 ? 1 : 0;
    }
}

void wakeServeLoop(pageloServer* s)
{
    static_cast<void>(eventfd_write(s->wakeFd, 1));
}

void* pageloServerLoop(void* argument)
{
    auto* s = static_cast<pageloServer*>(argument);
    setNonBlocking(s->listening, 1);
    while (s->stop.load() == 0)
    {
        const std::time_t now = std::time(nullptr);
        acceptOne(s, now);
        visitConnections(s, now);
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
            pageloCloseFile(s->connections);
            pageloRemoveConnection(s, s->connections);
        }
        s->openConnections = 0;
        while (s->handlers != nullptr)
        {
            pageloUnlinkHandler(s, s->handlers);
        }
    }
    s->loopFinished.store(1);
    return nullptr;
}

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

pageloHandler* addHandler(pageloServer* s, const char* path, int kind)
{
    if (s == nullptr || path == nullptr || std::strlen(path) >= sizeof(pageloHandler::path) ||
        pageloFindHandler(s, path) != nullptr)
    {
        return nullptr;
    }
    pageloHandler* h = pageloNewHandler(s);
    if (h != nullptr)
    {
        h->kind = kind;
        copyText(h->path, sizeof h->path, path);
    }
    return h;
}
} // namespace

void pageloBase64(const char* text, char* out)
{
    std::string encoded;
    base64Encode(text, std::strlen(text), encoded);
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
}

pageloServer* pageloCreate(std::uint16_t port, int maxConnections, const char* user, const char* password,
                           int replyBufferSize)
{
    const bool bothGiven = user != nullptr && password != nullptr;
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
    s->replyBufferSize = replyBufferSize;
    s->meterTicks = 3;
    s->statusTable = pageloNewStatusTable(&s->statusCount);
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

int pageloDestroy(pageloServer* s)
{
    if (s == nullptr)
    {
        return -1;
    }
    s->stop.store(1);
    wakeServeLoop(s);
    pthread_join(s->serveThread, nullptr);
    pthread_join(s->meterThread, nullptr);
    pthread_mutex_destroy(&s->mutex);
    freeServer(s);
    return 1;
}

pageloHandler* pageloFindHandler(pageloServer* s, const char* path)
{
    for (pageloHandler* h = s->handlers; h != nullptr; h = h->next)
    {
        if (std::strcmp(h->path, path) == 0)
        {
            return h;
        }
    }
    return nullptr;
}

int pageloAddCallbackHandler(pageloServer* s, const char* path, const char* contentType, void* user,
                             pageloCallback callback)
{
    pageloLock guard(s);
    pageloHandler* h = addHandler(s, path, pageloCallbackKind);
    if (h == nullptr)
    {
        return -1;
    }
    copyText(h->contentType, sizeof h->contentType, contentType);
    h->user = user;
    h->callback = callback;
    return 1;
}

int pageloAddBufferHandler(pageloServer* s, const char* path, const char* contentType, const char* buffer,
                           int length)
{
    pageloLock guard(s);
    pageloHandler* h = addHandler(s, path, pageloBufferKind);
    if (h == nullptr)
    {
        return -1;
    }
    copyText(h->contentType, sizeof h->contentType, contentType);
    h->buffer = buffer;
    h->length = length;
    s->bufferBytes += length;
    return 1;
}

int pageloAddFileHandler(pageloServer* s, const char* path, const char* contentType, const char* filePath)
{
    pageloLock guard(s);
    pageloHandler* h = addHandler(s, path, pageloFileKind);
    if (h == nullptr)
    {
        return -1;
    }
    copyText(h->contentType, sizeof h->contentType, contentType);
    copyText(h->filePath, sizeof h->filePath, filePath);
    return 1;
}

int pageloAddHandler4(pageloServer* s, const char* path, void* user, pageloStreamFunction stream)
{
    pageloLock guard(s);
    pageloHandler* h = addHandler(s, path, pageloStreamKind);
    if (h == nullptr)
    {
        return -1;
    }
    h->user = user;
    h->stream = stream;
    return 1;
}

int pageloSetDefaultHandler(pageloServer* s, void* user, pageloStreamFunction stream)
{
    auto* h = static_cast<pageloHandler*>(std::calloc(1, sizeof(pageloHandler)));
    if (h == nullptr)
    {
        return -1;
    }
    h->kind = pageloDefaultKind;
    h->user = user;
    h->stream = stream;
    pageloLock guard(s);
    // The earlier default is freed rather than lost.
    std::free(s->defaultHandler);
    s->defaultHandler = h;
    return 1;
}

int pageloClearDefaultHandler(pageloServer* s)
{
    pageloLock guard(s);
    std::free(s->defaultHandler);
    s->defaultHandler = nullptr;
    return 1;
}

int pageloRemoveHandler(pageloServer* s, const char* path)
{
    pageloLock guard(s);
    pageloHandler* h = pageloFindHandler(s, path);
    if (h == nullptr)
    {
        return -1;
    }
    for (pageloConnection* c = s->connections; c != nullptr; c = c->next)
    {
        if (c->handler == h)
        {
            c->handler = nullptr;
        }
    }
    if (h->kind == pageloBufferKind)
    {
        s->bufferBytes -= h->length;
    }
    pageloUnlinkHandler(s, h);
    return 1;
}

int pageloGetHandlerStats(pageloServer* s, const char* path, int* requests, int* completions)
{
    pageloLock guard(s);
    const pageloHandler* h = pageloFindHandler(s, path);
    if (h == nullptr)
    {
        return -1;
    }
    *requests = h->requests;
    *completions = h->completions;
    return 1;
}

int pageloSetLastModified(pageloServer* s, const char* path, std::time_t when)
{
    pageloLock guard(s);
    pageloHandler* h = pageloFindHandler(s, path);
    if (h == nullptr)
    {
        return -1;
    }
    h->lastModified = when;
    return 1;
}

int pageloSetHandlerRate(pageloServer* s, const char* path, std::uint32_t rate, int burst)
{
    pageloLock guard(s);
    pageloHandler* h = pageloFindHandler(s, path);
    if (h == nullptr)
    {
        return -1;
    }
    h->maxRate = s->handlerRateCap != 0 && s->handlerRateCap < rate ? s->handlerRateCap : rate;
    h->burst = burst != 0 ? 1 : 0;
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
    s->meterTicks = ticksPerSecond;
    return 1;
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

pageloStatus* pageloGetStatusTable(pageloServer* s, int* count)
{
    if (s == nullptr)
    {
        return nullptr;
    }
    *count = s->statusCount;
    return s->statusTable;
}
