/*
 * Drives one DJ connection as a state machine that moves a step each time dispatch() is called.
 * stateGETMESSAGE() collects a frame and picks the next state from its type, and that state's
 * handler then works on the frame held in m_receiveBuffer. Control messages and logins are
 * answered through reply(), which parks the follow-up state in m_nextState until stateSENDREPLY()
 * has sent the last byte; audio and metadata go straight back to GETMESSAGE without an answer.
 * Once a login is granted, the handlers ask stopRequested() before they act, and stateKILL() is
 * the common end that closes the recording and gives up the permission.
 */
#include "sources/dj/djProtocolKbar.h"

#include "config/access/config.h"
#include "metadata/model/metadataText.h"
#include "net/sockets/socketOps.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djManager.h"
#include "sources/dj/peerText.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#include <sys/socket.h>

namespace
{
const std::string tag = "[DJPROTOCOLKBAR]";

void error(const uniString::utf8& text)
{
    processLog(makeErrorMessage(tag + " " + text));
}

// The name comes from the DJ, so it passes through peerText() before it reaches a log line.
uniString::utf8 quoted(const uniString::utf8& name)
{
    return "`" + peerText(name) + "'";
}
} // namespace

// The cipher key is copied from the configuration once, so the key sent in answer to CIPHER and
// the one used to decipher the login are the same for the whole connection.
djProtocolKbar::djProtocolKbar(const std::string& peerAddress, int peerPort)
    : djProtocol(tag, peerAddress, peerPort),
      m_receiveBuffer(std::make_unique<kbarFrameReader>()),
      m_cipherKey(gConfig.djcipher().toStdString()),
      m_peerAddress(peerAddress),
      m_peerPort(peerPort)
{
    // Doubles as the list of supported types: stateGETMESSAGE() drops a frame whose type is not
    // here. The four audio types share DATA because the handler treats them alike; the format
    // comes from the MIME type message instead.
    m_typeStates = {{kbarFrame::AUTHENTICATIONREQUEST, state_t::AUTHENTICATIONREQUEST},
                    {kbarFrame::CIPHER, state_t::CIPHER},
                    {kbarFrame::BROADCASTSETUP, state_t::BROADCASTSETUP},
                    {kbarFrame::NEGOTIATEBUFFERSIZE, state_t::NEGOTIATEBUFFERSIZE},
                    {kbarFrame::STANDBY, state_t::STANDBY},
                    {kbarFrame::FLUSHCACHEDMETADATA, state_t::FLUSHCACHEDMETADATA},
                    {kbarFrame::LISTENERAUTHENTICATION, state_t::LISTENERAUTHENTICATION},
                    {kbarFrame::MAX_PAYLOAD_SIZE, state_t::MAX_PAYLOAD_SIZE},
                    {kbarFrame::MSGMIMETYPE, state_t::MSGMIMETYPE},
                    {kbarFrame::TERMINATE, state_t::TERMINATE},
                    {kbarFrame::ICYNAME, state_t::ICYNAME},
                    {kbarFrame::ICYGENRE, state_t::ICYGENRE},
                    {kbarFrame::ICYURL, state_t::ICYURL},
                    {kbarFrame::ICYPUB, state_t::ICYPUB},
                    {kbarFrame::METADATAXML, state_t::METADATAXML},
                    {kbarFrame::METADATAXMLNEW, state_t::METADATAXMLNEW},
                    {kbarFrame::FILETRANSFERBEGIN, state_t::FILETRANSFERBEGIN},
                    {kbarFrame::MP3DATA, DATA},
                    {kbarFrame::AACDATA, DATA},
                    {kbarFrame::VLBDATA, DATA},
                    {kbarFrame::OGGDATA, DATA}};
}

djProtocolKbar::~djProtocolKbar()
{
    // Covers a connection dropped in the middle of any state. After an ordinary KILL the same
    // cleanup runs a second time, so its steps must bear repeating. Exceptions stop here, since
    // one leaving a destructor ends the process.
    try
    {
        stateKILL();
    }
    catch (const std::exception& e)
    {
        error(uniString::utf8("~djProtocolKbar() - ") + e.what());
    }
    catch (...)
    {
        error("~djProtocolKbar() - Unknown exception");
    }
}

