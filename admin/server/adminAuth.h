#pragma once
// The Basic authentication of every queued admin request, and its 401
// reply (realm "mirolane"). Threading: main thread.

#include "net/http/httpServer_RequestEntry.h"
#include "net/login/loginThrottle.h"

#include <chrono>
#include <string>

class logFloodGuard;

// The Base64 of user + ":" + password.
std::string adminAuthToken(const std::string& user, const std::string& password);

// True when the request may be served: adminuser and adminpassword are both
// empty, or the last blank-separated word of the "authorization" header is
// their token. While adminpassword is empty only requests from 127.0.0.1 are
// served, also when it was emptied after the server started listening on
// every interface. Otherwise the 401 reply has been sent. A request that
// carries credentials is a login attempt of its peer address for the
// throttle; one the throttle refuses gets the 429 reply unchecked, a right
// one clears its address. Every refused guess is logged with its peer
// address through guessLog, which keeps a flood of them from filling the
// disk.
bool checkAdminAuth(httpServer_RequestEntry& request, loginThrottle& throttle, logFloodGuard& guessLog);

// "429 Too Many Requests" with Retry-After, for an address that has failed
// too often lately.
void sendTooManyLogins(httpServer_RequestEntry& request, std::chrono::milliseconds wait);

void sendUnauthorized(httpServer_RequestEntry& request);
