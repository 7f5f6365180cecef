#pragma once
// The title update of an ICY-style server: one HTTP/1.0 GET of its
// /admin.cgi page per title, on its own TCP connection, with the source
// password and the title percent-encoded.
// Threading: reentrant.

#include "broadcast/broadcaster/serverConnect.h"
#include "runtime/text/uniString.h"

#include <chrono>

#include <string>

std::string titleUpdateRequest(const uniString::utf8& password, const uniString::utf8& title);

// Whether the reply's status line (its text before the first line break)
// carries status 200; the line is stored in statusLine.
bool titleReplyAccepted(const std::string& reply, std::string& statusLine);

// Sends the request to host:port and reads the reply; throws
// std::runtime_error unless the server answered with status 200. Gives up
// quietly once the quit flag is set. An empty request logs a warning only.
// The server has `timeout` to accept, and again to answer.
void sendTitleUpdate(const std::string& host, int port, const std::string& request,
                     std::chrono::milliseconds timeout = serverReplyTimeout);
