/*
 * Feeds the encoder's ring to the server's ICY source port as a state machine on one thread.
 * operator() makes a connection, then calls runPass until the socket is gone: the password line is
 * sent, the reply read, the stream header sent, and then the stream itself. SENDMSG is shared by
 * the password and the header and goes on to the state left in m_nextState. Any failure goes
 * through kill to stateKILL, which closes the socket and waits before the outer loop connects
 * again. The title sender is told when the stream is down, so that titles are held back until it
 * is up.
 */
#include "broadcast/calyxtone/calyxtoneStream.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/calyxtone/calyxtoneMetadata.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace
{
// The pause of a pass that moved no bytes; it bounds how late a change other than socket readiness
// is noticed while idle.
constexpr auto idleStep = std::chrono::milliseconds(10);
} // namespace

calyxtoneStream::calyxtoneStream(const links& l, const uniString::utf8& host, int port,
                                 const uniString::utf8& password, int bitrate,
                                 const uniString::utf8& encoderType, encoderBuffer* ring)
    : calyxtoneStream(l, host, port, password, bitrate, encoderType, ring, timing{})
{
}

calyxtoneStream::calyxtoneStream(const links& l, const uniString::utf8& host, int port,
                                 const uniString::utf8& password, int bitrate,
                                 const uniString::utf8& encoderType, encoderBuffer* ring, timing t)
    : baseBroadcaster(l.stalls),
      m_prefix("[STREAM] " + std::to_string(std::rand()) + endpointLogTag(l.endpointName)),
      m_host(host.toStdString()), m_port(port), m_password(password.toStdString()),
      m_stateNames{{EMPTY, "EMPTY"},      {SENDPASS, "SENDPASS"},     {KILL, "KILL"},
                   {SENDMSG, "SENDMSG"},  {SENDSTREAM, "SENDSTREAM"}, {GETREPLY, "GETREPLY"},
                   {SENDINFO, "SENDINFO"}},
      m_limiter(bitrate), m_backlog(bitrate, std::chrono::duration_cast<std::chrono::milliseconds>(t.noProgress).count()),
      m_bitrate(bitrate), m_encoderType(encoderType.toStdString()), m_ring(ring),
      m_titles(l.titles), m_waitForHeadStart(l.waitForHeadStart), m_timing(std::move(t)),
      m_endpointName(l.endpointName)
{
    setName("Disconnected");
    // A title sender counts the stream as up until told otherwise, so it must hear that it is down
    // before this thread has made its first connection.
    if (m_titles != nullptr)
    {
        m_titles->setStreamUp(false);
    }
}

calyxtoneStream::~calyxtoneStream()
{
    socketOps::closeSocket(m_socket);
}

std::int64_t calyxtoneStream::clockMs() const
{
    return m_timing.clockMs ? m_timing.clockMs() : scaledTimeMs();
}

void calyxtoneStream::info(const std::string& text)
{
    // The prefix holds a random number, so it is left out of the kind: the flood guard then treats
    // the same text as one kind whatever the number.
    m_lines.log(makeInfoMessage(m_prefix + " " + text), "[STREAM] " + lineKind(text), hostPort(m_host, m_port));
}

void calyxtoneStream::warn(const std::string& text)
{
    m_lines.log(makeWarningMessage(m_prefix + " " + text), "[STREAM] " + lineKind(text), hostPort(m_host, m_port));
}

void calyxtoneStream::error(const std::string& text)
{
    m_lines.log(makeErrorMessage(m_prefix + " " + text), "[STREAM] " + lineKind(text), hostPort(m_host, m_port));
}

void calyxtoneStream::debug(const std::string& text)
{
    if (gConfig.calyxtonedebug())
    {
        m_lines.log(makeDebugMessage(m_prefix + " " + text), "[STREAM] " + lineKind(text), hostPort(m_host, m_port));
    }
}

std::string calyxtoneStream::sourceAddress() const
{
    // The source port is one above the configured port: with 8000 set, the stream goes to 8001.
    return hostPort(m_host, m_port + 1);
}

// Only notes the reason and changes the state. The socket stays open until stateKILL, so the
// calling state must return without using the connection further.
void calyxtoneStream::kill(const std::string& reason)
{
    m_killReason = reason;
    enter(KILL);
}