void djProtocolKbar::killOnNextSlice()
{
    // Only the state changes here; the cleanup runs in the next dispatch(). An answer not yet
    // fully sent is dropped by stateKILL().
    m_state = KILL;
}

timeSliceResult djProtocolKbar::dispatch(socketOps::tSOCKET s)
{
    switch (m_state)
    {
    // Start of a connection, and also the state stateKILL() leaves behind: old credentials, unsent
    // bytes and a leftover frame are cleared before the first read.
    case EMPTY:
        debugState("EMPTY");
        m_loginName.clear();
        m_loginPassword.clear();
        m_buffer.reset();
        m_state = GETMESSAGE;
        m_nextState = EMPTY;
        m_receiveBuffer->consume();
        noteActivity();
        return readable();
    case KILL:
        return stateKILL();
    case GETMESSAGE:
        return stateGETMESSAGE(s);
    case SENDREPLY:
        return stateSENDREPLY(s);
    case AUTHENTICATIONREQUEST:
        return stateAUTHENTICATIONREQUEST(s);
    case CIPHER:
        return stateCIPHER();
    case MSGMIMETYPE:
        return stateMSGMIMETYPE();
    // These share one handler, which switches on m_state again. A new control message needs an
    // entry in m_typeStates, a case here and a case in stateControl(), whose default otherwise
    // answers it as a file transfer.
    case BROADCASTSETUP:
    case NEGOTIATEBUFFERSIZE:
    case STANDBY:
    case FLUSHCACHEDMETADATA:
    case LISTENERAUTHENTICATION:
    case MAX_PAYLOAD_SIZE:
    case TERMINATE:
    case ICYNAME:
    case ICYGENRE:
    case ICYURL:
    case ICYPUB:
    case FILETRANSFERBEGIN:
        return stateControl();
    case METADATAXML:
    case METADATAXMLNEW:
        return stateMetadata();
    case DATA:
        return stateDATA();
    }
    // Reached only when m_state holds a value without a case above. No return follows, so fail()
    // must not come back.
    fail("Unknown state " + tos(static_cast<int>(m_state)));
}

std::string djProtocolKbar::text() const
{
    // Makes a string of the current frame's payload, so handlers call it before consume() and can
    // go on using the text afterwards.
    return kbarFrame::payloadText(m_receiveBuffer->payload(), m_receiveBuffer->payloadLength());
}

timeSliceResult djProtocolKbar::reply(const std::string& answer, state_t next)
{
    std::vector<unsigned char> frame;
    // The answer goes out under the type of the message it answers, which is why m_requestType is
    // remembered apart from the frame.
    kbarFrame::formTextMessage(answer, m_requestType, frame);
    m_buffer.reset();
    m_buffer.writeTHROW(frame.data(), frame.size(), false);
    m_state = SENDREPLY;
    // Not entered yet: stateSENDREPLY() moves on only when the frame is sent in full. With KILL as
    // next, the DJ thus still gets its NAK before the connection ends.
    m_nextState = next;
    noteActivity();
    return writable();
}

bool djProtocolKbar::stopRequested()
{
    // A true result means stop, despite the name of the call. The current frame is dropped here,
    // so a caller must return at once and not go on to its payload.
    if (requestContinuePermission(m_loginName, m_loginPassword, m_contentType))
    {
        m_receiveBuffer->consume();
        m_state = KILL;
        noteActivity();
        return true;
    }
    return false;
}

