/*
 * Reads HTTP requests from non-blocking peers one line at a time and turns a complete one into a
 * reply ready to be sent. Lines gather in the connection, so a request may arrive over many calls;
 * the request line comes first, then headers, and the empty line after them moves the connection
 * to its dispatch state. Dispatch checks credentials, splits off the query, finds the handler and
 * sets the connection's body, headers, counters and next state. Nothing of a page is sent here:
 * the code that drives the connection does that from the state left behind. Refusals go through
 * pageloSendStatus, some of them logged as well.
 */
#include "net/pagelo/pageloRequest.h"

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloHandler.h"
#include "net/pagelo/pageloReply.h"
#include "net/pagelo/pageloServer.h"
#include "net/pagelo/httpDate.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/text/logSafeText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <sys/socket.h>

namespace
{
constexpr int mostHeaderLines = 24;

// The three formats take the same arguments, a type and a length, so formatHeaders can fill any of
// them. The length is a %d, which is why it is cast to int there.
const char callbackFormat[] = "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n";
const char wholeFormat[] = "HTTP/1.0 200 OK\r\ncontent-type: %s\r\ncontent-length: %d\r\n\r\n";
const char partFormat[] = "HTTP/1.0 206 Partial Content\r\ncontent-type: %s\r\ncontent-length: %d\r\n\r\n";

// A refusal the server makes by itself, so that a client given the wrong
// port (or anything else that is no request of the page) shows in the log.
// Nothing the peer sent goes into the line but the path of a page it asked
// for: a source client's first line can be its password.
void logRefusal(pageloServer* s, pageloConnection* c, const std::string& kind, const std::string& why)
{
    // A null log turns refusal logging off; the client still gets its status from the caller.
    if (s->refusalLog == nullptr)
    {
        return;
    }
    // The second text names just the kind of refusal, without path or peer, so it stays the same
    // however many different pages are asked for.
    s->refusalLog->log(makeWarningMessage(s->refusalTag + " Refused a request from " + c->peerAddress + ": " + why),
                       s->refusalTag + " Refused a request: " + kind, c->peerAddress);
}

// Returns -1 whatever pageloSendStatus returns, so pageloReadRequest can pass the result straight
// on.
int badRequest(pageloServer* s, pageloConnection* c, const std::string& kind, const std::string& why)
{
    logRefusal(s, c, kind, why);
    pageloSendStatus(s, c, 400);
    return -1;
}

// The value after a header name that starts the line, blanks skipped; null
// when the line does not start with the name.
const char* headerValue(const char* line, const char* name)
{
    // The name brings its own colon, so "Host:" matches "HOST:  radio" and yields "radio", but
    // does not match "Hostname: radio".
    const std::size_t n = std::strlen(name);
    if (strncasecmp(line, name, n) != 0)
    {
        return nullptr;
    }
    const char* v = line + n;
    while (*v == ' ' || *v == '\t')
    {
        ++v;
    }
    return v;
}

// At most 10 digits; -1 when there are none or too many. p moves past them.
long readNumber(const char*& p)
{
    // Blanks are skipped before the digits are looked for, so p has moved past them even when no
    // number follows.
    while (*p == ' ')
    {
        ++p;
    }
    const char* start = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    const long digits = p - start;
    if (digits == 0)
    {
        return -1;
    }
    // Too many digits give -2 and none give -1, so that parseRange can tell an absent bound, which
    // is allowed, from an unusable one. The check comes before atol, which has no defined result
    // for a number that does not fit.
    if (digits > 10)
    {
        return -2;
    }
    const long value = std::atol(start);
    while (*p == ' ')
    {
        ++p;
    }
    return value;
}

// Reads one byte range into rangeStart and rangeEnd. "bytes=0-499" gives 0 and 499, "bytes=500-"
// gives 500 and -1 (to the end), "bytes=-200" gives -2 and 200 (the last 200 bytes). Whatever
// precedes the equals sign is not looked at. On false neither the fields nor the flag have been
// touched.
bool parseRange(pageloConnection* c, const char* value)
{
    const char* p = std::strchr(value, '=');
    if (p == nullptr || std::strchr(p, '-') == nullptr)
    {
        return false;
    }
    ++p;
    const long first = readNumber(p);
    if (first == -2 || *p != '-')
    {
        return false;
    }
    ++p;
    const long last = readNumber(p);
    // Anything after the second number refuses the range, so a list such as "0-1,5-6" fails at its
    // comma. A lone "-" has neither bound and fails too, and the upper limit keeps the casts to
    // int below from changing the value.
    if (last == -2 || *p != '\0' || (first < 0 && last < 0) || first > 0x7FFFFFFF || last > 0x7FFFFFFF)
    {
        return false;
    }
    if (first >= 0)
    {
        c->rangeStart = static_cast<int>(first);
        c->rangeEnd = last >= 0 ? static_cast<int>(last) : -1;
    }
    else
    {
        c->rangeStart = -2;
        c->rangeEnd = static_cast<int>(last);
    }
    c->flags |= pageloRange;
    return true;
}

// The buffer is zeroed and one byte longer than the size handed to the handler, so a text that
// fills it still ends in a zero. Null when memory runs out. The caller frees it or gives it away
// through takeBody.
char* newReplyBuffer(pageloServer* s, int* length)
{
    *length = s->replyBufferSize;
    return static_cast<char*>(std::calloc(1, static_cast<std::size_t>(s->replyBufferSize) + 1));
}

// Hands a heap buffer to the connection; the caller must not free it afterwards. The positions and
// the credit start at zero because the whole buffer is the body, unlike a range in dispatchBuffer.
void takeBody(pageloConnection* c, char* body, std::uint32_t length)
{
    c->body = body;
    c->bodyOwned = 1;
    c->bodyLength = length;
    c->bodyPosition = 0;
    c->bodyStart = 0;
    c->sendCredit = 0;
    c->bodyPositionAtTick = 0;
}

// The text is written into the connection's own buffer and headers points there, so it stays valid
// as long as the connection does. A formatting error leaves a header length of zero.
void formatHeaders(pageloConnection* c, const char* format, const char* type, std::uint32_t length)
{
    const int n = std::snprintf(c->headerBuffer, sizeof c->headerBuffer, format, type, static_cast<int>(length));
    c->headers = c->headerBuffer;
    c->headerLength = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    c->headerPosition = 0;
}

// The client may ask for less than the handler's rate, never for more. With a maxRate of 128000, a
// bitrate of 64000 gives 64000, while 0 or 256000 gives 128000. A negative bitrate becomes a huge
// unsigned number and so also ends at maxRate.
std::uint32_t admittedRate(const pageloConnection* c, const pageloHandler* h)
{
    const auto asked = static_cast<std::uint32_t>(c->bitrate);
    return asked != 0 && asked < h->maxRate ? asked : h->maxRate;
}

// Serves a block of memory that belongs to the handler, whole or in part. The body is borrowed,
// not copied, so the handler's buffer has to stay in place until the connection has sent it.
int dispatchBuffer(pageloServer* s, pageloConnection* c, pageloHandler* h)
{
    const int length = h->length;
    // A lastModified of zero means the time is not known, and the condition is then ignored. A
    // page last changed exactly at the client's time counts as unchanged.
    if ((c->flags & pageloIfModified) != 0 && h->lastModified != 0 && h->lastModified <= c->ifModifiedSince)
    {
        return pageloSendStatus(s, c, 304);
    }
    if ((c->flags & pageloIfUnmodified) != 0 && h->lastModified != 0 && h->lastModified >= c->ifUnmodifiedSince)
    {
        return pageloSendStatus(s, c, 412);
    }
    // Both ends are inclusive: a buffer of 1000 bytes runs from 0 to 999. They are long so that
    // the subtraction for a suffix range can go below zero.
    long start = 0;
    long end = static_cast<long>(length) - 1;
    if ((c->flags & pageloRange) != 0)
    {
        start = c->rangeStart;
        end = c->rangeEnd;
        if (end == -1)
        {
            end = static_cast<long>(length) - 1;
        }
        else if (start == -2)
        {
            // Here end still holds the number of bytes wanted from the tail. For 200 of 1000 bytes
            // start becomes 800 and end 999; for 0 bytes start becomes 1000, which the next check
            // refuses.
            start = static_cast<long>(length) - end;
            end = static_cast<long>(length) - 1;
        }
        // A start past the last byte names nothing that exists.
        if (end < start || start >= length)
        {
            return pageloSendStatus(s, c, 416);
        }
    }
    // Brings the range inside the buffer. A suffix of 1500 bytes on a 1000 byte buffer gives a
    // start of -500, which becomes 0, and an end past the last byte is pulled back to it.
    const long first = start < 0 ? 0 : start;
    const long last = end < length - 1 ? end : static_cast<long>(length) - 1;
    c->body = h->buffer;
    c->bodyOwned = 0;
    // Positions count from the start of the buffer while bodyLength counts just the bytes to send:
    // for 200 to 299 the position is 200 and the length 100. The credit has to start at the same
    // offset, since waitsForCredit compares it with the position.
    c->bodyPosition = c->bodyStart = c->sendCredit = c->bodyPositionAtTick = static_cast<std::uint32_t>(first);
    c->bodyLength = static_cast<std::uint32_t>(last + 1 - first);
    // A range that turns out to cover the whole buffer is answered as a plain 200, so the choice
    // rests on the length and not on the range flag.
    if (static_cast<long>(c->bodyLength) == length)
    {
        formatHeaders(c, wholeFormat, h->contentType, c->bodyLength);
        ++s->status200->count;
    }
    else
    {
        formatHeaders(c, partFormat, h->contentType, c->bodyLength);
        ++s->status206->count;
    }
    c->state = pageloSendHeaderState;
    // HEAD gets the same headers, length included, and closes where the body would begin.
    c->stateAfterHeaders = (c->flags & pageloHead) != 0 ? pageloClose : pageloSendBodyState;
    return 1;
}
} // namespace

