#pragma once
// The refusal of cross-site requests: a browser that holds the admin's
// credentials sends them to the admin server whatever page made it ask, so
// a request that says it comes from another site's page (its "origin" or
// "referer" header names another host than this server) is answered 403.
// Requests without either header (curl, scripts, the peers) pass. A
// request whose "host" header names another machine is refused too where
// the server asks for no password (the admin interface decides).
// Threading: main thread.

#include "net/http/httpServer_RequestEntry.h"

#include <functional>
#include <string>

// The host and port ("host" or "host:port", lower case, without the
// scheme's default port) that the URL names; empty when it names none.
std::string urlAuthority(const std::string& url);

// The server's own "host:port" for a request without a "host" header.
using listenAuthority = std::function<std::string()>;

// True when an "origin" or "referer" header names another host and port
// than the request's "host" header, or, without one, than ownAddress (asked
// only then).
bool isCrossSiteRequest(const httpServer_RequestEntry& request, const listenAuthority& ownAddress);

// The 403 reply with its short page.
void sendCrossSiteRefusal(httpServer_RequestEntry& request);

// Whether a "host" header (with or without its port) names this machine: an
// IP address literal ("10.0.0.5", "[::1]"), "localhost", or the machine's
// own host name (machineName, also its first label alone), in any case and
// with or without a trailing dot. A page of another site that has its name
// resolve to this machine (DNS rebinding) makes the browser send that name,
// which is none of these.
bool namesThisMachine(const std::string& hostHeader, const std::string& machineName);
// The name gethostname gives; empty when it fails.
std::string machineHostName();

// The 403 reply for a request whose "host" header names another machine.
void sendForeignHostRefusal(httpServer_RequestEntry& request);