timeSliceResult djProtocolKbar::stateGETMESSAGE(socketOps::tSOCKET s)
{
    // The receiver slices every connection at least once a second: a DJ told
    // to stop goes then, also while it is silent (its show sent ahead) or in
    // the middle of a frame, not at its next message or its time-out.
    if (hasPermission() && stopRequested())
    {
        return again();
    }
    if (timedOut())
    {
        // Only a DJ that was let in has a title to keep, and it has to be kept before fail() ends
        // the slice.
        if (hasPermission())
        {
            keepTitleForReturn();
        }
        fail("Timeout while waiting to receive packet" + timeoutContext());
    }
    kbarFrameReader& reader = *m_receiveBuffer;
    // Keeps reading until a frame of a supported type is complete or the socket runs dry. A partly
    // read frame stays in the reader and is continued in a later slice.
    for (;;)
    {
        const ssize_t n = ::recv(s, reader.space(), reader.wanted(), 0);
        // recv() gives 0 when the peer has closed its side. A request for zero bytes would give 0
        // as well, so wanted() must be above zero here.
        if (n == 0)
        {
            fail(closedText());
        }
        if (n < 0)
        {
            // Nothing to read yet, or a signal interrupted the call: neither is an error of the
            // connection.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                return readable();
            }
            // Saved first, because the calls that build the text may overwrite errno.
            const int error = errno;
            fail(socketOps::socketErrorText(error) + " receiving from " +
                 peerAddressText(m_peerAddress, m_peerPort).toStdString());
        }
        noteActivity();
        std::uint32_t skipped = 0;
        const kbarFrameReader::result r = reader.took(static_cast<std::uint32_t>(n), skipped);
        // allow() is asked last, so the rate limit is not used up by slices that would log nothing
        // anyway.
        if (skipped > 0 && gConfig.djdebug() && m_syncLog.allow())
        {
            logPeerLine(makeDebugMessage(tag + " Searching for sync"), tag + " Searching for sync");
        }
        // An overlong payload ends the connection, whereas a bad terminator below costs only that
        // frame.
        if (r == kbarFrameReader::tooLong)
        {
            fail("Message payload is longer than 16377 bytes");
        }
        if (r == kbarFrameReader::badTerminator)
        {
            logPeerLine(makeErrorMessage(tag + " Message had invalid terminator, tossing and retrying"),
                        tag + " Message had invalid terminator");
            continue;
        }
        if (r == kbarFrameReader::needMore)
        {
            continue;
        }
        const auto found = m_typeStates.find(reader.type());
        if (found == m_typeStates.end())
        {
            if (m_unknownLog.allow())
            {
                logPeerLine(makeErrorMessage(tag + " No support for msg code " + tos(reader.type())),
                            tag + " No support for msg code");
            }
            // The frame is complete though unsupported, so it must be dropped before the next
            // recv(). The DJ gets no answer to it.
            reader.consume();
            continue;
        }
        // Kept for reply() and stateMetadata(), which need the type after the frame itself has
        // been looked at.
        m_requestType = reader.type();
        m_state = found->second;
        noteActivity();
        // The whole frame is already in memory, so its handler should run without waiting for the
        // socket to become readable.
        return again();
    }
}

std::string djProtocolKbar::closedText() const
{
    // Every frame comes through here, so the text says how far the DJ got:
    // software that gives up at its login differs from a show cut off.
    if (!hasPermission())
    {
        return "Remote socket was closed while waiting for password";
    }
    const std::string dj = " (DJ " + quoted(grantedName()).toStdString() + ")";
    return m_streaming ? "Remote socket was closed while receiving stream" + dj
                       : "Remote socket was closed while setting up the stream" + dj;
}

std::string djProtocolKbar::timeoutContext() const
{
    std::string context = " from " + peerAddressText(m_peerAddress, m_peerPort).toStdString();
    if (hasPermission())
    {
        return context;
    }
    // Nothing but the framed protocol logs in here: an ICY source client
    // given this port waits for an answer that never comes.
    context += " (this port takes the framed DJ protocol";
    // With djport at 0 there is no ICY port to point to, so the hint is left out.
    if (const int djport = gConfig.djport(); djport != 0)
    {
        context += "; ICY DJ clients are given port " + std::to_string(djport);
    }
    return context + ")";
}

