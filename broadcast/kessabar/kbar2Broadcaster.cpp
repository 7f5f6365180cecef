#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/kessabar/kbarMessage.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"
#include "sources/kessabar/kbarFrame.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace
{
constexpr int stallSeconds = 25;
constexpr int fillSeconds = 5;
constexpr int readWaitMs = 10;
constexpr std::size_t maxCipherKey = 256;
} // namespace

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

kbar2Broadcaster::kbar2Broadcaster(const links& l, const settings& s, encoderBuffer* ring, timing t)
    : baseBroadcaster(l.stalls), m_settings(s), m_kbar21(s.kbar21),
      m_logPrefix("[KBAR2] " + std::to_string(std::rand()) + endpointLogTag(l.endpointName) + " "),
      m_encoderBuffer(ring), m_waitForHeadStart(l.waitForHeadStart), m_timing(std::move(t)),
      m_recvBuffer(std::make_unique<unsigned char[]>(kbarMessage::maxFrame)), m_credit(s.bitrate),
      m_maxPayload(kbarMessage::maxPayload), m_dataTypes{{"mp3", kbarMessage::dataMp3},
                                                         {"mpeg", kbarMessage::dataMp3},
                                                         {"aacp", kbarMessage::dataAac},
                                                         {"aac", kbarMessage::dataAac},
                                                         {"vlb", kbarMessage::dataVlb},
                                                         {"ogg", kbarMessage::dataOgg}},
      m_mimeTypes{{"mp3", "audio/mpeg"}, {"mpeg", "audio/mpeg"}, {"aacp", "audio/aacp"},
                  {"aac", "audio/aac"},  {"vlb", "audio/vlb"},   {"ogg", "audio/ogg"}}
{
    setName("Disconnected");
    resetCredit();
}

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

void kbar2Broadcaster::info(const std::string& text)
{
    processLog(makeInfoMessage(m_logPrefix + text));
}

void kbar2Broadcaster::warn(const std::string& text)
{
    processLog(makeWarningMessage(m_logPrefix + text));
}

void kbar2Broadcaster::error(const std::string& text)
{
    processLog(makeErrorMessage(m_logPrefix + text));
}

