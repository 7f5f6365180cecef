/*
 * Runs a single-threaded server loop over a listening socket, a stop pipe and a map that owns each
 * protocol object together with its socket. Each pass slices every object, drops the finished
 * ones, waits on the sockets the others named, and accepts at most one connection if the listener
 * may have one. A failure inside a slice ends that connection alone, while any other failure is
 * logged and the loop goes on to its next pass. The map has no lock and belongs to the loop's
 * thread; another thread reaches the loop through the stop flag and the pipe.
 */
#include "net/microServer/microServer.h"

#include "net/sockets/socketWait.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Nothing reads the value back; what counts is that the pipe turns readable.
const char stopByte = 0x13;

// Compares seconds first, so both times need their microseconds below a million: 1 s 0 us counts
// as longer than 0 s 2000000 us. Equal times answer false.
bool longer(int seconds, int microseconds, int thanSeconds, int thanMicroseconds)
{
    return seconds > thanSeconds || (seconds == thanSeconds && microseconds > thanMicroseconds);
}

} // namespace

microServer::microServer(int port, int longestWaitSeconds) : m_port(port), m_longestWait(longestWaitSeconds)
{
    openPort();
    int ends[2];
    // Non-blocking, so that stop cannot hang on a full pipe; close-on-exec, so that a program
    // started by this process does not inherit the ends.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        throw std::runtime_error("microServer error creating stop signal pipe");
    }
    m_stopRead.reset(ends[0]);
    m_stopWrite.reset(ends[1]);
}

// The loop must have returned before this runs, as it uses the same map without a lock. The
// derived server's part is already gone here, so a protocol's destructor must not reach into it.
microServer::~microServer()
{
    stop();
    m_protocols.clear();
}

void microServer::openPort()
{
    processLog(makeInfoMessage("[MICROSERVER] Listening for connection on port " + std::to_string(m_port)));
    try
    {
        m_listening.reset(socketOps::createTCPSocketTHROW());
        // Lets the port be bound again while connections of an earlier run still linger in the
        // system.
        const int on = 1;
        ::setsockopt(m_listening.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socketOps::bindTHROW(m_listening.get(), m_port, "");
        socketOps::listenTHROW(m_listening.get(), 4);
        // A peer can vanish between the wait and the accept; a blocking listener would then hold
        // up every connection.
        socketOps::setNonblockTHROW(m_listening.get(), true);
    }
    catch (const std::exception& e)
    {
        m_listening.reset();
        throw std::runtime_error("Error opening port " + std::to_string(m_port) + " because " + e.what());
    }
}

int microServer::localPort() const
{
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(m_listening.get(), local);
    return local.port;
}

// The flag is looked at between passes only. It is never set back and the pipe is never drained,
// so a stopped server cannot be run again.
int microServer::operator()()
{
    while (!quitRequested() && !m_stop.load())
    {
        try
        {
            onePass();
        }
        catch (const std::exception& e)
        {
            logFailure(e.what());
        }
        catch (...)
        {
            logFailure("Unknown exception.");
        }
    }
    return 0;
}

void microServer::logFailure(const std::string& text)
{
    const std::string line = "[MICROSERVER] " + text;
    m_lines.log(makeErrorMessage(line), lineKind(line), "port " + std::to_string(m_port));
}

void microServer::stop()
{
    // The flag goes first, so that a loop woken by the byte finds it set.
    m_stop.store(true);
    if (m_stopWrite.valid())
    {
        const ssize_t written = ::write(m_stopWrite.get(), &stopByte, 1);
        // The result can be ignored: a full pipe is already readable and wakes the loop just the
        // same.
        static_cast<void>(written);
    }
}

void microServer::onePass()
{
    std::vector<int> readFds;
    std::vector<int> writeFds;
    std::vector<microProtocol*> finished;
    int seconds = 0;
    int microseconds = 0;
    for (auto& [object, c] : m_protocols)
    {
        timeSliceResult r;
        try
        {
            r = object->timeSlice(c.socket.get());
        }
        catch (const std::exception& e)
        {
            // An object that throws is broken: end it rather than let it stop
            // the objects after it from ever being sliced.
            logFailure(e.what());
            // The throw left r at its defaults, which would keep the object in the map.
            r.done();
        }
        catch (...)
        {
            logFailure("Unknown exception.");
            r.done();
        }
        if (r.isDone)
        {
            finished.push_back(object);
            // The socket goes now, but the map entry stays until the walk is over, since erasing
            // it here would invalidate the loop's iterator. Skipping the rest keeps the emptied
            // handle out of the wait.
            c.socket.reset();
            continue;
        }
        if (r.wantRead)
        {
            readFds.push_back(c.socket.get());
        }
        if (r.wantWrite)
        {
            writeFds.push_back(c.socket.get());
        }
        if (longer(r.seconds, r.microseconds, seconds, microseconds))
        {
            seconds = r.seconds;
            microseconds = r.microseconds;
        }
    }
    for (microProtocol* object : finished)
    {
        m_protocols.erase(object);
    }
    // Both are waited on in every pass, so a server without connections still wakes for a new peer
    // or for stop.
    readFds.push_back(m_listening.get());
    readFds.push_back(m_stopRead.get());
    // A pass whose wait the connections' sockets ended has nobody to accept.
    if (wait(readFds, writeFds, seconds, microseconds))
    {
        checkForNewConnections();
    }
}

bool microServer::wait(const std::vector<int>& readFds, const std::vector<int>& writeFds, int seconds,
                       int microseconds) const
{
    bool listenerReady = false;
    if (m_longestWait >= 0)
    {
        if (longer(seconds, microseconds, m_longestWait, 0))
        {
            seconds = m_longestWait;
            microseconds = 0;
        }
        // No connection asked for a time-out, so the bound itself is used: with a bound of 5 the
        // wait is 5 s 1 us. The extra microsecond keeps the time-out above zero when the bound is
        // 0.
        if (seconds == 0 && microseconds == 0)
        {
            seconds = m_longestWait;
            microseconds = 1;
        }
    }
    else if (seconds == 0 && microseconds == 0)
    {
        // No bound and no time-out asked for: the null time-out waits until a descriptor is ready.
        return waitForSockets(readFds, writeFds, nullptr, m_listening.get(), listenerReady) < 0 ||
               listenerReady;
    }
    // Whole seconds are carried over because the nanoseconds must stay below a billion: 2 s
    // 1500000 us becomes 3 s 500000000 ns.
    const timespec timeout{seconds + microseconds / 1000000, (microseconds % 1000000) * 1000L};
    // A failed wait looks for a connection as before, rather than miss one.
    return waitForSockets(readFds, writeFds, &timeout, m_listening.get(), listenerReady) < 0 || listenerReady;
}

void microServer::checkForNewConnections()
{
    std::string address;
    int port = 0;
    socketHandle accepted(socketOps::acceptTHROW(m_listening.get(), address, port, true));
    if (!accepted.valid())
    {
        return;
    }
    socketOps::setNonblockTHROW(accepted.get(), true);
    std::unique_ptr<microProtocol> object = createProtocol(address, port);
    if (!object)
    {
        throw std::runtime_error("checkForNewConnections protocol object creation failure");
    }
    if (m_protocols.count(object.get()) != 0)
    {
        // The map already owns this object; deleting it here would free it
        // under its owner.
        object.release();
        throw std::logic_error("checkForNewConnections internal error. protocol object already exists.");
    }
    // Taken before the move below empties object.
    microProtocol* key = object.get();
    m_protocols.emplace(key, connection{std::move(object), std::move(accepted)});
}
