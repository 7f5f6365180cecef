/*
 * Turns the bytes of an HTTP response, arriving in pieces of any size, into a filled response
 * entry. start binds the entry and resets the state, append collects bytes, and advance works
 * through status line, headers, body or chunks, and trailers as far as the bytes reach, returning
 * the phase where it stopped. Parsed bytes stay in the buffer and only m_position moves.
 * Malformed, oversized or cut-off input ends in an exception.
 */
#include "net/httpClient/httpClientResponseParser.h"

#include "runtime/text/stringUtil.h"

#include <stdexcept>

namespace
{
[[noreturn]] void fail(const char* text)
{
    throw std::runtime_error(text);
}

bool hexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

// The map's keys are case-sensitive, so each is lowered and compared in turn. If two differ only
// in case, the first in map order wins. On a miss the value is left as it was.
bool findHeaderNoCase(const std::map<std::string, std::string>& headers, const std::string& name,
                      std::string& value)
{
    const std::string wanted = toLower(name);
    for (const auto& [key, text] : headers)
    {
        if (toLower(key) == wanted)
        {
            value = text;
            return true;
        }
    }
    return false;
}

void httpClientResponseParser::start(const refPtr<httpClient_RequestResponseEntry>& response)
{
    m_response = response;
    m_response->headers.clear();
    m_response->body.clear();
    m_buffer.clear();
    m_position = 0;
    m_phase = phase::statusLine;
    m_lengthKnown = false;
    m_inChunk = false;
    m_length = 0;
    m_untilClose = false;
}

void httpClientResponseParser::append(const char* bytes, std::size_t length)
{
    // The buffer is not trimmed while parsing, so the limit covers the whole response, including
    // headers and chunk size lines.
    if (m_buffer.size() + length > largestResponse)
    {
        fail("Response too large");
    }
    m_buffer.append(bytes, length);
}

// Without a complete line m_position stays put, and the next call searches again from the line's
// start. An empty line returns true with empty text, which is how advance sees the end of the
// headers.
bool httpClientResponseParser::nextLine(std::string& line)
{
    const std::size_t end = m_buffer.find("\r\n", m_position);
    if (end == std::string::npos)
    {
        return false;
    }
    line = m_buffer.substr(m_position, end - m_position);
    m_position = end + 2;
    return true;
}

void httpClientResponseParser::statusLine(const std::string& line)
{
    const std::size_t first = line.find(' ');
    if (first == std::string::npos)
    {
        fail("Badly formed server response");
    }
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos)
    {
        fail("Badly formed server response");
    }
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving "HTTP/1.1", 404 and "Not
    // Found". The text may contain spaces, as only the first two split the line.
    m_response->httpVersion = line.substr(0, first);
    m_response->statusCode = std::atoi(line.substr(first + 1, second - first - 1).c_str());
    m_response->text = line.substr(second + 1);
}

void httpClientResponseParser::headerLine(const std::string& line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
    {
        fail("Badly formed server response");
    }
    // The first colon splits the line, so "Host: a:80" gives "Host" and "a:80". A repeated name
    // with the same spelling replaces the earlier value.
    m_response->headers[stripWhitespace(line.substr(0, colon))] = stripWhitespace(line.substr(colon + 1));
}

void httpClientResponseParser::chooseBody()
{
    std::string encoding;
    // Checked before Content-Length, so a chunked response ignores any length it also states.
    if (findHeaderNoCase(m_response->headers, "Transfer-Encoding", encoding) && toLower(encoding) != "identity")
    {
        if (toLower(encoding) != "chunked")
        {
            throw std::runtime_error("Unsupported transfer encoding (" + encoding + ")");
        }
        m_phase = phase::chunkedBody;
        return;
    }
    std::string length;
    m_lengthKnown = findHeaderNoCase(m_response->headers, "Content-Length", length);
    if (m_lengthKnown)
    {
        const std::string digits = stripWhitespace(length);
        // Checked before the conversion because std::stoul would accept a sign and turn "-1" into
        // a huge number.
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        {
            fail("Badly formed server response");
        }
        m_length = std::stoul(digits);
        if (m_length > largestResponse)
        {
            fail("Response too large");
        }
    }
    m_phase = phase::body;
}

