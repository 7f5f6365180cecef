/*
 * Carries a reply from its first header byte to the point where the connection can be closed.
 * pageloSendStatus and pageloSendProbeReply only point the connection at fixed text and set its
 * state; the send functions then move it on, at most one send call per visit, keeping their
 * position in the connection so that a partial send resumes where it stopped. Headers hand over to
 * whatever stateAfterHeaders names, so that field must be set before they are sent. Body and file
 * sending end in pageloClose, and unlinking the connection is left to the caller.
 */
#include "net/pagelo/pageloReply.h"

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloHandler.h"
#include "net/pagelo/pageloServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace
{
const pageloStatus statusTexts[] = {
    {200, nullptr, nullptr, 0},
    {206, nullptr, nullptr, 0},
    {304, "HTTP/1.0 304 Not Modified\r\n\r\n",
     "<HTML><HEAD><title>Resource Not Modified</title></HEAD><BODY>Resource Not Modified (Pagelo)</BODY></HTML>",
     0},
    {400, "HTTP/1.0 400 Bad Request\r\n\r\n",
     "<HTML><HEAD><title>Bad Request</title></HEAD><BODY>Bad Request</BODY></HTML>", 0},
    {401,
     "HTTP/1.0 401 Unauthorized\r\nServer: Pagelo\r\nWWW-authenticate: basic realm=\"Pagelo\"\r\nContent-type: "
     "text/html\r\n\r\n",
     "<HTML><HEAD><title>Unauthorized</title></HEAD><BODY>Unauthorized</BODY></HTML>", 0},
    {404,
     "HTTP/1.0 404 Not Found: Pagelo\r\nWWW-authenticate: basic realm=\"Pagelo\"\r\nContent-type: "
     "text/html\r\n\r\n",
     "<HTML><HEAD><title>Request Not Found</title></HEAD><BODY>Request Not Found</BODY></HTML>", 0},
    {412, "HTTP/1.0 412 Precondition Failed\r\n\r\n",
     "<HTML><HEAD><title>Request Precondition Failed</title></HEAD><BODY>Request Precondtion Failed "
     "(Pagelo)</BODY></HTML>",
     0},
    {416, "HTTP/1.0 416 Requested Range Not Satisfiable\r\n\r\n",
     "<HTML><HEAD><title>Not Satisfiable</title></HEAD><BODY>Request Range Not Satisfiable (Pagelo)</BODY></HTML>",
     0},
    {503, "HTTP/1.0 503 Service Unavailable\r\n\r\n",
     "<HTML><HEAD><title>Requested Service Unavailable</title></HEAD><BODY>Service Unavailable "
     "(Pagelo)</BODY></HTML>",
     0},
};
constexpr int statusEntries = sizeof statusTexts / sizeof statusTexts[0];

bool wouldBlock()
{
    // An interrupted call counts as one to retry on a later visit. errno must still be that of the
    // failed send.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
} // namespace

pageloStatus* pageloNewStatusTable(int* count)
{
    // The counts belong to this array alone; the texts are shared literals, so delete[] releases
    // just the entries.
    auto* table = new pageloStatus[statusEntries];
    for (int i = 0; i < statusEntries; ++i)
    {
        table[i] = statusTexts[i];
    }
    *count = statusEntries;
    return table;
}

int pageloSendStatus(pageloServer* s, pageloConnection* c, int code)
{
    for (int i = 0; i < s->statusCount; ++i)
    {
        pageloStatus& entry = s->statusTable[i];
        if (entry.code != code)
        {
            continue;
        }
        // Freed before c->body is overwritten, and the flag is cleared so that
        // pageloRemoveConnection does not free a literal.
        if (c->bodyOwned != 0)
        {
            std::free(const_cast<char*>(c->body));
            c->bodyOwned = 0;
        }
        // The 200 and 206 entries hold null, which strlen cannot take.
        c->headers = entry.header != nullptr ? entry.header : "";
        c->headerLength = static_cast<std::uint32_t>(std::strlen(c->headers));
        c->headerPosition = 0;
        c->body = entry.body != nullptr ? entry.body : "";
        c->bodyLength = static_cast<std::uint32_t>(std::strlen(c->body));
        c->bodyPosition = 0;
        c->bodyStart = 0;
        // Without a handler, pageloSendBody neither paces the canned text nor counts it as a
        // completed page.
        c->handler = nullptr;
        c->state = pageloSendHeaderState;
        c->stateAfterHeaders = (c->flags & pageloHead) != 0 ? pageloClose : pageloSendBodyState;
        ++entry.count;
        return 1;
    }
    return -1;
}

int pageloSendProbeReply(pageloConnection* c)
{
    // No Allow header: libshout would take a POST in it as leave to send
    // its title updates as POST bodies, which the title page never reads.
    static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    c->headers = reply;
    // The terminating zero is not part of the reply.
    c->headerLength = sizeof reply - 1;
    c->headerPosition = 0;
    c->body = "";
    c->bodyLength = 0;
    c->bodyPosition = 0;
    c->bodyStart = 0;
    c->handler = nullptr;
    c->state = pageloSendHeaderState;
    c->stateAfterHeaders = pageloClose;
    return 1;
}

int pageloSendHeaders(pageloConnection* c)
{
    if (c->headerPosition < c->headerLength)
    {
        // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE that would by
        // default end the process.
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
        // With 300 bytes of headers and 200 taken, this answers 200 and the next visit starts at
        // byte 200.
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
    // Positions count from the start of c->body, so a part of 100 bytes beginning at 100 ends at
    // 200.
    const std::uint32_t end = c->bodyStart + c->bodyLength;
    // A paced body stops at the meter's credit; once that is used up, nothing is sent and the
    // answer is 0 until a tick adds more.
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
    // bodyPosition and bodyLength describe the current chunk, not the file: 10000 bytes go as
    // chunks of 4096, 4096 and 1808.
    if (c->bodyLength == 0 || c->bodyPosition >= c->bodyLength)
    {
        // The read that filled the last chunk may already have set the end-of-file mark, so it is
        // looked at only after that chunk has gone.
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
        // The header buffer doubles as the file chunk, so the headers must be fully sent before
        // this state begins.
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
        // bodyPosition restarts with each chunk, so the running total is kept here.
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

