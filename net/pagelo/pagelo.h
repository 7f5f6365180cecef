#pragma once
// Pagelo: a small HTTP/1.0 server in plain records and free functions, for
// the DJ port's title-update page. One request per connection; handlers by
// exact path: callbacks, fixed buffers (with ranges and conditional
// requests), files, stream functions and a default. A serve thread drives
// every connection, waiting in poll() for whichever socket can move (in 10 ms
// steps while a paced body waits for credit); a meter thread paces
// rate-limited bodies. A connection must deliver its whole request within
// the request deadline of being accepted, and a reply that moves no byte for
// that long is dropped, so silent clients cannot hold every place. One
// address holds at most a quarter of the places, and when all are taken the
// connection that has waited longest for its request gives way.
// Threading: the creating thread registers and destroys; handler functions
// run on the serve thread with the server mutex held and must not call back
// into the server.

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloHandler.h"
#include "net/pagelo/pageloMeter.h"
#include "net/pagelo/pageloReply.h"
#include "net/pagelo/pageloRequest.h"
#include "net/pagelo/pageloServer.h"