bool httpClientResponseParser::bodyStep(bool ended)
{
    const std::size_t available = m_buffer.size() - m_position;
    // With a length of 5 and 3 bytes present, the call waits for more; a length of 0 completes at
    // once. Bytes past the length stay unread.
    if (m_lengthKnown && available >= m_length)
    {
        m_response->body = m_buffer.substr(m_position, m_length);
        m_position += m_length;
        return true;
    }
    if (!ended)
    {
        return false;
    }
    if (m_lengthKnown)
    {
        // A body cut short is no response.
        fail("Premature end of stream");
    }
    // With no length given, only the end of the stream marks the end of the body, so everything
    // left belongs to it.
    m_response->body = m_buffer.substr(m_position);
    m_position = m_buffer.size();
    m_untilClose = true;
    return true;
}

bool httpClientResponseParser::chunkedStep(bool ended)
{
    for (;;)
    {
        if (m_inChunk)
        {
            // A chunk is taken only when its data and the two bytes of its CRLF are there.
            // m_inChunk survives between calls, so the size line is not read twice. For
            // "5\r\nhello\r\n" seven bytes must follow the size line.
            if (m_buffer.size() - m_position < m_length + 2)
            {
                if (ended)
                {
                    fail("Premature end of stream");
                }
                return false;
            }
            m_response->body.append(m_buffer, m_position, m_length);
            m_position += m_length + 2;
            m_inChunk = false;
            continue;
        }
        std::string line;
        if (!nextLine(line))
        {
            if (ended)
            {
                fail("Premature end of stream");
            }
            return false;
        }
        // Anything after a semicolon is a chunk extension and is dropped: "1a;x=1" gives "1a",
        // which is 26. Without a semicolon the whole line is used.
        const std::string size = stripWhitespace(line.substr(0, line.find(';')));
        if (size.empty() || size.size() > 8)
        {
            fail("Badly formed chunk size");
        }
        // std::stoul would also accept a sign or an "0x" prefix, so each character is checked
        // first. Eight digits at most keep the value within 32 bits.
        for (const char c : size)
        {
            if (!hexDigit(c))
            {
                fail("Badly formed chunk size");
            }
        }
        m_length = std::stoul(size, nullptr, 16);
        if (m_length > largestChunk || m_response->body.size() + m_length > largestResponse)
        {
            fail("Response too large");
        }
        // The zero chunk ends the data only; advance then reads trailer lines up to an empty one.
        if (m_length == 0)
        {
            return true;
        }
        m_inChunk = true;
    }
}

// Keeps going until a phase lacks bytes or the response is complete. Pass ended as true once the
// stream has closed: buffered bytes are still parsed, and it fails only if a phase needs more than
// there are.
httpClientResponseParser::phase httpClientResponseParser::advance(bool ended)
{
    for (;;)
    {
        std::string line;
        switch (m_phase)
        {
        case phase::statusLine:
        case phase::headers:
        case phase::trailers:
            if (!nextLine(line))
            {
                if (ended)
                {
                    fail("Premature end of stream");
                }
                return m_phase;
            }
            if (m_phase == phase::statusLine)
            {
                statusLine(line);
                m_phase = phase::headers;
            }
            else if (!line.empty())
            {
                // Trailers come through here too and land in the same map as the headers.
                headerLine(line);
            }
            else if (m_phase == phase::headers)
            {
                // Sets the next phase itself, either body or chunkedBody.
                chooseBody();
            }
            else
            {
                m_phase = phase::complete;
            }
            break;
        case phase::body:
            if (!bodyStep(ended))
            {
                return m_phase;
            }
            m_phase = phase::complete;
            break;
        case phase::chunkedBody:
            if (!chunkedStep(ended))
            {
                return m_phase;
            }
            m_phase = phase::trailers;
            break;
        case phase::complete:
            return m_phase;
        }
    }
}
