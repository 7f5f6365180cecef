#pragma once

#include "net/http/httpRequestData.h"

#include <cstddef>
#include <string>

// Bounds on what one request may bring from the network, applied before
// anybody is authenticated. Every byte that is not body content (request
// line, headers, chunk-size lines, trailers) counts against maxHeaderBytes,
// every header and trailer line against maxHeaderCount.
struct httpRequestLimits
{
    std::size_t maxHeaderBytes = 16384;
    std::size_t maxHeaderCount = 100;
    std::size_t maxBodyBytes = 1048576;
};

// Reads one HTTP request out of the bytes a connection has received, without
// touching a socket: the connection appends what it receives and advances
// the parser, whose stages match the connection's reading states.
// Threading: one thread at a time.
class httpRequestParser
{
public:
    enum class stage
    {
        requestLine,
        headerLine,
        body,
        beginChunkedBody,
        chunkSize,
        chunkContent,
        chunkTrailers,
        complete,
        // The body would pass maxBodyBytes; the request is to be refused.
        tooLarge,
    };

    explicit httpRequestParser(const httpRequestLimits& limits) : m_limits(limits) {}

    // A new request: the bytes received so far are dropped.
    void restart();
    void append(const char* bytes, std::size_t length);
    void setPeerClosed() { m_peerClosed = true; }
    bool peerClosed() const { return m_peerClosed; }

    stage current() const { return m_stage; }
    // Bytes of the current request parsed so far.
    std::size_t parseOffset() const { return m_offset; }

    // Works through the current stage with the bytes received. True when it
    // reached another stage, false when it needs more bytes (or has ended).
    // A request that cannot be served throws std::runtime_error.
    bool advance(httpRequestData& request);

private:
    bool findLine(std::size_t& lineEnd);
    void takeLine(std::size_t lineEnd);
    void parseRequestLine(httpRequestData& request, std::size_t lineEnd);
    void parseHeaderLine(httpRequestData& request, std::size_t lineEnd);
    void endOfHeaders(httpRequestData& request);
    void parseChunkSize(httpRequestData& request, std::size_t lineEnd);
    bool readLines(httpRequestData& request, bool trailers);
    bool readBody(httpRequestData& request);
    bool readChunkContent(httpRequestData& request);
    void moveTo(stage next, httpRequestData& request);

    const httpRequestLimits m_limits;
    std::string m_buffer;
    std::size_t m_offset = 0;
    // Where the search for the end of the current line goes on.
    std::size_t m_searchFrom = 0;
    std::size_t m_headerBytes = 0;
    std::size_t m_headerCount = 0;
    bool m_peerClosed = false;
    stage m_stage = stage::requestLine;
};
