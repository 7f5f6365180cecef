/*
 * Runs one endpoint's connection life: a loop pops the top state and calls it, and that state
 * pushes whichever comes next. From a cold start the path is reconnect, create socket, connect,
 * then the cipher or the login step. Connection failures and exceptions from a state end in a wait
 * and another try, the latter by way of disconnect(), which also queues titles and special files
 * again for the next connection. The socket and the state stack are used without a lock, while the
 * current title and the special files each have their own.
 */
#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/kessabar/kbarMessage.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>


namespace
{
// These two waits run one after the other in waitAfterFailure(), 25 + 5 = 30 seconds, the figure
// the log lines give. Change either and those texts must change too.
constexpr int stallSeconds = 25;
constexpr int fillSeconds = 5;
} // namespace

// Throws where specialFileTypeName() would answer "unknown"; thrown inside a state, it reaches the
// loop in operator() and costs the connection.
std::string specialFileTypeWord(int type)
{
    switch (type)
    {
    case 0:
        return "backup";
    case 1:
        return "intro";
    default:
        throw std::runtime_error("Unknown special file type " + std::to_string(type));
    }
}

kbar2Broadcaster::kbar2Broadcaster(const links& l, const settings& s, encoderBuffer* ring)
    : kbar2Broadcaster(l, s, ring, timing{})
{
}

// The backlog limit is read from m_timing, not from t, which has been moved from by then; this
// works because m_timing is declared before m_backlog. The two maps share their keys but not their
// grouping: "aac" and "aacp" have the same data type yet different MIME types, while "mp3" and
// "mpeg" agree in both.
kbar2Broadcaster::kbar2Broadcaster(const links& l, const settings& s, encoderBuffer* ring, timing t)
    : baseBroadcaster(l.stalls), m_settings(s), m_kbar21(s.kbar21),
      m_logPrefix("[KBAR2] " + std::to_string(std::rand()) + endpointLogTag(l.endpointName) + " "),
      m_encoderBuffer(ring), m_waitForHeadStart(l.waitForHeadStart), m_timing(std::move(t)),
      m_recvBuffer(std::make_unique<unsigned char[]>(kbarMessage::maxFrame)), m_credit(s.bitrate),
      m_backlog(s.bitrate, std::chrono::duration_cast<std::chrono::milliseconds>(m_timing.noProgress).count()),
      m_maxPayload(kbarMessage::maxPayload), m_dataTypes{{"mp3", kbarMessage::dataMp3},
                                                         {"mpeg", kbarMessage::dataMp3},
                                                         {"aacp", kbarMessage::dataAac},
                                                         {"aac", kbarMessage::dataAac},
                                                         {"vlb", kbarMessage::dataVlb},
                                                         {"ogg", kbarMessage::dataOgg}},
      m_mimeTypes{{"mp3", "audio/mpeg"}, {"mpeg", "audio/mpeg"}, {"aacp", "audio/aacp"},
                  {"aac", "audio/aac"},  {"vlb", "audio/vlb"},   {"ogg", "audio/ogg"}},
      m_serverName(hostPort(s.host.toStdString(), s.port))
{
    setName("Disconnected");
    resetCredit();
}

// Deletes the temporary files of both lists, those still queued and those already sent, since sent
// ones are kept for a later connection.
kbar2Broadcaster::~kbar2Broadcaster()
{
    closeStreamSocket();
    stackLock guard(m_specialFileLock);
    while (!m_specialFileQueue.empty())
    {
        deleteTempFile(m_specialFileQueue.front());
        m_specialFileQueue.pop_front();
    }
    for (auto& [type, request] : m_sentSpecialFiles)
    {
        deleteTempFile(request);
    }
    m_sentSpecialFiles.clear();
}

// The server's replies and the titles a DJ or an upstream gives end up in
// these lines: they go through the flood guard, each kind being the line's
// fixed words.
void kbar2Broadcaster::info(const std::string& text)
{
    // The kind is built from the text alone, without m_logPrefix, whose random number and endpoint
    // tag would otherwise become part of it.
    m_lines.log(makeInfoMessage(m_logPrefix + text), "[KBAR2] " + lineKind(text), m_serverName);
}

