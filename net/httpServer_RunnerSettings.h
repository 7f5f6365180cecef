#pragma once

#include "net/httpRequestParser.h"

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
    // A request line and its headers must arrive within this time of the
    // connection starting to wait for them (so a peer that trickles bytes
    // is cut off too); a body or a response may go this long without a byte
    // moving.
    int m_idleTimeoutMs = 30000;
    // Connections a listener holds at once; one more is closed on arrival.
    std::size_t m_maxConnections = 100;
};
