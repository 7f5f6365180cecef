/*
 * Parses one HTTP request step by step from bytes that arrive in any portions. append adds bytes;
 * advance works on the current stage and returns true when it moved on and can be called again,
 * false when it needs more bytes or has reached a final stage. The route is request line, headers,
 * then either a body of declared length or chunks and trailers. m_offset marks the first unread
 * byte, m_searchFrom the place where the search for a line end resumes. Malformed input throws,
 * and restart prepares for another request.
 */
#include "net/http/httpRequestParser.h"

#include "runtime/text/stringUtil.h"
#include "runtime/text/urlUtil.h"

#include <cstdlib>
#include <stdexcept>

namespace
{

const char* const badlyFormed = "Badly formed http request";

} // namespace

// Unread bytes are dropped with the buffer. The request is not touched here; the stages clear its
// fields as they reach them.
void httpRequestParser::restart()
{
    m_buffer.clear();
    m_offset = 0;
    m_searchFrom = 0;
    m_headerBytes = 0;
    m_headerCount = 0;
    m_stage = stage::requestLine;
}

void httpRequestParser::append(const char* bytes, std::size_t length)
{
    // The steps below move m_offset and leave the bytes they have read in the buffer, so positions
    // stay valid across appends.
    m_buffer.append(bytes, length);
}

bool httpRequestParser::advance(httpRequestData& request)
{
    switch (m_stage)
    {
    case stage::requestLine:
    {
        std::size_t lineEnd = 0;
        if (!findLine(lineEnd))
        {
            return false;
        }
        parseRequestLine(request, lineEnd);
        moveTo(stage::headerLine, request);
        return true;
    }
    case stage::headerLine:
        return readLines(request, false);
    case stage::body:
        return readBody(request);
    // Needs no input: entering this stage has already emptied the content that the chunks are
    // appended to.
    case stage::beginChunkedBody:
        moveTo(stage::chunkSize, request);
        return true;
    case stage::chunkSize:
    {
        std::size_t lineEnd = 0;
        if (!findLine(lineEnd))
        {
            return false;
        }
        parseChunkSize(request, lineEnd);
        return true;
    }
    case stage::chunkContent:
        return readChunkContent(request);
    case stage::chunkTrailers:
        return readLines(request, true);
    case stage::complete:
    // Both stages are final; restart is the way out of them.
    case stage::tooLarge:
        break;
    }
    return false;
}

// Entering a stage also prepares the request for it. chunkSize must not clear the content, because
// it is entered again after every chunk.
void httpRequestParser::moveTo(stage next, httpRequestData& request)
{
    m_stage = next;
    switch (next)
    {
    case stage::headerLine:
        request.headers.clear();
        break;
    case stage::beginChunkedBody:
        request.content.clear();
        break;
    case stage::chunkSize:
        request.expectedLength = 0;
        break;
    default:
        break;
    }
}

bool httpRequestParser::findLine(std::size_t& lineEnd)
{
    const std::size_t found = m_buffer.find("\r\n", m_searchFrom > m_offset ? m_searchFrom : m_offset);
    if (found == std::string::npos)
    {
        // The unfinished line counts too, so an endless line is stopped without waiting for its
        // end: with a limit of 100, 90 bytes counted and 11 pending throw.
        if (m_headerBytes + (m_buffer.size() - m_offset) > m_limits.maxHeaderBytes)
        {
            throw std::runtime_error(std::string(badlyFormed) + ". Header too large");
        }
        // Tested only when no line end is found, so lines received before the close are still
        // parsed.
        if (m_peerClosed)
        {
            throw std::runtime_error("Premature end of stream");
        }
        // The next search starts at the last byte, which may be a lone "\r".
        m_searchFrom = m_buffer.empty() ? 0 : m_buffer.size() - 1;
        return false;
    }
    // The two end bytes count as well: a line from offset 0 with its end at 14 adds 16. Every
    // successful call adds its line, so the caller has to take the line before searching again.
    // Chunk size lines and trailers go into the same sum.
    m_headerBytes += found + 2 - m_offset;
    if (m_headerBytes > m_limits.maxHeaderBytes)
    {
        throw std::runtime_error(std::string(badlyFormed) + ". Header too large");
    }
    lineEnd = found;
    return true;
}

