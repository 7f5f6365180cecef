#pragma once

#include "net/http/httpRequestData.h"
#include "runtime/sync/event.h"
#include "runtime/files/fileDescriptor.h"
#include "runtime/buffers/refCountBaseMT.h"
#include "runtime/text/uniString.h"

#include <cstddef>
#include <map>
#include <string>

// One HTTP request held for the application, and its reply. Threading: the
// server thread fills it; the application thread owns it from taking it off
// the request queue until it marks the response ready; then the server thread
// takes it back. Shared through refPtr.
class httpServer_RequestEntry : public refCountBaseMT
{
public:
    using parameterMap = httpRequestData::parameterMap;

    // Throws "httpServer_RequestEntry error creating response pipe".
    httpServer_RequestEntry();

    int pathId() const { return m_pathId; }
    void setPathId(int id) { m_pathId = id; }

    // Names are lower case; an absent header gives an empty text.
    const std::string& getHeader(const std::string& lowerCaseName) const;
    bool hasHeader(const std::string& lowerCaseName) const;
    const std::map<std::string, std::string>& headers() const { return m_request.headers; }

    const std::string& method() const { return m_request.method; }
    const std::string& requestURI() const { return m_request.requestURI; }
    const std::string& version() const { return m_request.version; }
    const std::string& path() const { return m_request.path; }
    const std::string& peerAddress() const { return m_peerAddress; }
    int peerPort() const { return m_peerPort; }
    void setPeer(const std::string& address, int port);

    parameterMap& queryParameters() { return m_request.queryParameters; }
    const parameterMap& queryParameters() const { return m_request.queryParameters; }
    const urlUtil::queryList& queryParameterList() const { return m_request.queryParameterList; }
    uniString::utf8& content() { return m_request.content; }
    const uniString::utf8& content() const { return m_request.content; }

    // The server's parser fills this.
    httpRequestData& request() { return m_request; }

    // The whole raw response; filled by the application itself for replies
    // other than 200, then responseReady.
    std::string& responseText() { return m_responseText; }
    std::size_t& bytesSent() { return m_bytesSent; }

    // "HTTP/1.1 200 OK", the type and length headers and the body, then
    // responseReady.
    void sendOK(const void* body, std::size_t length, const std::string& contentType);
    // A reply's head: the status line (without its CRLF), Content-Type,
    // Content-Length, any extra header lines (each with its CRLF) and the
    // blank line.
    static std::string responseHead(const std::string& statusLine, const std::string& contentType,
                                    std::size_t length, const std::string& extraHeaders = "");
    void sendResponse(const std::string& content, const std::string& contentType);
    // Sets the response event, then writes one byte to the response pipe,
    // which wakes the server thread. The response text must not change after.
    void responseReady();

    // Set by the server when the request goes onto its listener's queue.
    bool queued() const { return m_queued; }
    void setQueued() { m_queued = true; }

    event& responseEvent() { return m_responseEvent; }
    // The end of the response pipe that the server thread waits on.
    int responseWakeDescriptor() const { return m_wakeRead.get(); }

private:
    event m_responseEvent{false};
    fileDescriptor m_wakeRead;
    fileDescriptor m_wakeWrite;
    std::string m_responseText;
    std::size_t m_bytesSent = 0;
    int m_pathId = 0;
    bool m_queued = false;
    httpRequestData m_request;
    std::string m_peerAddress;
    int m_peerPort = 0;
};