// Takes at most one line per call, byte by byte, so nothing beyond the line's end is taken off the
// socket. Returns the line's length, 0 when the empty line has completed the request, -1 when the
// peer closed or the request was refused, and -2 when recv failed or has nothing more yet. An
// unfinished line waits in c->line, with readPosition marking where the next call goes on.
int pageloReadRequest(pageloServer* s, pageloConnection* c)
{
    for (;;)
    {
        char byte = 0;
        const ssize_t n = ::recv(c->socket, &byte, 1, 0);
        if (n == 0)
        {
            c->state = pageloClose;
            return -1;
        }
        if (n < 0)
        {
            // With no data yet, or after an interrupting signal, the state stays as it is and the
            // line is continued on a later call. Other errors end the connection.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                c->state = pageloClose;
            }
            return -2;
        }
        if (byte == '\n')
        {
            break;
        }
        // Carriage returns are dropped wherever they stand, so lines ending in CRLF and in a bare
        // LF are read alike and "\r\n" counts as empty.
        if (byte == '\r')
        {
            continue;
        }
        if (c->readPosition < static_cast<int>(sizeof c->line) - 1)
        {
            c->line[c->readPosition++] = byte;
            continue;
        }
        // The 512th byte of a line is dropped, and what follows starts the
        // next line.
        break;
    }
    c->line[c->readPosition] = '\0';
    const int length = c->readPosition;
    // Reset before the line is looked at, so that the next call starts a fresh line whichever way
    // this one returns.
    c->readPosition = 0;
    if (length == 0)
    {
        // headerFlag is set once the request line has been accepted. An empty line after that ends
        // the headers; before it there is nothing to dispatch.
        if (c->headerFlag == 1)
        {
            c->state = pageloDispatch;
            return 0;
        }
        return badRequest(s, c, "empty", "400 Bad Request (an empty line where the request should start)");
    }
    const int parsed = pageloParseRequest(c);
    // The parser returns -1 just for the first line. A header it does not know gives 0 and is
    // passed over.
    if (parsed == -1)
    {
        const std::string hint = s->notHttpHint.empty() ? std::string() : " (" + s->notHttpHint + ")";
        return badRequest(s, c, "not http", "400 Bad Request (not an HTTP GET, HEAD or POST request)" + hint);
    }
    if (parsed > 0)
    {
        c->headerFlag = 1;
    }
    // The request line and unknown headers count too; the closing empty line has already returned
    // above. Counting from zero, the 24th line is still accepted and the 25th is refused, which
    // bounds how long a peer can go on sending headers.
    if (++c->headerLines > mostHeaderLines)
    {
        return badRequest(s, c, "header lines",
                          "400 Bad Request (more than " + std::to_string(mostHeaderLines) + " header lines)");
    }
    return length;
}