void httpRequestParser::takeLine(std::size_t lineEnd)
{
    m_offset = lineEnd + 2;
    m_searchFrom = m_offset;
}

void httpRequestParser::parseRequestLine(httpRequestData& request, std::size_t lineEnd)
{
    const std::size_t firstSpace = m_buffer.find(' ', m_offset);
    // The search runs over the whole buffer, so a space beyond lineEnd belongs to later data and
    // means this line lacks one.
    if (firstSpace == std::string::npos || firstSpace >= lineEnd)
    {
        throw std::runtime_error(badlyFormed);
    }
    const std::size_t secondSpace = m_buffer.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos || secondSpace >= lineEnd)
    {
        throw std::runtime_error(badlyFormed);
    }
    request.method = m_buffer.substr(m_offset, firstSpace - m_offset);
    request.requestURI = m_buffer.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.version = m_buffer.substr(secondSpace + 1, lineEnd - secondSpace - 1);
    takeLine(lineEnd);

    const std::string& uri = request.requestURI;
    if (uri.empty())
    {
        throw std::runtime_error(std::string(badlyFormed) + ". Request URI empty");
    }
    if (uri[0] == '/')
    {
        request.path = uri;
    }
    else
    {
        const std::size_t scheme = uri.find("://");
        if (scheme == std::string::npos)
        {
            throw std::runtime_error(std::string(badlyFormed) + ". Absolute URI missing protocol specifier.");
        }
        if (scheme + 3 >= uri.size())
        {
            throw std::runtime_error(std::string(badlyFormed) + ". URI has no host after protocol specifier");
        }
        const std::size_t slash = uri.find('/', scheme + 3);
        if (slash == std::string::npos)
        {
            throw std::runtime_error(std::string(badlyFormed) + ". There is no path.");
        }
        request.path = uri.substr(slash);
    }

    // Parsing is skipped when there is no query, so pairs from an earlier request have to go here.
    request.queryParameterList.clear();
    request.queryParameters.clear();
    const std::size_t question = request.path.find('?');
    if (question != std::string::npos)
    {
        // Copied before the erase below cuts the query off the path.
        const std::string query = request.path.substr(question + 1);
        if (!query.empty())
        {
            urlUtil::parseQueryString(query, request.queryParameterList);
        }
        request.path.erase(question);
    }
    for (const urlUtil::queryParameter& p : request.queryParameterList)
    {
        request.queryParameters[p.first] = p.second;
    }
}

void httpRequestParser::parseHeaderLine(httpRequestData& request, std::size_t lineEnd)
{
    const std::size_t colon = m_buffer.find(':', m_offset);
    if (colon == std::string::npos || colon >= lineEnd)
    {
        throw std::runtime_error(badlyFormed);
    }
    // Trailers pass through here too and share the count with the headers.
    if (++m_headerCount > m_limits.maxHeaderCount)
    {
        throw std::runtime_error(std::string(badlyFormed) + ". Too many headers");
    }
    // Lower case lets the checks here and in endOfHeaders find a header however it was spelled.
    const std::string name = toLower(stripWhitespace(m_buffer.substr(m_offset, colon - m_offset)));
    // Two lengths (or two hosts) leave it to each reader which one counts:
    // this server and a proxy in front of it could then see different
    // requests in the same bytes.
    if ((name == "content-length" || name == "host") && request.headers.count(name) != 0)
    {
        throw std::runtime_error(std::string(badlyFormed) + ". Repeated " + name + " header");
    }
    request.headers[name] = stripWhitespace(m_buffer.substr(colon + 1, lineEnd - colon - 1));
    takeLine(lineEnd);
}

// Takes every complete line there is. When it returns false, the lines parsed so far stay
// consumed, and the next call goes on after them.
bool httpRequestParser::readLines(httpRequestData& request, bool trailers)
{
    std::size_t lineEnd = 0;
    while (findLine(lineEnd))
    {
        // A line end right at the offset is the empty line that closes the block.
        if (lineEnd != m_offset)
        {
            parseHeaderLine(request, lineEnd);
            continue;
        }
        takeLine(lineEnd);
        if (trailers)
        {
            moveTo(stage::complete, request);
        }
        else
        {
            endOfHeaders(request);
        }
        return true;
    }
    return false;
}

