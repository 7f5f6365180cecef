#pragma once

#include "runtime/event.h"
#include "runtime/fileDescriptor.h"
#include "runtime/refCountBaseMT.h"
#include "runtime/uniString.h"

#include <cstddef>
#include <map>
#include <string>

// One HTTP request held for the application, and its reply. Threading: the
// server thread fills it; the main thread owns it from taking it off the
// request queue until it marks the response ready; then the server thread
// takes it back. Shared through refPtr.
class httpServer_RequestEntry : public refCountBaseMT
{
public:
    using parameterMap = std::map<uniString::utf8, uniString::utf8>;

    // Throws when the response pipe cannot be made.
    httpServer_RequestEntry();

    parameterMap& queryParameters() { return m_queryParameters; }
    const parameterMap& queryParameters() const { return m_queryParameters; }
    uniString::utf8& content() { return m_content; }
    const uniString::utf8& content() const { return m_content; }
    // Filled by the application itself for replies other than 200.
    std::string& responseText() { return m_responseText; }

    // A 200 reply with the body, then responseReady.
    void sendOK(const void* body, std::size_t length, const std::string& contentType);
    void sendResponse(const std::string& content, const std::string& contentType);
    // Sets the response event and writes one byte to the response pipe, which
    // wakes the server thread.
    void responseReady();

    event& responseEvent() { return m_responseEvent; }
    // The end of the response pipe that the server thread waits on.
    int responseWakeDescriptor() const { return m_wakeRead.get(); }

private:
    parameterMap m_queryParameters;
    uniString::utf8 m_content;
    std::string m_responseText;
    event m_responseEvent{true};
    fileDescriptor m_wakeRead;
    fileDescriptor m_wakeWrite;
};