timeSliceResult djProtocolKbar::stateSENDREPLY(socketOps::tSOCKET s)
{
    debugState("SENDREPLY");
    // A refused login has no permission, so its NAK is not cut off by this check. For a DJ on air,
    // a stop discards the unsent answer.
    if (hasPermission() && stopRequested())
    {
        return again();
    }
    // Set by holdReplyBack() after a denied login. Tested before timedOut(), so an answer that is
    // still being held is not taken for a time-out.
    if (replyHeldBack())
    {
        return halfSecond();
    }
    if (timedOut())
    {
        fail("Timeout int SENDREPLY");
    }
    if (m_buffer.sendTo(s) > 0)
    {
        noteActivity();
    }
    // The socket may take only part of the frame; the rest waits in m_buffer for the next writable
    // slice.
    if (m_buffer.pending() > 0)
    {
        return writable();
    }
    m_buffer.reset();
    m_state = m_nextState;
    m_nextState = EMPTY;
    noteActivity();
    return again();
}

timeSliceResult djProtocolKbar::stateCIPHER()
{
    debugState("CIPHER");
    const std::string request = text();
    m_receiveBuffer->consume();
    const std::vector<std::string> parts = kbarFrame::fields(request);
    // Only used to fill in the answer: a request without fields is answered as version "2".
    const std::string version = parts.empty() ? "2" : parts[0];
    // Exactly one field reading "2.1" is accepted. A lone "2" gets "NAK:2:Version Error", while
    // "2.1" followed by a second field gets "NAK:2.1:Parse Error"; both then end the connection.
    if (parts.size() == 1 && version == "2.1")
    {
        // From here on the name and password of an authentication request are deciphered, so a
        // CIPHER request has to come before the login.
        m_cipherEnabled = true;
        return reply("ACK:" + m_cipherKey, GETMESSAGE);
    }
    if (parts.size() == 1)
    {
        logPeerLine(makeWarningMessage(tag + " Cipher request version error (" + peerText(request) + ")"),
                    tag + " Cipher request version error");
        return reply("NAK:" + version + ":Version Error", KILL);
    }
    logPeerLine(makeWarningMessage(tag + " Cipher request parse error (" + peerText(request) + ")"),
                tag + " Cipher request parse error");
    return reply("NAK:" + version + ":Parse Error", KILL);
}

timeSliceResult djProtocolKbar::stateAUTHENTICATIONREQUEST(socketOps::tSOCKET s)
{
    debugState("AUTHENTICATIONREQUEST");
    const std::string request = text();
    const std::vector<std::string> parts = kbarFrame::fields(request);
    const std::string version = parts.empty() ? "2" : parts[0];
    // Four fields are required: the first is the version, the third the name and the fourth the
    // password; the second is not read.
    if (parts.size() != 4)
    {
        m_receiveBuffer->consume();
        // Unlike the cipher warnings, this one leaves the request out, as it may contain the name
        // and password.
        logPeerLine(makeWarningMessage(tag + " Authentication string parse error ()"),
                    tag + " Authentication string parse error");
        return reply("NAK:" + version + ":ParseError", KILL);
    }
    if (hasPermission())
    {
        // One connection stands for one login: a second one is refused
        // without asking the DJ manager again.
        m_receiveBuffer->consume();
        peerWarning("Repeated authentication refused for ", quoted(grantedName()));
        return reply("NAK:" + version + ":Deny", GETMESSAGE);
    }
    // Assigned only after the check for a repeated login, so the credentials that stopRequested()
    // passes on remain those that were granted.
    m_loginName = parts[2];
    m_loginPassword = parts[3];
    if (m_cipherEnabled)
    {
        m_loginName = kbarFrame::decipherHex(parts[2], m_cipherKey);
        m_loginPassword = kbarFrame::decipherHex(parts[3], m_cipherKey);
    }
    // The only place that hands out m_archive, which later decides whether a MIME type message
    // opens a recording.
    const int answer = requestRunPermission(m_loginName, m_loginPassword, m_peerAddress, m_peerPort, m_archive);
    if (answer == djManager::granted)
    {
        m_receiveBuffer->consume();
        logPeerLine(makeInfoMessage(tag + " DJ " + quoted(m_loginName) + " connected using version " + peerText(version)),
                    tag + " connected using version");
        return reply("ACK:" + version + ":Allow", GETMESSAGE);
    }
    if (answer == djManager::denied)
    {
        m_receiveBuffer->consume();
        logPeerLine(makeWarningMessage(tag + " Login denied from " + quoted(m_loginName) + " (" + denialReason() +
                                       ") at " + peerAddressText(m_peerAddress, m_peerPort)),
                    tag + " Login denied");
        holdReplyBack();
        // "Deny" tells the DJ's software that its login is wrong; a login
        // the throttle refused unread may well be right.
        return reply("NAK:" + version + (refusedUnchecked() ? ":Too many failed logins, try again later" : ":Deny"),
                     KILL);
    }
    // No decision yet. The frame is deliberately not consumed and the state stays the same, so the
    // next slice parses the same request and asks again; that is why each answering branch above
    // consumes it for itself.
    return keepWaitingForPermission(s);
}

