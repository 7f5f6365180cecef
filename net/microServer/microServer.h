#pragma once

#include "net/microServer/microProtocol.h"
#include "net/sockets/socketHandle.h"
#include "runtime/files/fileDescriptor.h"
#include "runtime/logging/logFloodGuard.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A listening server thread for a simple line or frame protocol: accepts one
// connection per pass, makes one protocol object for it and slices every
// object in a single wait loop. Runs as the T of a Tthread<T>.
// Threading: built, stopped and destroyed by one owner thread; operator() and
// every protocol object run in the server's own thread; stop may be called
// from the owner while the loop runs.
class microServer
{
public:
    // Opens the port (every interface) and the stop pipe; throws "Error
    // opening port " + port + " because " + the reason, or "microServer error
    // creating stop signal pipe". longestWaitSeconds bounds each wait (-1: no
    // bound).
    microServer(int port, int longestWaitSeconds);
    microServer(const microServer&) = delete;
    microServer& operator=(const microServer&) = delete;
    virtual ~microServer();

    // The loop; returns once the process quits or stop was called.
    int operator()();
    // Ends the loop at the end of its current pass, at once when it waits.
    void stop();

    // The port the listening socket is bound to (the one asked for, or the
    // system's choice for port 0).
    int localPort() const;

protected:
    // A protocol object for the connection just accepted, or null.
    virtual std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) = 0;

private:
    struct connection
    {
        std::unique_ptr<microProtocol> protocol;
        socketHandle socket;
    };

    void openPort();
    void onePass();
    // Answers whether the listening socket may have a connection waiting.
    bool wait(const std::vector<int>& readFds, const std::vector<int>& writeFds, int seconds,
              int microseconds) const;
    void checkForNewConnections();
    // A failure of a pass (an accept the system refuses while peers hold
    // every descriptor, say) recurs every pass: a few lines a second.
    void logFailure(const std::string& text);

    // Before the protocols, so that it outlives what they log through it.
    logFloodGuard m_lines;
    std::atomic<bool> m_stop{false};
    fileDescriptor m_stopRead;
    fileDescriptor m_stopWrite;
    std::map<microProtocol*, connection> m_protocols;
    const int m_port;
    socketHandle m_listening;
    const int m_longestWait;
};