void httpRequestParser::endOfHeaders(httpRequestData& request)
{
    const auto encoding = request.headers.find("transfer-encoding");
    // "identity" means no encoding, so such a request goes on to the declared length.
    if (encoding != request.headers.end() && toLower(encoding->second) != "identity")
    {
        if (toLower(encoding->second) != "chunked")
        {
            throw std::runtime_error("Unsupported transfer encoding (" + encoding->second + ")");
        }
        moveTo(stage::beginChunkedBody, request);
        return;
    }
    request.content.clear();
    // Stays 0 without a content-length header, so readBody then waits for nothing.
    request.expectedLength = 0;
    const auto length = request.headers.find("content-length");
    if (length != request.headers.end())
    {
        // atoi's reading, saturating instead of overflowing; a negative
        // length reads as a huge unsigned one.
        const long long declared = std::strtoll(length->second.c_str(), nullptr, 10);
        if (declared < 0 || static_cast<unsigned long long>(declared) > m_limits.maxBodyBytes)
        {
            // Too large a body is a stage, not an exception, and is known before any of it is
            // read.
            moveTo(stage::tooLarge, request);
            return;
        }
        request.expectedLength = static_cast<int>(declared);
    }
    moveTo(stage::body, request);
}

bool httpRequestParser::readBody(httpRequestData& request)
{
    const std::size_t available = m_buffer.size() - m_offset;
    if (static_cast<unsigned>(request.expectedLength) > available)
    {
        // Tested only when bytes are lacking, so a body that arrived in full before the close
        // still completes.
        if (m_peerClosed)
        {
            throw std::runtime_error("Premature socket close");
        }
        return false;
    }
    // Everything received after the headers, even past the declared length.
    request.content.assign(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset), m_buffer.end());
    m_offset = m_buffer.size();
    m_searchFrom = m_offset;
    moveTo(stage::complete, request);
    return true;
}

void httpRequestParser::parseChunkSize(httpRequestData& request, std::size_t lineEnd)
{
    std::size_t sizeEnd = m_buffer.find(';', m_offset);
    // Text after ";" is ignored, but a ";" beyond lineEnd belongs to later data and must not
    // count.
    if (sizeEnd == std::string::npos || sizeEnd > lineEnd)
    {
        sizeEnd = lineEnd;
    }
    const std::string text = stripWhitespace(m_buffer.substr(m_offset, sizeEnd - m_offset));
    takeLine(lineEnd);
    // Without this test an empty size would come out as 0 and pass for the last chunk.
    if (text.empty())
    {
        throw std::runtime_error(badlyFormed);
    }
    std::size_t size = 0;
    for (char c : text)
    {
        const int digit = hexDigitValue(c);
        if (digit < 0)
        {
            throw std::runtime_error(badlyFormed);
        }
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<std::size_t>(digit);
        // Tested at each digit, so a long row of digits is refused early instead of growing until
        // it wraps.
        if (size > m_limits.maxBodyBytes)
        {
            throw std::runtime_error(badlyFormed);
        }
    }
    if (size == 0)
    {
        moveTo(stage::chunkTrailers, request);
        return;
    }
    // Here the sum of the chunks counts: with a limit of 100, 80 bytes stored and a chunk of 30
    // end as too large, though the chunk alone would fit.
    if (request.content.size() + size > m_limits.maxBodyBytes)
    {
        moveTo(stage::tooLarge, request);
        return;
    }
    request.expectedLength = static_cast<int>(size);
    moveTo(stage::chunkContent, request);
}

bool httpRequestParser::readChunkContent(httpRequestData& request)
{
    if (m_peerClosed)
    {
        throw std::runtime_error("Premature end of stream");
    }
    const auto size = static_cast<std::size_t>(request.expectedLength);
    // Waits for the whole chunk and the two bytes after it, so a chunk is never appended in parts.
    if (m_buffer.size() - m_offset < size + 2)
    {
        return false;
    }
    request.content.append(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset),
                           m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset + size));
    // A chunk of 5 at offset 40 moves the offset to 47, where the next size line starts.
    m_offset += size + 2;
    m_searchFrom = m_offset;
    moveTo(stage::chunkSize, request);
    return true;
}