void kbar2Broadcaster::warn(const std::string& text)
{
    m_lines.log(makeWarningMessage(m_logPrefix + text), "[KBAR2] " + lineKind(text), m_serverName);
}

void kbar2Broadcaster::error(const std::string& text)
{
    m_lines.log(makeErrorMessage(m_logPrefix + text), "[KBAR2] " + lineKind(text), m_serverName);
}

void kbar2Broadcaster::debug(const std::string& text)
{
    if (gConfig.kbardebug())
    {
        m_lines.log(makeDebugMessage(m_logPrefix + text), "[KBAR2] " + lineKind(text), m_serverName);
    }
}

std::int64_t kbar2Broadcaster::clockMs() const
{
    return m_timing.clockMs ? m_timing.clockMs() : scaledTimeMs();
}

std::int64_t kbar2Broadcaster::nowSeconds() const
{
    return m_timing.now ? m_timing.now() : static_cast<std::int64_t>(std::time(nullptr));
}

// With an injected clock the result moves in whole seconds: now() = 12 gives 12000.
std::int64_t kbar2Broadcaster::nowMilliseconds() const
{
    return m_timing.now ? m_timing.now() * 1000 : dueClockMilliseconds();
}

void kbar2Broadcaster::operator()()
{
    try
    {
        info("Giving replay gain calculator a head start");
        if (m_waitForHeadStart)
        {
            m_waitForHeadStart();
        }
        info("Running");
        pushState(&kbar2Broadcaster::state_Reconnect);
        while (!quitRequested())
        {
            if (m_stateStack.empty())
            {
                // Cannot happen while every state leaves a successor; connect
                // again rather than stop the endpoint.
                pushState(&kbar2Broadcaster::state_Reconnect);
            }
            const state next = m_stateStack.back();
            // Popped before the call, so that a state may push itself again, as state_CreateSocket
            // does, or clear the stack; popping afterwards would remove the successor it had just
            // pushed.
            m_stateStack.pop_back();
            try
            {
                (this->*next)();
            }
            catch (const std::exception& e)
            {
                // A failure no state caught (a request that could not be
                // queued, a special-file type): drop the connection, never the
                // endpoint.
                disconnect(e.what());
            }
        }
    }
    catch (const std::exception& e)
    {
        error(e.what());
    }
    catch (...)
    {
        error("Unknown exception");
    }
    // Reached after a quit and after a caught exception alike, so the status doesn't stay on
    // streaming once the thread has ended.
    m_streaming.store(false);
}

