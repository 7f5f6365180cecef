/*
 * Holds one request with its raw reply and hands the reply back to the server thread through two
 * signals, an event and a pipe byte. The reply text has to be finished before responseReady runs,
 * since the server may start sending it from then on.
 */
#include "net/http/httpServer_RequestEntry.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

httpServer_RequestEntry::httpServer_RequestEntry()
{
    int ends[2];
    // Non-blocking ends keep responseReady from stalling the application and let the server read
    // the byte without waiting.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        throw std::runtime_error("httpServer_RequestEntry error creating response pipe");
    }
    m_wakeRead.reset(ends[0]);
    m_wakeWrite.reset(ends[1]);
}

const std::string& httpServer_RequestEntry::getHeader(const std::string& lowerCaseName) const
{
    // Static, so the reference returned for an absent header stays valid after the call.
    static const std::string empty;
    const auto found = m_request.headers.find(lowerCaseName);
    return found == m_request.headers.end() ? empty : found->second;
}

bool httpServer_RequestEntry::hasHeader(const std::string& lowerCaseName) const
{
    return m_request.headers.count(lowerCaseName) != 0;
}

void httpServer_RequestEntry::setPeer(const std::string& address, int port)
{
    m_peerAddress = address;
    m_peerPort = port;
}

std::string httpServer_RequestEntry::responseHead(const std::string& statusLine,
                                                  const std::string& contentType, std::size_t length,
                                                  const std::string& extraHeaders)
{
    // For a 200 status line, text/html and length 5 the lines end with "Content-Length:5", then a
    // blank line.
    return statusLine + "\r\nContent-Type:" + contentType + "\r\nContent-Length:" + std::to_string(length) +
           "\r\n" + extraHeaders + "\r\n";
}

void httpServer_RequestEntry::sendOK(const void* body, std::size_t length, const std::string& contentType)
{
    m_responseText = responseHead("HTTP/1.1 200 OK", contentType, length);
    // With length 0 the body pointer is not used, so it may be null.
    if (length > 0)
    {
        m_responseText.append(static_cast<const char*>(body), length);
    }
    responseReady();
}

void httpServer_RequestEntry::sendResponse(const std::string& content, const std::string& contentType)
{
    sendOK(content.data(), content.size(), contentType);
}

void httpServer_RequestEntry::responseReady()
{
    try
    {
        m_responseEvent.set();
    }
    catch (...)
    {
        // The pipe byte below still wakes the server thread.
    }
    const char wake = 0x13;
    const ssize_t written = ::write(m_wakeWrite.get(), &wake, 1);
    static_cast<void>(written);
}
