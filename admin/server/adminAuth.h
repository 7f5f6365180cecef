#pragma once
// The Basic authentication of every queued admin request, and its 401
// reply (realm "mirolane"). Threading: main thread.

#include "net/http/httpServer_RequestEntry.h"

#include <string>

// The Base64 of user + ":" + password.
std::string adminAuthToken(const std::string& user, const std::string& password);

// True when the request may be served: adminuser and adminpassword are both
// empty, or the last blank-separated word of the "authorization" header is
// their token. While adminpassword is empty only requests from 127.0.0.1 are
// served, also when it was emptied after the server started listening on
// every interface. Otherwise the 401 reply has been sent.
bool checkAdminAuth(httpServer_RequestEntry& request);

void sendUnauthorized(httpServer_RequestEntry& request);
