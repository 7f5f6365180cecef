#pragma once

#include "sources/relay/relayResult.h"

// A relay protocol object: reads one relayed stream from the socket the relay
// thread hands to each slice, writes its audio into the relay live ring and
// hands its titles on as the relay source's metadata. It holds no socket; a
// failure comes back as a result with `error` set, never as an exception.
// Threading: the relay thread only.
class microRelay
{
public:
    microRelay() = default;
    microRelay(const microRelay&) = delete;
    microRelay& operator=(const microRelay&) = delete;
    virtual ~microRelay() = default;

    // One non-blocking step; a receive that would block reads nothing.
    virtual relayResult timeSlice(int socket) = 0;
};