timeSliceResult djProtocolKbar::stateMSGMIMETYPE()
{
    debugState("MSGMIMETYPE");
    // Cleared before the permission check, so the DJ manager is asked without the old type while a
    // new one is being negotiated.
    m_contentType.clear();
    if (stopRequested())
    {
        return again();
    }
    const std::string request = text();
    m_receiveBuffer->consume();
    const std::vector<std::string> parts = kbarFrame::fields(request, '/');
    if (parts.size() != 2)
    {
        peerWarning("Mime type parse error ", "(" + peerText(request) + ")");
        return reply("NAK:Parse error", KILL);
    }
    // Cuts off parameters: "aacp;x=1" becomes "aacp". Without a ";" find() gives npos and substr()
    // keeps the whole text.
    const std::string subtype = parts[1].substr(0, parts[1].find(';'));
    // Only types a live decoder can play go on air.
    if (parts[0] != "audio" || (subtype != "mpeg" && subtype != "aacp" && subtype != "aac"))
    {
        peerWarning("Unsupported mime type ", "(" + peerText(request) + ")");
        return reply("NAK:Unsupported mime type", KILL);
    }
    peerInfo("Mime type for ", peerText(m_loginName) + " is " + peerText(request));
    // Queued first: should reply() throw, the new type is not set and no new recording is started.
    const timeSliceResult r = reply("ACK:Ok", GETMESSAGE);
    // "audio/mpeg" becomes "mp3"; "audio/aac" and "audio/aacp" both become "aacp". A non-empty
    // value is also what lets STANDBY succeed.
    m_contentType = subtype == "mpeg" ? "mp3" : "aacp";
    if (m_archive)
    {
        // A repeated type message starts a new recording.
        m_recording.open(grantedName(), m_contentType, tag);
    }
    return r;
}

