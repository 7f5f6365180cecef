// The login of the Kessabar broadcaster: a request and the reading of its
// reply packet, then the cipher exchange (2.1) and the authentication.

#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/kessabar/kbarMessage.h"
#include "sources/kessabar/kbarFrame.h"

#include <cerrno>
#include <stdexcept>

#include <sys/socket.h>

namespace
{
// Bounds one wait for the socket, so the state returns to the loop and the deadline is looked at
// again soon.
constexpr int readWaitMs = 10;
constexpr std::size_t maxCipherKey = 256;
} // namespace

// Sets up one request and its reply. The state pushed last runs first: the packet is sent, the
// reply is read, then the reply state judges it. Callers queue their packet after this call, since
// it empties the packet buffer.
void kbar2Broadcaster::beginRequest(state reply)
{
    m_recvCount = 0;
    // Runs from the start of the request, so time spent sending counts against the reply as well.
    m_replyDeadline = serverClock::now() + m_timing.replyTimeout;
    // Without this, sendStalled could measure from an earlier request and end this one at its
    // first full socket.
    m_lastSendProgress = serverClock::now();
    pushState(reply);
    pushState(&kbar2Broadcaster::state_RecvPacket);
    pushState(&kbar2Broadcaster::state_SendBuffered);
    m_packetBuffer.reset();
}

// Gathers one reply packet over as many steps as it takes. It puts itself back on the stack first,
// and m_recvCount carries the progress from step to step.
void kbar2Broadcaster::state_RecvPacket()
{
    pushState(&kbar2Broadcaster::state_RecvPacket);
    try
    {
        const int n = m_recvCount;
        int want = 0;
        if (n < kbarMessage::headerBytes)
        {
            // The header comes first, as it holds the length. Asking for just the missing bytes
            // keeps anything after this packet in the socket.
            want = kbarMessage::headerBytes - n;
        }
        else
        {
            if (m_recvBuffer[0] != kbarMessage::syncByte)
            {
                throw std::runtime_error("Bad packet. no sync byte");
            }
            // The length is big-endian: bytes 0x01 and 0x2C give 300.
            const int length = (m_recvBuffer[4] << 8) | m_recvBuffer[5];
            if (length > kbarMessage::maxPayload)
            {
                throw std::runtime_error("Payload is larger than allowed maximum");
            }
            // A packet is 6 header bytes, the payload and a closing zero. With a length of 300 and
            // the header read, 301 bytes are still wanted.
            want = length + 7 - n;
            if (want == 0)
            {
                if (m_recvBuffer[kbarMessage::headerBytes + length] != 0)
                {
                    throw std::runtime_error("Packet is not null terminated");
                }
                // Takes off the entry pushed at the top of this state, which uncovers the reply
                // state that beginRequest put below it.
                m_stateStack.pop_back();
                return;
            }
        }
        const ssize_t r = ::recv(m_socket, m_recvBuffer.get() + n, static_cast<std::size_t>(want), 0);
        // The wanted count is above 0 here, so a result of 0 can only mean that the server closed
        // the connection.
        if (r == 0)
        {
            throw std::runtime_error("Server went away");
        }
        if (r < 0)
        {
            // These three mean that nothing could be read just now; other errors end the
            // connection.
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

// Splits the received packet and insists on the expected type. It throws on a mismatch, so the
// reply states call it inside their try blocks and turn the error into a disconnect.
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
        // Checked before the words, because both NAK and ACK use the second field: the reason or
        // the key.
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
        // A key of 256 bytes still passes, one of 257 ends the login.
        if (fields[1].size() > maxCipherKey)
        {
            throw std::runtime_error("Cipher key is too long");
        }
        // Must be stored before state_Authenticate runs, which enciphers the user id and the
        // password with it.
        m_cipherKey = fields[1];
        pushState(&kbar2Broadcaster::state_Authenticate);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

// Joins version, stream id, user and password with colons; for stream 3 the payload starts with
// 2.1:3: or 2:3: depending on the protocol. The 2.1 form relies on the key from
// state_CipherResponse.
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
        // This reply needs three fields, and a refusal has its reason in the third, not in the
        // second as in the cipher reply.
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
        // The MIME type request belongs to 2.1; on 2.0 the setup starts with the bitrate.
        pushState(m_kbar21 ? &kbar2Broadcaster::state_SendMimeType : &kbar2Broadcaster::state_BroadcastSetup);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}
