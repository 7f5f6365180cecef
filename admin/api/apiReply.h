#pragma once
// One XML API reply as it is built: the declaration and the opening with the
// request's seq, then the operation's content, and on send the closing, the
// debug copy in the log (while apidebug is on) and the 200 text/xml reply.
// Also the replies that never reach an operation's frame.
// Threading: main thread, one request at a time.

#include "admin/api/apiForm.h"
#include "net/http/httpServer_RequestEntry.h"
#include "runtime/text/uniString.h"

#include <exception>
#include <optional>
#include <string>

class apiReply
{
public:
    explicit apiReply(const uniString::utf8& seq);

    // "<restart>1</restart>\n" while a restart is pending.
    void restartMarker();
    void append(const std::string& text) { m_text += text; }
    // "<error>" + the text as valid UTF-8, escaped once + "</error>\n".
    void error(const std::string& what);
    // Closes the reply and sends it.
    void send(httpServer_RequestEntry& request);

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// How an operation's entry line is logged.
enum class apiEntryLine
{
    // A debug line, only while apidebug is on.
    debug,
    // An info line every time (the operations that change the configuration).
    info,
};

// Writes the entry line "[API] API_" + name + " called", then reads "seq":
// the reply, opened with it, when it is not empty; otherwise the missing-seq
// reply has been sent and the operation must do nothing else.
std::optional<apiReply> beginOperation(const char* name, apiEntryLine entry, const apiParameters& parameters,
                                       httpServer_RequestEntry& request);

// The frame the action operations share: the debug entry line and seq, the
// restart marker, then the content `work` returns or the error element of
// what it threw. Always false: the reply has been sent.
template <class Work>
bool framedOperation(const char* name, apiParameters& parameters, httpServer_RequestEntry& request, Work work)
{
    std::optional<apiReply> reply = beginOperation(name, apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    try
    {
        reply->append(work());
    }
    catch (const std::exception& e)
    {
        reply->error(e.what());
    }
    reply->send(request);
    return false;
}

// The reply without a seq attribute: the declaration, then
// "<response badsyntax=\"1\"><error>" + errorText + "</error></response>".
// errorText must already be escaped.
void sendBadSyntax(httpServer_RequestEntry& request, const std::string& errorText);

// The 415 and 400 HTML pages, each with the detail (escaped) in its body.
void sendUnsupportedMediaType(httpServer_RequestEntry& request, const std::string& detail);
void sendBadRequest(httpServer_RequestEntry& request, const std::string& detail);

// Debug lines of the API, only while apidebug is on.
void apiDebug(const std::string& text);