void kbar2Broadcaster::debug(const std::string& text)
{
    if (gConfig.kbardebug())
    {
        processLog(makeDebugMessage(m_logPrefix + text));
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
    m_streaming.store(false);
}

bool kbar2Broadcaster::encoderGone()
{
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
    if (!isDottedAddress(host))
    {
        info("Resolving stream host");
        std::string address;
        if (socketOps::resolve(host, 0, address) != 0 || address.empty())
        {
            warn("Error resolving stream host [waiting 30s] (" + host + ")");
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
    clearStates();
    pushState(&kbar2Broadcaster::state_Reconnect);
    // The server sees the connection end now, not after the wait.
    closeStreamSocket();
    m_packetBuffer.reset();
    error("Waiting 30 seconds");
    waitAfterFailure();
    {
        stackLock guard(m_currentMetadataLock);
        if (m_currentMetadataSent)
        {
            // In front of anything newer, so the newest title ends up in force.
            m_metadataQueue.pushFront(m_currentMetadata);
            m_currentMetadataSent = false;
        }
    }
    stackLock guard(m_specialFileLock);
    requeueSentSpecialFiles();
}

void kbar2Broadcaster::beginRequest(state reply)
{
    m_recvCount = 0;
    m_replyDeadline = serverClock::now() + m_timing.replyTimeout;
    m_lastSendProgress = serverClock::now();
    pushState(reply);
    pushState(&kbar2Broadcaster::state_RecvPacket);
    pushState(&kbar2Broadcaster::state_SendBuffered);
    m_packetBuffer.reset();
}

void kbar2Broadcaster::state_RecvPacket()
{
    pushState(&kbar2Broadcaster::state_RecvPacket);
    try
    {
        const int n = m_recvCount;
        int want = 0;
        if (n < kbarMessage::headerBytes)
        {
            want = kbarMessage::headerBytes - n;
        }
        else
        {
            if (m_recvBuffer[0] != kbarMessage::syncByte)
            {
                throw std::runtime_error("Bad packet. no sync byte");
            }
            const int length = (m_recvBuffer[4] << 8) | m_recvBuffer[5];
            if (length > kbarMessage::maxPayload)
            {
                throw std::runtime_error("Payload is larger than allowed maximum");
            }
            want = length + 7 - n;
            if (want == 0)
            {
                if (m_recvBuffer[kbarMessage::headerBytes + length] != 0)
                {
                    throw std::runtime_error("Packet is not null terminated");
                }
                m_stateStack.pop_back();
                return;
            }
        }
        const ssize_t r = ::recv(m_socket, m_recvBuffer.get() + n, static_cast<std::size_t>(want), 0);
        if (r == 0)
        {
            throw std::runtime_error("Server went away");
        }
        if (r < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                throw std::runtime_error("Socket read error");
            }
            if (serverClock::now() > m_replyDeadline)
            {
                throw std::runtime_error("No answer from stream host in time");
            }
            waitReadable(m_socket, readWaitMs);
            return;
        }
        m_recvCount += static_cast<int>(r);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

std::vector<std::string> kbar2Broadcaster::replyFields(std::uint16_t expected, const char* name)
{
    std::uint16_t type = 0;
    auto fields = kbarMessage::parseResponse(m_recvBuffer.get(), m_recvCount, type);
    if (type != expected)
    {
        throw std::runtime_error("Unexpected message type (" + std::to_string(type) + ") in " + name +
                                 " response.");
    }
    return fields;
}

void kbar2Broadcaster::state_SendCipher()
{
    beginRequest(&kbar2Broadcaster::state_CipherResponse);
    queueStringPacket("2.1", kbarMessage::cipher);
}

void kbar2Broadcaster::state_CipherResponse()
{
    try
    {
        const auto fields = replyFields(kbarMessage::cipher, "cipher");
        if (fields.size() < 2)
        {
            throw std::runtime_error("Badly formed cipher response. Needs 2 fields, only " +
                                     std::to_string(fields.size()) + " received");
        }
        if (fields[0] == "NAK")
        {
            throw std::runtime_error("Cipher response failed because " + fields[1]);
        }
        if (fields[0] != "ACK")
        {
            throw std::runtime_error("Unknown cipher response [" + fields[0] + "]");
        }
        if (fields[1].size() > maxCipherKey)
        {
            throw std::runtime_error("Cipher key is too long");
        }
        m_cipherKey = fields[1];
        pushState(&kbar2Broadcaster::state_Authenticate);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

void kbar2Broadcaster::state_Authenticate()
{
    std::string payload;
    const std::string stream = std::to_string(m_settings.streamId);
    if (m_kbar21)
    {
        info("Sending Kessabar 2.1 authentication");
        payload = "2.1:" + stream + ":" +
                  kbarFrame::encipherHex(m_settings.userId.toStdString(), m_cipherKey) + ":" +
                  kbarFrame::encipherHex(m_settings.auth.toStdString(), m_cipherKey);
    }
    else
    {
        info("Sending Kessabar2 authentication");
        payload = "2:" + stream + ":" + m_settings.userId.toStdString() + ":" + m_settings.auth.toStdString();
    }
    beginRequest(&kbar2Broadcaster::state_AuthenticationResponse);
    queueStringPacket(payload, kbarMessage::authenticate);
}

void kbar2Broadcaster::state_AuthenticationResponse()
{
    try
    {
        const auto fields = replyFields(kbarMessage::authenticate, "authentication");
        if (fields.size() < 3)
        {
            throw std::runtime_error("Badly formed authentication response. Needs 3 fields, only " +
                                     std::to_string(fields.size()) + " received");
        }
        if (fields[0] == "NAK")
        {
            throw std::runtime_error("Authentication failed because " + fields[2]);
        }
        if (fields[0] != "ACK")
        {
            throw std::runtime_error("Unknown authentication response [" + fields[0] + "]");
        }
        pushState(m_kbar21 ? &kbar2Broadcaster::state_SendMimeType : &kbar2Broadcaster::state_BroadcastSetup);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}