bool kbar2Broadcaster::encoderGone()
{
    // A failed encoder counts as gone only when the ring is empty; audio still in it keeps the
    // endpoint going.
    if (!m_encoderBuffer->producerFailed() || m_encoderBuffer->dataSizeLocked() != 0)
    {
        return false;
    }
    if (!m_encoderFailureReported)
    {
        m_encoderFailureReported = true;
        error("Encoder failed, endpoint stopped");
        setName("Encoder failed");
    }
    // state_Reconnect pushes itself again while this answers true, so the pause keeps that loop
    // from spinning and still lets it notice a quit within about a tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

void kbar2Broadcaster::waitAfterFailure()
{
    stallManager().stallWait(this, stallSeconds, *m_encoderBuffer);
    stallManager().waitForBufferFill(this, fillSeconds, *m_encoderBuffer);
}

void kbar2Broadcaster::closeStreamSocket()
{
    if (m_socket != socketOps::invalidSocket)
    {
        socketOps::closeSocket(m_socket);
        m_socket = socketOps::invalidSocket;
    }
}

void kbar2Broadcaster::state_Reconnect()
{
    // Must come before state_CreateSocket, which overwrites m_socket without closing it and would
    // leak an open one.
    closeStreamSocket();
    m_streaming.store(false);
    if (encoderGone())
    {
        pushState(&kbar2Broadcaster::state_Reconnect);
        return;
    }
    pushState(&kbar2Broadcaster::state_CreateSocket);
}

void kbar2Broadcaster::state_CreateSocket()
{
    info("Creating stream socket");
    m_socket = socketOps::createTCPSocket();
    if (m_socket == socketOps::invalidSocket)
    {
        // Out of descriptors, say: try again later rather than end the endpoint.
        error("Error creating stream socket! [waiting 30s]");
        setName("Disconnected - Error creating stream socket");
        waitAfterFailure();
        pushState(&kbar2Broadcaster::state_CreateSocket);
        return;
    }
    const std::string host = m_settings.host.toStdString();
    m_serverAddress = host;
    // A dotted address goes to the connect as it stands; a name is resolved afresh on each pass,
    // so a changed address is picked up at the next reconnect.
    if (!isDottedAddress(host))
    {
        info("Resolving stream host");
        std::string address;
        if (socketOps::resolve(host, 0, address) != 0 || address.empty())
        {
            warn("Error resolving stream host [waiting 30s] (" + host + ")");
            // The next pass creates its own socket, so this one has to be closed here.
            closeStreamSocket();
            clearStates();
            pushState(&kbar2Broadcaster::state_CreateSocket);
            waitAfterFailure();
            return;
        }
        m_serverAddress = address;
    }
    pushState(&kbar2Broadcaster::state_Connect);
}

void kbar2Broadcaster::state_Connect()
{
    info("Connecting to stream host " + hostPort(m_settings.host.toStdString(), m_settings.port));
    std::string why;
    // The deadline is an absolute time taken now, so the whole attempt shares one replyTimeout.
    const connectOutcome outcome = connectBefore(m_socket, m_serverAddress, m_settings.port,
                                                 serverClock::now() + m_timing.replyTimeout, why);
    if (outcome == connectOutcome::connected)
    {
        setName("Negotiating");
        pushState(m_kbar21 ? &kbar2Broadcaster::state_SendCipher : &kbar2Broadcaster::state_Authenticate);
        return;
    }
    if (outcome == connectOutcome::quit)
    {
        // No wait here: the loop tests for quit before it runs another state, and the destructor
        // closes the socket if none does.
        pushState(&kbar2Broadcaster::state_Reconnect);
        return;
    }
    warn("Error connecting to stream host [waiting 30s] (" +
         hostPort(m_settings.host.toStdString(), m_settings.port) + ": " + why + ")");
    setName("Disconnected - Error connecting to stream host");
    waitAfterFailure();
    // A socket whose connect failed cannot be connected again everywhere:
    // start over with a new one.
    pushState(&kbar2Broadcaster::state_Reconnect);
}

void kbar2Broadcaster::disconnect(const std::string& reason)
{
    m_streaming.store(false);
    setName("Disconnected - " + reason);
    error(reason + " (" + hostPort(m_settings.host.toStdString(), m_settings.port) + ")");
    // Drops the reply and receive states a request had stacked; left in place, they would run
    // against the next connection.
    clearStates();
    pushState(&kbar2Broadcaster::state_Reconnect);
    // The server sees the connection end now, not after the wait.
    closeStreamSocket();
    // Bytes of an unfinished frame must not open the next connection's stream.
    m_packetBuffer.reset();
    error("Waiting 30 seconds");
    waitAfterFailure();
    {
        stackLock guard(m_currentMetadataLock);
        if (m_currentMetadataSent)
        {
            // In front of anything newer, so the newest title ends up in force.
            m_metadataQueue.pushFront(m_currentMetadata);
            // Cleared so that a second failure before this title is sent again doesn't queue it
            // twice.
            m_currentMetadataSent = false;
        }
    }
    // The next server, or this one after a new setup, has no title yet.
    m_lastSentForms.clear();
    // Taken only after the wait, so the converter thread can hand over files meanwhile, and after
    // the title lock is released, so the two are not held together here.
    stackLock guard(m_specialFileLock);
    requeueSentSpecialFiles();
}