// Reads c->line as the request line while headerFlag is 0 and as a header afterwards. Returns 1
// for a line it used, 0 for one it ignores and -1 for a first line that is no known request.
// Values are copied out with snprintf, so overlong ones are cut, because the next line overwrites
// c->line.
int pageloParseRequest(pageloConnection* c)
{
    const char* line = c->line;
    if (c->headerFlag == 0)
    {
        const char* target = nullptr;
        if (strncasecmp(line, "GET ", 4) == 0)
        {
            target = line + 4;
        }
        else if (strncasecmp(line, "HEAD ", 5) == 0)
        {
            target = line + 5;
            c->flags |= pageloHead;
        }
        else if (strncasecmp(line, "POST ", 5) == 0)
        {
            target = line + 5;
            c->flags |= pageloPost;
        }
        else if (strncasecmp(line, "OPTIONS * ", 10) == 0 || strcasecmp(line, "OPTIONS *") == 0)
        {
            // libshout asks this (with "Upgrade: TLS/1.0") before each title
            // update of its DJ clients. Its headers are read to the end as
            // for any request: a close with bytes still unread would reset
            // the connection under the reply.
            target = "*";
            c->flags |= pageloOptionsProbe;
        }
        else
        {
            return -1;
        }
        std::snprintf(c->path, sizeof c->path, "%s", target);
        // Cuts the protocol version off: "/a?x=1 HTTP/1.0" becomes "/a?x=1". The search starts at
        // the second character, so an empty path must be kept out of it, or it would begin beyond
        // the terminating zero.
        if (c->path[0] != ' ' && c->path[0] != '\0')
        {
            if (char* blank = std::strchr(c->path + 1, ' '))
            {
                *blank = '\0';
            }
        }
        return 1;
    }
    if (const char* v = headerValue(line, "Host:"))
    {
        std::snprintf(c->host, sizeof c->host, "%s", v);
        // Drops the port, so "radio:8000" is kept as "radio".
        if (char* colon = std::strchr(c->host, ':'))
        {
            *colon = '\0';
        }
        return 1;
    }
    if (const char* v = headerValue(line, "Authorization: Basic "))
    {
        // Kept in its Base64 form; dispatch compares it with the server's pair, which is encoded
        // in the same way.
        std::snprintf(c->credentials, sizeof c->credentials, "%s", v);
        return 1;
    }
    if (const char* v = headerValue(line, "Range:"))
    {
        // A range that cannot be read sets no flag, so the request goes on as one for the whole
        // page.
        return parseRange(c, v) ? 1 : 0;
    }
    if (const char* v = headerValue(line, "If-Modified-Since:"))
    {
        c->ifModifiedSince = parseHttpDate(v);
        // Dispatch goes by the flag to know that the header was there, not by the value of the
        // date.
        c->flags |= pageloIfModified;
        return 1;
    }
    if (const char* v = headerValue(line, "If-Unmodified-Since:"))
    {
        c->ifUnmodifiedSince = parseHttpDate(v);
        c->flags |= pageloIfUnmodified;
        return 1;
    }
    return 0;
}

