#pragma once
// The title update of an ICY-style server: one HTTP/1.0 GET of its
// /admin.cgi page per title, on its own TCP connection, with the source
// password and the title percent-encoded.
// Threading: reentrant.

#include "broadcast/broadcaster/serverConnect.h"
#include "runtime/text/uniString.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

class logFloodGuard;

// What one title request may take: icecast2 reads a request's whole header
// block into 4 KiB and resets a connection whose request is longer.
constexpr std::size_t longestTitleRequest = 4000;

// The request; a title too long for longestTitleRequest is cut at a
// character boundary (the password is never cut), and keptBytes (when
// given) receives how many of its bytes went in; it is left alone for a
// title that fits.
std::string titleUpdateRequest(const uniString::utf8& password, const uniString::utf8& title,
                               std::size_t* keptBytes = nullptr);

// A failure after the server took the connection: it refused the title,
// reset the connection or did not answer. Sending the same title again
// would most likely fail the same way.
class titleRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether the reply's status line (its text before the first line break)
// carries status 200; the line is stored in statusLine.
bool titleReplyAccepted(const std::string& reply, std::string& statusLine);

// Sends the request to host:port and reads the reply; throws
// std::runtime_error unless the server answered with status 200 (titleRefused
// once the server had taken the connection). Gives up
// quietly once the quit flag is set. An empty request logs a warning only.
// The server has `timeout` to accept, and again to answer. Warnings go
// through `lines` when given (the server causes them).
void sendTitleUpdate(const std::string& host, int port, const std::string& request,
                     std::chrono::milliseconds timeout = serverReplyTimeout, logFloodGuard* lines = nullptr);
