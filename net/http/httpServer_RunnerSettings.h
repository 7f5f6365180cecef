#pragma once

#include "net/http/httpRequestParser.h"

#include <cstddef>
#include <cstdint>

// Settings of an HTTP server runner and of the listeners it creates.
struct httpServer_RunnerSettings
{
    // Once asked to stop, the runner lets connections finish for
    // m_graceTimeUs / 1000 milliseconds.
    std::uint32_t m_graceTimeUs = 5000000;
    std::uint32_t graceTimeMs() const { return m_graceTimeUs / 1000; }

    httpRequestLimits m_requestLimits;
    // A whole request (request line, headers and body) must arrive within
    // this time of the connection starting to wait for it, so a peer that
    // trickles bytes is cut off like one that sends nothing; a response may
    // go this long without a byte moving.
    int m_idleTimeoutMs = 30000;
    // Connections a listener holds at once; one more is closed on arrival.
    std::size_t m_maxConnections = 100;
    // Connections one peer address may hold at once, below m_maxConnections
    // so that one address cannot take every place; one more from that
    // address is closed on arrival.
    std::size_t m_maxConnectionsPerPeer = 16;
};
