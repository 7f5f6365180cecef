#pragma once
// Outgoing TCP connections to streaming servers that never wait for ever: a
// non-blocking connect watched until a deadline, giving up early once the
// quit flag is set, so that shutdown never waits on an unreachable server.
// Threading: reentrant.

#include "net/sockets/socketOps.h"

#include <chrono>
#include <string>

using serverClock = std::chrono::steady_clock;

// How long a server may take to accept a connection or to answer.
constexpr std::chrono::seconds serverReplyTimeout{15};

enum class connectOutcome
{
    connected,
    failed,   // refused, unreachable, or another error (text in error)
    timedOut, // the deadline passed
    quit      // the quit flag was set while waiting
};

// "host:port", naming a server in log lines.
std::string hostPort(const std::string& host, int port);

// " [name]" after a broadcaster's log prefix, so that the lines of several
// endpoints can be told apart; empty for an unnamed one.
std::string endpointLogTag(const std::string& endpointName);

// Whether the host text is a dotted IPv4 address.
bool isDottedAddress(const std::string& host);

// Connects s (left non-blocking) to the dotted address and port.
connectOutcome connectBefore(socketOps::tSOCKET s, const std::string& address, int port,
                             serverClock::time_point deadline, std::string& error);

// Waits up to `milliseconds` for s to become readable (or writable); true
// when it did, or when it reported an error or hang-up the caller will see.
bool waitReadable(socketOps::tSOCKET s, int milliseconds);
bool waitWritable(socketOps::tSOCKET s, int milliseconds);
