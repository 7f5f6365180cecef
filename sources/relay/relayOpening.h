#pragma once

#include "sources/relay/microRelay.h"
#include "sources/relay/relayEntry.h"
#include "sources/relay/relayLines.h"

#include <functional>
#include <memory>
#include <string>

// A relayed stream once its reply header has been read: the protocol object
// that reads the rest, the decoder's type name and the bitrate.
struct openedRelayStream
{
    std::unique_ptr<microRelay> protocol;
    std::string type;
    int bitrate = 0;
};

// Opens a relayed stream over HTTP/1.0 on the relay thread's socket: connect
// with a time-out, send the request that asks for in-band titles, read the
// reply header byte by byte (so the stream's first bytes stay in the
// socket), follow up to five http redirects, and choose the stream reader.
// Every failure throws std::runtime_error; the caller owns and closes the
// socket whatever happens. Before every wait the abandonment check runs, and
// a request that is no longer wanted ends the opening.
class relayOpening
{
public:
    using abandonCheck = std::function<bool()>;

    // The lines (the relay thread's) outlive the opening and its reader.
    relayOpening(int& socket, const relayEntry& passEntry, abandonCheck abandon, relayLines& lines);

    // While the request keeps failing, the server's reply and the redirects
    // are debug lines: they were logged at the first failure.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    openedRelayStream open();

private:
    void connectAndGreet(const relayEntry& target);
    std::string readReplyHeader();
    // Throws "Connection aborted for " + the entry's display text when the
    // request is no longer wanted.
    void checkAbandoned(const relayEntry& named) const;
    // Waits up to 15 s; false on time-out.
    bool waitFor(bool read, bool write) const;

    // An info line, or a debug line while quiet.
    void report(const std::string& text) const;

    int& m_socket;
    relayEntry m_passEntry;
    abandonCheck m_abandon;
    relayLines& m_lines;
    bool m_quiet = false;
};

// The HTTP request sent for the target.
std::string buildRelayGreeting(const relayEntry& target);
