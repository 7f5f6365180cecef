#pragma once

#include "net/sockets/socketOps.h"
#include "net/microServer/timeSliceResult.h"

// One connection of a microServer, driven by its server's loop. Threading:
// only the server's thread calls it.
class microProtocol
{
public:
    microProtocol() = default;
    microProtocol(const microProtocol&) = delete;
    microProtocol& operator=(const microProtocol&) = delete;
    virtual ~microProtocol() = default;

    // Does what the non-blocking socket allows now and never waits; the
    // server owns and closes the socket. Protocols turn their own failures
    // into an end of the connection.
    virtual timeSliceResult timeSlice(socketOps::tSOCKET s) = 0;
};
