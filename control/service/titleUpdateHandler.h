#pragma once

#include <string>

class logFloodGuard;
struct pageloConnection;

// The title-update page of the DJ port ("/admin.cgi"): takes a new title from
// the DJ on air, identified by account name and password in "pass", and
// hands it to the source-and-endpoint manager as that DJ's metadata. True
// (1) with the success page in reply, 0 for the 404 page. Each password it
// compares is a login of peerAddress for the DJ ports' failed-login
// throttle, so the page is no faster way to guess a DJ's password; a right
// one of an account that is not on air is refused but not counted. Any
// client can cause every line it logs: they go through `log`, a few a second
// per kind and peer address.
// Threading: the title-update server's serve thread.
int titleUpdateHandler(const char* query, const std::string& peerAddress, char* reply, int* replyLength,
                       logFloodGuard& log);

// The same as a Pagelo page function: the peer address from the
// connection, and the header block of a success written in its place.
// `user` is the page's logFloodGuard, owned by whoever registers the page.
int titleUpdatePage(const char* query, char* reply, int* replyLength, void* user, pageloConnection* connection);