// Splits the query at each ampersand and copies the values of the wanted keys. Every destination
// must hold 256 bytes; longer values are cut to 255 characters. A key that is absent leaves its
// destination untouched, so callers fill it beforehand, and of a repeated key the last value
// stays. Values are copied as they stand, without percent decoding. A null query does nothing.
void pageloParseQueryString(const char* query, pageloQueryKey* keys, int count)
{
    const char* item = query;
    while (item != nullptr && *item != '\0')
    {
        for (int k = 0; k < count; ++k)
        {
            const std::size_t n = std::strlen(keys[k].key);
            // The keys include their equals sign, so this prefix test cannot take "uidx=7" for
            // "uid=".
            if (std::strncmp(item, keys[k].key, n) == 0)
            {
                // Copies the rest of the query first and then cuts it at the next ampersand: from
                // "uid=7&bitrate=64000" the copy "7&bitrate=64000" becomes "7".
                std::snprintf(keys[k].destination, 256, "%s", item + n);
                if (char* amp = std::strchr(keys[k].destination, '&'))
                {
                    *amp = '\0';
                }
                break;
            }
        }
        item = std::strchr(item, '&');
        if (item != nullptr)
        {
            ++item;
        }
    }
}

// Turns a complete request into a prepared reply. The order matters: credentials come first, so
// even the OPTIONS probe and unknown pages answer 401 without them, and bandwidth is checked
// before a handler runs or a file is opened.
int pageloDispatchRequest(pageloServer* s, pageloConnection* c)
{
    if (s->authRequired != 0 && std::strcmp(c->credentials, s->credentials) != 0)
    {
        return pageloSendStatus(s, c, 401);
    }
    if ((c->flags & pageloOptionsProbe) != 0)
    {
        return pageloSendProbeReply(c);
    }
    const char* query = nullptr;
    if (char* mark = std::strchr(c->path, '?'))
    {
        *mark = '\0';
        // The question mark has become a zero, so c->path is now the bare path that
        // pageloFindHandler needs, while query points to the rest in the same buffer.
        // "/page?bitrate=64000" gives "/page" and a bitrate of 64000. The arrays start zeroed, so
        // a missing key reads as 0.
        query = mark + 1;
        char prebuffer[256] = {};
        char authtoken[256] = {};
        char uid[256] = {};
        char bitrate[256] = {};
        char authblob[256] = {};
        pageloQueryKey keys[] = {{"prebuffertime=", prebuffer},
                                 {"authtoken=", authtoken},
                                 {"uid=", uid},
                                 {"bitrate=", bitrate},
                                 {"authblob=", authblob}};
        pageloParseQueryString(query, keys, 5);
        c->prebufferTime = std::atoi(prebuffer);
        c->bitrate = std::atoi(bitrate);
    }
    pageloHandler* h = pageloFindHandler(s, c->path);
    if (h == nullptr)
    {
        if (s->defaultHandler == nullptr)
        {
            logRefusal(s, c, "no page", "404 Not Found (no page " + logSafeText(c->path) + ")");
            return pageloSendStatus(s, c, 404);
        }
        int length = 0;
        char* reply = newReplyBuffer(s, &length);
        // length goes in as the room available and comes back as the bytes written. The null test
        // has to come first, as it keeps the handler from being called without a buffer; free
        // accepts the null afterwards.
        if (reply == nullptr ||
            s->defaultHandler->stream(query, reply, &length, s->defaultHandler->user, c) <= 0 || length < 0 ||
            length > s->replyBufferSize)
        {
            std::free(reply);
            return pageloSendStatus(s, c, 404);
        }
        takeBody(c, reply, static_cast<std::uint32_t>(length));
        // The header state is skipped, so a status line and headers reach the client only if the
        // default handler wrote them into its reply.
        c->state = pageloSendBodyState;
        return 1;
    }
    // Counted before the bandwidth check, so requests refused with 503 are included.
    ++h->requests;
    c->handler = h;
    // Done in 64 bits because one side is signed and the other unsigned: with 100000 left and a
    // rate of 128000 the result must be -28000, not a wrapped large number. A rate equal to what
    // is left is admitted.
    if (static_cast<std::int64_t>(s->remainingBandwidth) - static_cast<std::int64_t>(admittedRate(c, h)) < 0)
    {
        logRefusal(s, c, "no bandwidth", "503 Service Unavailable (no bandwidth left)");
        return pageloSendStatus(s, c, 503);
    }
    switch (h->kind)
    {
    case pageloCallbackKind:
    {
        int length = 0;
        char* reply = newReplyBuffer(s, &length);
        if (reply == nullptr || h->callback(query, reply, &length, h->user) <= 0 || length < 0 ||
            length > s->replyBufferSize)
        {
            std::free(reply);
            return pageloSendStatus(s, c, 404);
        }
        takeBody(c, reply, static_cast<std::uint32_t>(length));
        formatHeaders(c, callbackFormat, h->contentType, c->bodyLength);
        ++s->status200->count;
        c->state = pageloSendHeaderState;
        c->stateAfterHeaders = pageloSendBodyState;
        return 1;
    }
    case pageloBufferKind:
        return dispatchBuffer(s, c, h);
    case pageloFileKind:
    {
        // The open file belongs to the connection from here on; the serve loop closes it with
        // pageloCloseFile when the connection ends.
        c->file = std::fopen(h->filePath, "rb");
        if (c->file == nullptr)
        {
            return pageloSendStatus(s, c, 404);
        }
        // The size is found by seeking to the end, and the rewind is needed so that sending starts
        // at the first byte. A failed ftell is announced as length 0.
        std::fseek(c->file, 0, SEEK_END);
        const long size = std::ftell(c->file);
        std::rewind(c->file);
        formatHeaders(c, wholeFormat, h->contentType, static_cast<std::uint32_t>(size < 0 ? 0 : size));
        ++s->status200->count;
        c->bodyLength = 0;
        c->bodyPosition = 0;
        c->state = pageloSendHeaderState;
        c->stateAfterHeaders = pageloSendFileState;
        return 1;
    }
    case pageloStreamKind:
    {
        int length = 0;
        char* reply = newReplyBuffer(s, &length);
        // A stream handler gets the connection and may write its own headers into headerBuffer.
        // Emptying it first means that a handler which writes none sends none.
        c->headerBuffer[0] = '\0';
        const int result = reply == nullptr ? 0 : h->stream(query, reply, &length, h->user, c);
        if (result <= 0 || length < 0 || length > s->replyBufferSize)
        {
            std::free(reply);
            return pageloSendStatus(s, c, 404);
        }
        if (result == s->statusTable[0].code)
        {
            ++s->statusTable[0].count;
        }
        takeBody(c, reply, static_cast<std::uint32_t>(length));
        // Ends the text before strlen measures it, in case the handler filled the buffer to its
        // last byte.
        c->headerBuffer[sizeof c->headerBuffer - 1] = '\0';
        c->headers = c->headerBuffer;
        c->headerLength = static_cast<std::uint32_t>(std::strlen(c->headerBuffer));
        c->headerPosition = 0;
        c->state = pageloSendHeaderState;
        c->stateAfterHeaders = pageloSendBodyState;
        return 1;
    }
    default:
        return pageloSendStatus(s, c, 404);
    }
}