timeSliceResult djProtocolKbar::stateControl()
{
    if (stopRequested())
    {
        return again();
    }
    const std::string request = text();
    // The request has been copied, so the frame can go before the switch, and no case has to
    // consume it.
    m_receiveBuffer->consume();
    const std::vector<std::string> parts = kbarFrame::fields(request);
    const uniString::utf8 name = peerText(m_loginName);
    const uniString::utf8 shown = peerText(request);
    switch (m_state)
    {
    // The bitrate is only logged; nothing is set from it. As with the other messages checked for
    // two fields, a wrong count ends the connection after the NAK.
    case BROADCASTSETUP:
        debugState("BROADCASTSETUP");
        if (parts.size() == 2)
        {
            peerInfo("Bitrate for ", name + " is " + shown);
            return reply("ACK", GETMESSAGE);
        }
        peerWarning("Bitrate parse error ", "(" + shown + ")");
        return reply("NAK:Parse error", KILL);
    case NEGOTIATEBUFFERSIZE:
        debugState("NEGOTIATEBUFFERSIZE");
        if (parts.size() == 2)
        {
            peerInfo("Buffer sizes for ", name + " are " + shown);
            // Confirms the first of the two sizes by sending it back: fields 128 and 64 give
            // "ACK:128".
            return reply("ACK:" + parts[0], GETMESSAGE);
        }
        peerWarning("Negotiate buffer size parse error ", "(" + shown + ")");
        return reply("NAK:Parse error", KILL);
    case MAX_PAYLOAD_SIZE:
        debugState("MAX_PAYLOAD_SIZE");
        if (parts.size() == 2)
        {
            const auto a = static_cast<std::uint32_t>(std::atoi(parts[0].c_str()));
            const auto b = static_cast<std::uint32_t>(std::atoi(parts[1].c_str()));
            // Repeated messages can only narrow the range. If 4000 and 100 have brought it to
            // 4000/100, a later 8000 and 50 changes nothing, and the answer is again "ACK:4000".
            m_maxPayloadSize = std::min(a, m_maxPayloadSize);
            m_minPayloadSize = std::max(m_minPayloadSize, b);
            peerInfo("Payload sizes for ", name + " are " + tos(m_maxPayloadSize) + "/" + tos(m_minPayloadSize));
            return reply("ACK:" + tos(m_maxPayloadSize), GETMESSAGE);
        }
        peerWarning("Max payload size parse error ", "(" + shown + ")");
        return reply("NAK:Parse error", KILL);
    case STANDBY:
        debugState("STANDBY");
        // The stream needs a MIME type accepted earlier on this connection, so MSGMIMETYPE must
        // come before STANDBY.
        if (!m_contentType.empty())
        {
            peerInfo("Ready to receive stream");
            // Affects only how closedText() words a hang-up. stateDATA() sets it too, for a DJ
            // that sends audio without STANDBY.
            m_streaming = true;
            return reply("ACK:Data transfer mode", GETMESSAGE);
        }
        peerWarning("Standby received but no decoder set.");
        return reply("NAK:Configuration Error", KILL);
    case FLUSHCACHEDMETADATA:
        debugState("FLUSHCACHEDMETADATA");
        return reply("ACK:Ok", GETMESSAGE);
    case LISTENERAUTHENTICATION:
        debugState("LISTENERAUTHENTICATION");
        return reply("ACK:Ok", GETMESSAGE);
    case TERMINATE:
        debugState("TERMINATE");
        peerInfo("Terminate received from DJ ", quoted(m_loginName));
        // The acknowledgement is sent in full first; the recording is closed and the permission
        // released in the KILL state after it.
        return reply("ACK:Ok", KILL);
    // This and the next three ICY messages are logged and acknowledged, and their values are not
    // stored.
    case ICYNAME:
        debugState("ICYNAME");
        peerInfo("ICYNAME for ", name + " is " + shown);
        return reply("ACK", GETMESSAGE);
    case ICYGENRE:
        debugState("ICYGENRE");
        peerInfo("ICYGENRE for ", name + " is " + shown);
        return reply("ACK", GETMESSAGE);
    case ICYURL:
        debugState("ICYURL");
        peerInfo("ICYURL for ", name + " is " + shown);
        return reply("ACK", GETMESSAGE);
    case ICYPUB:
        debugState("ICYPUB");
        peerInfo("ICYPUB for ", name + " is " + shown);
        return reply("ACK", GETMESSAGE);
    // Among the states dispatch() sends here, only FILETRANSFERBEGIN is left. It is refused, but
    // the connection goes on.
    default:
        debugState("FILETRANSFERBEGIN");
        peerInfo("FILETRANSFERBEGIN for ", name);
        return reply("NAK:DJs may not update intro/backup files", GETMESSAGE);
    }
}

