// The stream setup of the Kessabar broadcaster: MIME type (2.1), bitrate,
// buffer and payload sizes, the ICY texts, the metadata flush and standby.

#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/kessabar/kbarMessage.h"
#include "config/access/config.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>
#include <stdexcept>

namespace
{
// Counted in bytes, not in characters.
constexpr std::size_t icyTextLimit = 255;

// Fewer than 2 fields, "NAK" with its reason, a word other than "ACK".
void checkTwoFields(const std::vector<std::string>& fields, const std::string& badlyFormed,
                    const std::string& refused, const std::string& unknown)
{
    // Once this function returns, the caller may read the second field without a check of its own.
    if (fields.size() < 2)
    {
        throw std::runtime_error(badlyFormed);
    }
    if (fields[0] == "NAK")
    {
        throw std::runtime_error(refused + fields[1]);
    }
    if (fields[0] != "ACK")
    {
        // The texts passed as unknown end with an opening bracket, which is closed here.
        throw std::runtime_error(unknown + fields[0] + "]");
    }
}

// "NAK" needs its reason; a lone "ACK" is accepted.
void checkAckOrNak(const std::vector<std::string>& fields, const std::string& badlyFormed,
                   const std::string& refused, const std::string& unknown)
{
    if (fields[0] == "NAK")
    {
        // Without a second field there is no reason to quote, so the reply itself is reported as
        // malformed.
        throw std::runtime_error(fields.size() < 2 ? badlyFormed : refused + fields[1]);
    }
    if (fields[0] != "ACK")
    {
        throw std::runtime_error(unknown + fields[0] + "]");
    }
}
} // namespace

// First setup step on 2.1. Like the steps after it, it only queues a request; its reply state
// checks the answer and pushes the next step, so the setup advances one answered request at a
// time.
void kbar2Broadcaster::state_SendMimeType()
{
    info("Mime type");
    beginRequest(&kbar2Broadcaster::state_MimeTypeResponse);
    const auto it = m_mimeTypes.find(m_settings.encoderType);
    if (it == m_mimeTypes.end())
    {
        error("No mime type for encoder " + m_settings.encoderType.toStdString());
        // An encoder without a known MIME type does not end the login here: the request goes out
        // with an empty text, a payload of one zero byte, and the server's answer decides.
        queuePacketFromStream("", kbarMessage::mimeType);
        return;
    }
    queuePacketFromStream(it->second, kbarMessage::mimeType);
}