std::string calyxtoneStream::noDataReason() const
{
    const auto ms = m_timing.noProgress.count();
    // 15000 ms reads as "15 s", while 1500 ms stays "1500 ms" because whole seconds would misstate
    // it.
    return "the server took no data for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

void calyxtoneStream::enter(int state)
{
    m_state = state;
    debug("State Transition " + m_stateNames[state]);
}

void calyxtoneStream::operator()()
{
    try
    {
        info("Giving replay gain calculator a head start");
        if (m_waitForHeadStart)
        {
            m_waitForHeadStart();
        }
        info("Running");
        enter(EMPTY);
        m_reply.reset();
        while (!quitRequested())
        {
            // Asked only between connections, so an encoder that fails during one does not cut it
            // off here. encoderGone sleeps before it returns true, which keeps this loop from
            // spinning.
            if (encoderGone())
            {
                continue;
            }
            connect();
            // connect has no result; the loop relies on closeSocket leaving m_socket invalid after
            // a failure. The wait before the next try has already been spent inside connect.
            if (m_socket == socketOps::invalidSocket)
            {
                continue;
            }
            enter(SENDPASS);
            info("Connected to host server " + sourceAddress());
            m_loggedIn = false;
            // Both clocks start with the connection: the deadline bounds the whole login, while
            // m_lastProgress bounds the time without any byte taken.
            m_loginDeadline = serverClock::now() + m_timing.replyTimeout;
            m_lastProgress = serverClock::now();
            while (m_socket != socketOps::invalidSocket && !quitRequested())
            {
                runPass();
            }
        }
    }
    catch (const std::exception& e)
    {
        error(e.what());
        // An exception that gets this far, such as the one connect throws when no socket can be
        // made, asks the whole program to quit and not just this sender.
        setQuitRequested(true);
    }
    catch (...)
    {
        error("Unknown exception");
        setQuitRequested(true);
    }
    socketOps::closeSocket(m_socket);
}

bool calyxtoneStream::encoderGone()
{
    // An encoder that failed produces nothing more: the endpoint shows it and
    // stays off the server instead of logging in again and again.
    if (!m_ring->producerFailed() || m_ring->dataSizeLocked() != 0)
    {
        return false;
    }
    if (!m_encoderFailureReported)
    {
        m_encoderFailureReported = true;
        processLog(makeErrorMessage(m_prefix + " Encoder failed, endpoint stopped"));
        setName("Encoder failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

void calyxtoneStream::waitAfterFailure(int seconds)
{
    // The line before names the whole wait ("[waiting 10s]"). The fill wait
    // ends as soon as the ring is half full, at its first tick when the ring
    // was kept full through the stall, so the rest of its time is slept out:
    // the server is tried again when the line said. The ring then holds at
    // most the fill time's stream, well inside its size.
    const auto tick = stallManager().tick();
    // Taken before either wait, so the time they use counts towards it. With a tick of 1 s, 10
    // stall seconds and 5 fill seconds, the next try comes 15 s after this point even if the fill
    // wait ends at once.
    const auto until = serverClock::now() + tick * (seconds + fillSeconds);
    stallManager().stallWait(this, seconds, *m_ring);
    stallManager().waitForBufferFill(this, fillSeconds, *m_ring);
    // Steps of at most 100 ms let quit end the wait soon; a shorter tick shortens the steps too.
    const auto step = std::min<std::chrono::milliseconds>(tick, std::chrono::milliseconds(100));
    while (!quitRequested() && serverClock::now() < until)
    {
        std::this_thread::sleep_for(step);
    }
}

void calyxtoneStream::connect()
{
    setName("Connecting");
    info("Creating stream socket");
    m_socket = socketOps::createTCPSocket();
    if (m_socket == socketOps::invalidSocket)
    {
        throw std::runtime_error("Error creating stream socket! Fatal Error!");
    }
    std::string address = m_host;
    if (!isDottedAddress(m_host))
    {
        info("Resolving stream host");
        // The name is looked up at every attempt, so a server that moved to another address is
        // found on the next try. An empty address counts as a failure even when the lookup reports
        // success.
        if (socketOps::resolve(m_host, 0, address) != 0 || address.empty())
        {
            warn("Error resolving stream host [waiting 30s] (" + m_host + ")");
            setName("Error resolving stream host");
            socketOps::closeSocket(m_socket);
            waitAfterFailure(connectFailureStallSeconds);
            return;
        }
    }
    // Hides the method of the same name for the rest of this function, so lines here are logged
    // through warn.
    std::string error;
    switch (connectBefore(m_socket, address, m_port + 1, serverClock::now() + m_timing.replyTimeout, error))
    {
    case connectOutcome::connected:
        return;
    case connectOutcome::quit:
        // Quit skips the wait and the warning, so shutdown is not held up.
        socketOps::closeSocket(m_socket);
        return;
    default:
        warn("Error connecting to stream host [waiting 30s] (" + sourceAddress() + ": " + error + ")");
        setName("Error connecting to stream host");
        socketOps::closeSocket(m_socket);
        waitAfterFailure(connectFailureStallSeconds);
        return;
    }
}

// The states are tested one after another, not as alternatives, so a pass can run from SENDPASS
// through SENDMSG to GETREPLY. SENDINFO goes back to SENDMSG, which was tested earlier, so the
// header is sent in the next pass. KILL comes last so that a failure in any state above is cleaned
// up in the same pass.
void calyxtoneStream::runPass()
{
    m_activity = false;
    if (!m_loggedIn && m_state != KILL && serverClock::now() > m_loginDeadline)
    {
        warn("No answer from stream host in time (" + sourceAddress() +
             " took the login but did not answer it: is it an ICY source port, serverport + 1 of an icecast2 "
             "listen-socket with a shoutcast-mount?)");
        kill("no answer to the login in time");
    }
    if (m_state == SENDPASS)
    {
        stateSENDPASS();
    }
    if (m_state == SENDMSG)
    {
        stateSENDMSG();
    }
    if (m_state == GETREPLY)
    {
        stateGETREPLY();
    }
    if (m_state == SENDINFO)
    {
        stateSENDINFO();
    }
    if (m_state == SENDSTREAM)
    {
        stateSENDSTREAM();
    }
    if (m_state == KILL)
    {
        stateKILL();
    }
    if (!m_activity && !quitRequested() && m_socket != socketOps::invalidSocket)
    {
        idleWait();
    }
}

void calyxtoneStream::idleWait()
{
    // Waiting on the socket is the same pause as a sleep, but ends as soon
    // as the socket is ready.
    const int ms = static_cast<int>(idleStep.count());
    if (m_state == GETREPLY)
    {
        waitReadable(m_socket, ms);
    }
    else if (m_state == SENDMSG || (m_state == SENDSTREAM && m_stream.sent != m_stream.bytes.size()))
    {
        waitWritable(m_socket, ms);
    }
    else if (m_state == SENDSTREAM)
    {
        // With the loaded piece fully sent, a wait for writability would usually end at once, so
        // the pause has to be for new credit instead.
        waitForCredit();
    }
    else
    {
        std::this_thread::sleep_for(idleStep);
    }
}

void calyxtoneStream::stateSENDPASS()
{
    setName("Negotiating");
    const std::string line = icyPasswordLine(m_password);
    // Checked before anything is sent, so the server never gets a password line cut short.
    if (line.size() > icyControlCapacity)
    {
        processLog(makeErrorMessage(m_prefix + " Password line does not fit in " +
                                    std::to_string(icyControlCapacity) + " bytes"));
        kill("the password line is too long");
        return;
    }
    m_control.bytes.assign(line.begin(), line.end());
    m_control.sent = 0;
    // SENDMSG does the sending, over several passes if needed; this tells it where to go once the
    // last byte is out.
    m_nextState = GETREPLY;
    enter(SENDMSG);
}

void calyxtoneStream::stateSENDMSG()
{
    m_activity = true;
    try
    {
        const std::uint32_t before = m_control.sent;
        const bool done = socketOps::sendBuffer(m_socket, m_control);
        // Every byte taken renews the time, so the limit measures silence and not the whole send:
        // with a limit of 15 s, a server that takes something every 10 s is kept.
        if (m_control.sent != before)
        {
            m_lastProgress = serverClock::now();
        }
        if (done)
        {
            m_control.bytes.clear();
            m_control.sent = 0;
            enter(m_nextState);
            return;
        }
        // A pass in which the socket took nothing counts as idle, so runPass waits for writability
        // instead of trying again at once.
        m_activity = m_control.sent != before;
        if (serverClock::now() - m_lastProgress > m_timing.noProgress)
        {
            warn("Stream host took no data in time");
            kill(noDataReason());
        }
    }
    catch (const std::exception& e)
    {
        warn(std::string(e.what()) + " sending to the stream host " + sourceAddress());
        kill(e.what());
    }
}

void calyxtoneStream::stateGETREPLY()
{
    for (;;)
    {
        char byte = 0;
        // The socket is non-blocking, so the loop ends with EAGAIN when no more has arrived; the
        // reader keeps a partial line for the next pass. Reading single bytes takes nothing beyond
        // the end of the reply.
        const ssize_t n = ::recv(m_socket, &byte, 1, 0);
        if (n == 0)
        {
            // How long the server waited tells the two usual causes apart.
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                serverClock::now() - (m_loginDeadline - m_timing.replyTimeout));
            warn("Stream host closed the connection (" + sourceAddress() + " ended the login after " +
                 std::to_string(waited.count()) +
                 " s without an answer: icecast2 does this at once for a wrong password, and an HTTP port "
                 "that is no ICY source port after its header time-out)");
            kill("the server closed the connection during the login");
            return;
        }
        if (n < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                const std::string reason = socketOps::errorString();
                warn("Error reading from stream host: " + reason);
                kill(reason);
            }
            return;
        }
        m_activity = true;
        switch (m_reply.feed(byte))
        {
        case icyReplyReader::step::more:
            break;
        case icyReplyReader::step::line:
            // Only the first line is kept, as later lines of the same reply would otherwise
            // replace it.
            if (m_reply.lineCount() == 1)
            {
                // Success is told once the server has kept the stream.
                m_acceptLine = m_reply.lastLine();
            }
            break;
        case icyReplyReader::step::accepted:
            m_reply.reset();
            enter(SENDINFO);
            return;
        case icyReplyReader::step::refused:
            warn("Got response from server[" + m_reply.lastLine() + "] (" + sourceAddress() +
                 " refused the login)");
            // Reset only after the line above has used lastLine, and before the next connection,
            // which must not start with this reply's state.
            m_reply.reset();
            kill("the server refused the login");
            return;
        case icyReplyReader::step::tooLong:
            warn("Reply line from stream host longer than " + std::to_string(icyControlCapacity) + " bytes");
            m_reply.reset();
            kill("a reply line too long");
            return;
        }
    }
}

void calyxtoneStream::stateSENDINFO()
{
    const std::string block = icyHeaderBlock(icyStreamInfo::fromConfig(m_encoderType, m_bitrate));
    m_control.bytes.assign(block.begin(), block.end());
    m_control.sent = 0;
    m_nextState = SENDSTREAM;
    enter(SENDMSG);
    // stateKILL empties m_control but not m_stream, so a piece half sent on the last connection is
    // dropped here; its remainder would start the new stream in the middle of a piece.
    m_stream.bytes.clear();
    m_stream.sent = 0;
    resetRateClock();
    info("Sending stream information");
    setName("OK");
}

void calyxtoneStream::streamEnded()
{
    if (m_titles != nullptr)
    {
        m_titles->setStreamUp(false);
    }
    // Logged in but never up means the server took the login and then dropped the stream, which
    // gets its own line. The test must come before the flags are cleared below.
    if (m_loggedIn && !m_up)
    {
        warn("Stream of endpoint " + m_endpointName + " refused by " + sourceAddress() +
             ": the server closed the connection right after the login");
    }
    m_loggedIn = false;
    m_up = false;
}

void calyxtoneStream::stateKILL()
{
    // Goes first so that titles are held back for the whole wait at the end, not only once the
    // next connection is tried.
    streamEnded();
    setName("Disconnected");
    warn("Disconnecting from stream host [waiting 10s] (" + sourceAddress() + ": " +
         (m_killReason.empty() ? std::string("the connection ended") : m_killReason) + ")");
    // Cleared once logged, so the next disconnection cannot show an old reason.
    m_killReason.clear();
    socketOps::closeSocket(m_socket);
    resetRateClock();
    enter(EMPTY);
    m_control.bytes.clear();
    m_control.sent = 0;
    m_reply.reset();
    // Comes last, with the socket closed and the state reset, so the server is not left with a
    // dead connection during the wait and the outer loop can connect again right after it.
    waitAfterFailure(dropStallSeconds);
}
