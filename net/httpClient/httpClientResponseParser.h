#pragma once

#include "net/httpClient/httpClient_Request.h"

#include <cstddef>
#include <string>

// Reads one HTTP/1.1 response from the bytes received so far into a result
// entry: the status line, the header lines, a body by Content-Length, until
// the peer closes, or chunked, then the trailers. Free of sockets, so the
// client connection feeds it and a fuzzer can too. Failures throw
// std::runtime_error with the client's texts.
class httpClientResponseParser
{
public:
    enum class phase
    {
        statusLine,
        headers,
        body,
        chunkedBody,
        trailers,
        complete
    };
    // Bounds against a server that never stops: the whole response, and one
    // chunk.
    static constexpr std::size_t largestResponse = 64u * 1024 * 1024;
    static constexpr unsigned long largestChunk = 16ul * 1024 * 1024;

    // Starts a response anew into `response` (its headers and body cleared).
    void start(const refPtr<httpClient_RequestResponseEntry>& response);
    // Throws "Response too large" past the bound.
    void append(const char* bytes, std::size_t length);
    // Parses what it can; `ended` says the peer has closed (or failed).
    // Answers the phase reached.
    phase advance(bool ended);

    phase current() const { return m_phase; }
    // The body was read until the peer closed: the socket is used up.
    bool readUntilClose() const { return m_untilClose; }

private:
    // The next line from the parse position, without its CRLF; false when
    // no whole line has come yet.
    bool nextLine(std::string& line);
    void statusLine(const std::string& line);
    void headerLine(const std::string& line);
    void chooseBody();
    bool bodyStep(bool ended);
    bool chunkedStep(bool ended);

    refPtr<httpClient_RequestResponseEntry> m_response;
    std::string m_buffer;
    std::size_t m_position = 0;
    phase m_phase = phase::statusLine;
    bool m_lengthKnown = false;
    bool m_inChunk = false;
    unsigned long m_length = 0;
    bool m_untilClose = false;
};

// The value of the first header whose name equals `name` in any letter case;
// false when there is none.
bool findHeaderNoCase(const std::map<std::string, std::string>& headers, const std::string& name,
                      std::string& value);