void kbar2Broadcaster::state_MimeTypeResponse()
{
    try
    {
        checkAckOrNak(replyFields(kbarMessage::mimeType, "mime type"),
                      "Badly formed mime type response. Needs 2 fields, only 1 received",
                      "Mime type failed because ", "Unknown mime type response [");
        pushState(&kbar2Broadcaster::state_BroadcastSetup);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

void kbar2Broadcaster::state_BroadcastSetup()
{
    info("Broadcast setup");
    beginRequest(&kbar2Broadcaster::state_BroadcastSetupResponse);
    const std::string rate = std::to_string(m_settings.bitrate);
    // The bitrate is sent twice: 128000 goes out as 128000:128000.
    queuePacketFromStream(rate + ":" + rate, kbarMessage::broadcastSetup);
}

void kbar2Broadcaster::state_BroadcastSetupResponse()
{
    try
    {
        checkAckOrNak(replyFields(kbarMessage::broadcastSetup, "broadcast setup"),
                      "Badly formed broadcast setup response. Needs 2 fields, only 1 received",
                      "Broadcast setup failed because ", "Unknown broadcast setup response [");
        pushState(&kbar2Broadcaster::state_NegotiateBuffer);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

void kbar2Broadcaster::state_NegotiateBuffer()
{
    info("Negotiating buffer sizes");
    beginRequest(&kbar2Broadcaster::state_BufferResponse);
    // A four-hundredth of the bitrate is about twenty seconds of stream in KB: 128000 bit/s gives
    // 320, and 320 KB at 16000 bytes/s last 20 s.
    queuePacketFromStream(std::to_string(m_settings.bitrate / 400) + ":0", kbarMessage::negotiateBuffer);
}

void kbar2Broadcaster::state_BufferResponse()
{
    try
    {
        const auto fields = replyFields(kbarMessage::negotiateBuffer, "buffer negotiation");
        checkTwoFields(fields, "Badly formed negotiate buffer size response. Needs 2 fields, only 1 received",
                       "Buffer negotiation failed because ", "Unknown buffer negotiation response [");
        // The agreed size is only logged; the send loop does not work with it.
        info("Negotiated buffer size is " + fields[1] + "KB");
        pushState(&kbar2Broadcaster::state_NegotiatePayload);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

void kbar2Broadcaster::state_NegotiatePayload()
{
    info("Negotiating payload sizes");
    // An earlier connection may have settled on less, so each negotiation starts again from the
    // largest size.
    m_maxPayload = kbarMessage::maxPayload;
    beginRequest(&kbar2Broadcaster::state_PayloadResponse);
    queuePacketFromStream(std::to_string(kbarMessage::maxPayload) + ":0", kbarMessage::negotiatePayload);
}

// Settles m_maxPayload, which afterwards limits the audio batches, the metadata pieces and the
// file chunks. A size outside the usable range ends the connection.
void kbar2Broadcaster::state_PayloadResponse()
{
    try
    {
        const auto fields = replyFields(kbarMessage::negotiatePayload, "payload negotiation");
        checkTwoFields(fields, "Badly formed payload negotiation response. Needs 2 fields, only 1 received",
                       "Payload negotiation failed because ", "Unknown payload negotiation response [");
        // Text that is no number yields 0, which the lower limit below refuses.
        const int n = std::atoi(fields[1].c_str());
        // The unsigned comparison catches negative values too: -1 turns into the largest unsigned
        // number and counts as too large.
        if (static_cast<unsigned>(n) > static_cast<unsigned>(kbarMessage::maxPayload))
        {
            throw std::runtime_error("Negotiated payload size larger than internal maximum");
        }
        if (n < minimumPayload)
        {
            // Data, metadata and file frames need room beyond their headers.
            throw std::runtime_error("Negotiated payload size " + std::to_string(n) +
                                     " is below the smallest usable size " + std::to_string(minimumPayload));
        }
        // Stored after both checks, so a refused size does not reach the code that cuts packets by
        // it.
        m_maxPayload = n;
        info("Negotiated payload size is " + std::to_string(n));
        pushState(&kbar2Broadcaster::state_SendIcyName);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

// Shared by the name, genre and URL steps. The text goes out without a closing zero of its own,
// unlike the requests made with queuePacketFromStream; an empty value becomes a packet without
// payload.
void kbar2Broadcaster::sendIcyText(const char* label, const uniString::utf8& value, std::uint16_t type,
                                   state reply)
{
    std::string text = value.toStdString();
    if (text.size() > icyTextLimit)
    {
        // A value of 300 bytes is cut to its first 255.
        text.resize(icyTextLimit);
    }
    // The text ends at its first zero byte, as a C string would.
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
    {
        text.resize(nul);
    }
    info(std::string("Configuring ") + label + " [" + text + "]");
    // Has to stand before the queueing, as it empties the packet buffer.
    beginRequest(reply);
    queueStringPacket(text, type);
}

// Judges the answer to one ICY request and moves on to the next step. The label serves both the
// log and the error texts of replyFields.
void kbar2Broadcaster::icyReply(const char* label, std::uint16_t type, state next)
{
    try
    {
        const auto fields = replyFields(type, label);
        if (fields[0] == "NAK")
        {
            if (fields.size() < 2)
            {
                throw std::runtime_error(std::string("Badly formed ") + label +
                                         " response. Needs 2 fields, only 1 received");
            }
            // A refused ICY text is not worth the connection: the refusal is logged and the setup
            // goes on. A malformed or unknown answer still disconnects.
            warn(std::string(label) + " failed because " + fields[1]);
        }
        else if (fields[0] != "ACK")
        {
            throw std::runtime_error(std::string("Unknown ") + label + " response [" + fields[0] + "]");
        }
        pushState(next);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

// Starts the ICY chain of name, genre, URL and public flag, after which the metadata is flushed.
// The values are read from gConfig as each request is built, so a new login picks up the settings
// of that moment.
void kbar2Broadcaster::state_SendIcyName()
{
    sendIcyText("ICY-NAME", gConfig.streamtitle(), kbarMessage::icyName,
                &kbar2Broadcaster::state_IcyNameResponse);
}

void kbar2Broadcaster::state_IcyNameResponse()
{
    icyReply("ICY-NAME", kbarMessage::icyName, &kbar2Broadcaster::state_SendIcyGenre);
}

void kbar2Broadcaster::state_SendIcyGenre()
{
    sendIcyText("ICY-GENRE", gConfig.genre(), kbarMessage::icyGenre,
                &kbar2Broadcaster::state_IcyGenreResponse);
}

void kbar2Broadcaster::state_IcyGenreResponse()
{
    icyReply("ICY-GENRE", kbarMessage::icyGenre, &kbar2Broadcaster::state_SendIcyUrl);
}

void kbar2Broadcaster::state_SendIcyUrl()
{
    sendIcyText("ICY-URL", gConfig.streamurl(), kbarMessage::icyUrl, &kbar2Broadcaster::state_IcyUrlResponse);
}

void kbar2Broadcaster::state_IcyUrlResponse()
{
    icyReply("ICY-URL", kbarMessage::icyUrl, &kbar2Broadcaster::state_SendIcyPub);
}

void kbar2Broadcaster::state_SendIcyPub()
{
    // The flag travels as decimal text with a closing zero, not as a binary number.
    const std::string pub = std::to_string(gConfig.public_());
    info("Configuring ICY-PUB [" + pub + "]");
    beginRequest(&kbar2Broadcaster::state_IcyPubResponse);
    queuePacketFromStream(pub, kbarMessage::icyPub);
}

void kbar2Broadcaster::state_IcyPubResponse()
{
    icyReply("ICY-PUB", kbarMessage::icyPub, &kbar2Broadcaster::state_FlushMetadata);
}

void kbar2Broadcaster::state_FlushMetadata()
{
    info("Flush metadata");
    setName("Flush metadata");
    beginRequest(&kbar2Broadcaster::state_MetadataResponse);
    // With a length of 0 the null pointer is not read: the packet is just the 6 header bytes and
    // the closing zero.
    queuePacket(nullptr, 0, kbarMessage::flushMetadata);
}

void kbar2Broadcaster::state_MetadataResponse()
{
    try
    {
        // Here a lone ACK is refused, as in the standby reply; the MIME type and broadcast setup
        // replies accept one.
        checkTwoFields(replyFields(kbarMessage::flushMetadata, "metadata"),
                       "Badly formed metadata response. Needs 2 fields, only 1 received",
                       "Metadata failed because ", "Unknown metadata response [");
        pushState(&kbar2Broadcaster::state_Standby);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}

// The last request of the setup; its answer opens the data phase.
void kbar2Broadcaster::state_Standby()
{
    info("Standby");
    setName("Standby");
    beginRequest(&kbar2Broadcaster::state_StandbyResponse);
    queuePacket(nullptr, 0, kbarMessage::standby);
}

// Turns the finished setup into streaming: the send loop is pushed, the byte credit starts afresh
// and the type code for the audio packets is looked up. A failure on the way disconnects.
void kbar2Broadcaster::state_StandbyResponse()
{
    try
    {
        checkTwoFields(replyFields(kbarMessage::standby, "standby"),
                       "Badly formed standby response. Needs 2 fields, only 1 received",
                       "Standby failed because ", "Unknown standby response [");
        pushState(&kbar2Broadcaster::state_SendData);
        // The credit counts from this moment, so the time spent on the login does not add up to a
        // burst of audio.
        resetCredit();
        // Searched in lower case, while state_SendMimeType looks up the encoder type as it is
        // written.
        const auto it = m_dataTypes.find(toLower(m_settings.encoderType));
        if (it == m_dataTypes.end())
        {
            // Without a type code loadDataPacket could not label the audio, so there is no default
            // to fall back on.
            throw std::runtime_error("Could not find kessabar type code for encoder type " +
                                     m_settings.encoderType.toStdString());
        }
        m_dataType = it->second;
        info("Streaming");
        setName("OK");
        // Gives the first audio packet the full time allowed by sendStalled.
        m_lastSendProgress = serverClock::now();
        // Set last, once the type code is known. From here on queueMetadataRecord stops dropping
        // overdue records itself, since metadataCheck now takes them off the queue.
        m_streaming.store(true);
    }
    catch (const std::exception& e)
    {
        disconnect(e.what());
    }
}
