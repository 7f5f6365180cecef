/*
 * Keeps a server's pages in a singly linked list, found by exact path, with the default page held
 * apart. The add functions go through addHandler, which refuses a duplicate or overlong path, and
 * then fill in the fields of their kind. The look-up and the list helpers take no lock themselves,
 * so they rely on a caller that holds the server mutex. Removal first detaches the connections
 * still using the page, then frees it.
 */
#include "net/pagelo/pageloHandler.h"

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloLock.h"
#include "net/pagelo/pageloServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void copyText(char* destination, std::size_t size, const char* text)
{
    // A text too long is cut to size - 1 characters and still terminated; null is stored as an
    // empty string.
    std::snprintf(destination, size, "%s", text != nullptr ? text : "");
}

pageloHandler* pageloNewHandler(pageloServer* s)
{
    // Zeroed memory leaves the counters at 0 and maxRate at 0, which pageloSendBody treats as no
    // pacing.
    auto* h = static_cast<pageloHandler*>(std::calloc(1, sizeof(pageloHandler)));
    if (h == nullptr)
    {
        return nullptr;
    }
    // Walking the links rather than the nodes lets an empty list take its first entry without a
    // special case.
    pageloHandler** tail = &s->handlers;
    while (*tail != nullptr)
    {
        tail = &(*tail)->next;
    }
    *tail = h;
    return h;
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

pageloHandler* addHandler(pageloServer* s, const char* path, int kind)
{
    // copyText would cut a longer path, leaving an entry that no longer matches what was asked
    // for: 1023 characters fit, 1024 are refused.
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

void pageloFreeHandlers(pageloServer* s)
{
    while (s->handlers != nullptr)
    {
        pageloUnlinkHandler(s, s->handlers);
    }
}

// The caller must hold the mutex for as long as it uses the result, because pageloRemoveHandler
// frees the entry.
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
    // Only the pointer is kept, so the caller's buffer must outlive the handler.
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
    // Allocating before the swap means a failure leaves the current default in place.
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
    // The meter and pageloSendBody follow c->handler, so these references must go before the entry
    // is freed. A body already under way then continues unpaced and is not counted as a
    // completion.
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

// On -1 both outputs keep their old values.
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
    // The rate is in bits per second, and a nonzero cap lowers it: a cap of 128000 turns 256000
    // into 128000, while a cap of 0 leaves it alone.
    h->maxRate = s->handlerRateCap != 0 && s->handlerRateCap < rate ? s->handlerRateCap : rate;
    h->burst = burst != 0 ? 1 : 0;
    return 1;
}