timeSliceResult djProtocolKbar::stateMetadata()
{
    debugState(m_state == METADATAXML ? "METADATAXML" : "METADATAXMLNEW");
    if (stopRequested())
    {
        return again();
    }
    // Whatever becomes of the piece, no answer is sent and the connection continues: a malformed
    // one is dropped and the next frame awaited.
    handleMetadataPiece(m_requestType);
    m_state = GETMESSAGE;
    noteActivity();
    return readable();
}

void djProtocolKbar::handleMetadataPiece(std::uint16_t messageType)
{
    const unsigned char* p = m_receiveBuffer->payload();
    const std::uint32_t length = m_receiveBuffer->payloadLength();
    m_receiveBuffer->consume();
    // The header takes six bytes. The check also keeps length - 6 below from wrapping round, as it
    // is unsigned; exactly six bytes make an empty piece.
    if (length < 6)
    {
        return;
    }
    // Three 16-bit numbers, high byte first. The bytes 00 07 00 03 00 01 mean document 7, three
    // pieces in all, this being piece 1.
    const int id = (p[0] << 8) | p[1];
    const int span = (p[2] << 8) | p[3];
    const int index = (p[4] << 8) | p[5];
    const uniString::utf8 who = "DJ " + quoted(m_loginName);
    if (span < 1 || span > 32)
    {
        logPeerLine(makeErrorMessage(tag + " " + who + " sent metadata with out of range span " + tos(span)),
                    tag + " sent metadata with out of range span");
        return;
    }
    // Pieces count from 1, so 0 is refused as well.
    if (index < 1 || index > 32)
    {
        logPeerLine(makeErrorMessage(tag + " " + who + " sent metadata with out of range index " + tos(index)),
                    tag + " sent metadata with out of range index");
        return;
    }
    // Both values are in range by now, but piece 4 of 3 is still impossible.
    if (index > span)
    {
        logPeerLine(makeErrorMessage(tag + " " + who + " sent metadata index value greater than span " + tos(span) +
                                     "/" + tos(index)),
                    tag + " sent metadata index value greater than span");
        return;
    }
    kbarMetadataAssembler& pieces = messageType == kbarFrame::METADATAXML ? m_metadataPieces : m_newMetadataPieces;
    const std::optional<std::string> document = pieces.add(id, span, index, kbarFrame::payloadText(p + 6, length - 6));
    // The document is still incomplete; the piece has been handed to the assembler and later ones
    // may finish it.
    if (!document)
    {
        return;
    }
    peerInfo("Relaying metadata for ", who);
    metadataRecord record;
    record.rawMetadata = xmlDocumentUtf8OrLatin1(*document);
    // Exactly one of the two flags is set, telling the receiver of the record which kind of
    // document it holds.
    record.metadataXml = messageType == kbarFrame::METADATAXML;
    record.newMetadataXml = !record.metadataXml;
    // Without a source manager the finished document is dropped quietly.
    if (sourceManagerInterface* manager = theSourceManager.get())
    {
        manager->setSourceMetadata(record, sourceDescriptor_dj(grantedName()), false);
    }
}

timeSliceResult djProtocolKbar::stateDATA()
{
    if (stopRequested())
    {
        return again();
    }
    const unsigned char* payload = m_receiveBuffer->payload();
    const std::uint32_t length = m_receiveBuffer->payloadLength();
    m_streaming = true;
    // The live buffer and the recording take the same bytes, and the frame is consumed only after
    // both. The recording is offered the audio whether or not m_archive is set.
    writeLiveAudio(payload, length);
    m_recording.write(payload, length);
    m_receiveBuffer->consume();
    m_state = GETMESSAGE;
    noteActivity();
    return readable();
}

timeSliceResult djProtocolKbar::stateKILL()
{
    debugState("KILL");
    m_buffer.reset();
    m_recording.close();
    m_loginName.clear();
    m_loginPassword.clear();
    // The login names are already cleared, so the release depends on what the base class itself
    // remembers of the grant.
    releasePermissionAndLiveRing();
    m_state = EMPTY;
    noteActivity();
    timeSliceResult r;
    // Reports the connection as finished instead of asking for another wait on the socket.
    r.done();
    return r;
}
