/*
 * Takes a DJ through a line-based login, a block of header lines and then raw audio, as a state
 * machine that does one step per slice. The path is EMPTY, NEEDPASS, CHECKPASS, SENDREPLY, GETICY,
 * GETSTREAM and KILL; SENDREPLY serves both the granted and the refused answer and goes on to
 * whatever m_nextState holds. Partial input survives between slices in m_passwordLine and
 * m_buffer, so a state can return at any byte and resume. Failures are thrown, and the base class
 * turns them into KILL, where recording, permission and live ring are given up.
 */
#include "sources/dj/djProtocolCalyxtone.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/liveBuffers.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <stdexcept>

#include <sys/socket.h>

namespace
{
const std::string tag = "[DJPROTOCOLCALYXTONE]";
// Counts the name, the colon and the password, without the line end: 250 bytes pass and the 251st
// fails the connection.
constexpr std::size_t longestPasswordLine = 250;
constexpr std::size_t streamChunk = 16384;
const char grantedReply[] = "OK2\r\nicy-caps:11\r\n\r\n";
const char deniedReply[] = "invalid password\r\n";

} // namespace

djProtocolCalyxtone::djProtocolCalyxtone(const std::string& peerAddress, int peerPort)
    : djProtocol(tag, peerAddress, peerPort), m_peerAddress(peerAddress), m_peerPort(peerPort)
{
}

// Covers a connection destroyed in mid-session, which would otherwise keep its permission and
// block other DJs. After an ordinary KILL the release finds no permission and does nothing.
// Exceptions are caught because one leaving a destructor ends the process.
djProtocolCalyxtone::~djProtocolCalyxtone()
{
    try
    {
        stateKILL();
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(tag + " ~djProtocolCalyxtone() - " + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage(tag + " ~djProtocolCalyxtone() - Unknown exception"));
    }
}

bool djProtocolCalyxtone::isServerProbe(const uniString::utf8& line)
{
    return line == uniString::utf8("!POKE");
}

// Splits at the first colon, so a password may contain colons but a name cannot: "anna:a:b" gives
// "anna" and "a:b". Without a colon both outputs are left untouched.
bool djProtocolCalyxtone::splitLogin(const uniString::utf8& line, uniString::utf8& name,
                                     uniString::utf8& password)
{
    const std::size_t colon = line.find(':');
    if (colon == uniString::utf8::npos)
    {
        return false;
    }
    name = line.substr(0, colon);
    password = line.substr(colon + 1);
    return true;
}

timeSliceResult djProtocolCalyxtone::dispatch(socketOps::tSOCKET s)
{
    switch (m_state)
    {
    case EMPTY:
        return stateEMPTY();
    case NEEDPASS:
        return stateNEEDPASS(s);
    case CHECKPASS:
        return stateCHECKPASS(s);
    case KILL:
        return stateKILL();
    case SENDREPLY:
        return stateSENDREPLY(s);
    case GETICY:
        return stateGETICY(s);
    case GETSTREAM:
        return stateGETSTREAM(s);
    }
    fail("Unknown state " + tos(static_cast<int>(m_state)));
}

void djProtocolCalyxtone::killOnNextSlice()
{
    m_state = KILL;
}

timeSliceResult djProtocolCalyxtone::stateEMPTY()
{
    debugState("EMPTY");
    m_passwordLine.clear();
    m_buffer.reset();
    m_state = NEEDPASS;
    m_nextState = EMPTY;
    // Starts the idle clock; without this the time-out check in NEEDPASS would measure from 0 and
    // fail at once.
    noteActivity();
    return readable();
}

timeSliceResult djProtocolCalyxtone::stateNEEDPASS(socketOps::tSOCKET s)
{
    debugState("NEEDPASS");
    if (timedOut())
    {
        fail("Timeout while waiting to receive password");
    }
    if (m_passwordLine.size() > longestPasswordLine)
    {
        fail("Password length has been exceeded");
    }
    const bool complete = readLine(
        s,
        [this](unsigned char byte)
        {
            m_passwordLine += byte;
            if (m_passwordLine.size() > longestPasswordLine)
            {
                fail("Password length has been exceeded");
            }
        },
        "Remote socket was closed while waiting for password", "Socket error");
    if (!complete)
    {
        return readable();
    }
    if (!splitLogin(m_passwordLine, m_loginName, m_loginPassword))
    {
        if (isServerProbe(m_passwordLine))
        {
            // libshout asks what the server is before it logs in, and then
            // logs in on a connection of its own: nothing went wrong.
            logPeerLine(makeDebugMessage(tag + " Server probe (" + peerText(m_passwordLine) + ") from " +
                                         peerAddressText(m_peerAddress, m_peerPort) + " closed; no login"),
                        tag + " Server probe");
            m_state = KILL;
            return again();
        }
        fail("Received password is in wrong format");
    }
    m_state = CHECKPASS;
    // Asks for writability because the client may send nothing more until it is answered; waiting
    // for input here could stall the login until the time-out.
    return writable();
}

timeSliceResult djProtocolCalyxtone::stateCHECKPASS(socketOps::tSOCKET s)
{
    debugState("CHECKPASS");
    noteActivity();
    // While the answer is wait the state stays CHECKPASS, so the same name and password are
    // presented again half a second later.
    const int answer = requestRunPermission(m_loginName, m_loginPassword, m_peerAddress, m_peerPort, m_archive);
    if (answer == djManager::granted)
    {
        peerInfo("Connected");
        m_buffer.reset();
        m_buffer.writeTHROW(grantedReply, false);
        m_state = SENDREPLY;
        m_nextState = GETICY;
        m_icyLineCount = 0;
        return writable();
    }
    if (answer == djManager::denied)
    {
        logPeerLine(makeWarningMessage(tag + " Login denied from " + peerText(m_loginName) + " (" + denialReason() +
                                       ") at " + peerAddressText(m_peerAddress, m_peerPort)),
                    tag + " Login denied");
        m_buffer.reset();
        m_buffer.writeTHROW(deniedReply, false);
        holdReplyBack();
        m_state = SENDREPLY;
        // The connection ends only after the refusal has been sent. The client gets the same text
        // for every reason; the reason itself goes to the log.
        m_nextState = KILL;
        return writable();
    }
    return keepWaitingForPermission(s);
}

timeSliceResult djProtocolCalyxtone::stateSENDREPLY(socketOps::tSOCKET s)
{
    debugState("SENDREPLY");
    if (replyHeldBack())
    {
        // The delay is of our own making, so it must not count as the client's silence; the
        // time-out runs from the last held-back slice.
        noteActivity();
        return halfSecond();
    }
    if (m_buffer.sendTo(s) > 0)
    {
        noteActivity();
    }
    // A send may take only part of the reply. The rest stays pending and the state is kept, so the
    // next writable slice goes on where this one stopped.
    if (m_buffer.pending() > 0)
    {
        if (timedOut())
        {
            fail("Timeout error in stateSENDREPLY");
        }
        return writable();
    }
    m_buffer.reset();
    m_state = m_nextState;
    m_nextState = EMPTY;
    noteActivity();
    return again();
}

timeSliceResult djProtocolCalyxtone::stateGETICY(socketOps::tSOCKET s)
{
    debugState("GETICY");
    // The type is still unknown here, hence the empty word; GETSTREAM reports the real one.
    if (requestContinuePermission(m_loginName, m_loginPassword, ""))
    {
        m_state = KILL;
        return again();
    }
    if (timedOut())
    {
        fail("Timeout waiting for icy data");
    }
    const bool complete = readLine(
        s, [this](unsigned char byte) { m_buffer.writeTHROW(&byte, 1, false); },
        "Remote socket closed while waiting for ICY data", "Socket error while waiting for ICY data");
    if (!complete)
    {
        return readable();
    }
    noteActivity();
    std::string line;
    m_buffer.getAsString(line);
    m_buffer.reset();
    if (!line.empty())
    {
        determineContentType(line);
        return readable();
    }
    // A blank line ends the headers. The count rises with each line that is not blank, so 0 means
    // the client sent no header at all.
    if (m_icyLineCount == 0)
    {
        fail("Empty ICY data line");
    }
    if (liveStreamType(m_contentType).empty())
    {
        // Nothing could decode it: better the playlist than dead air.
        fail("Stream type " + peerText(m_contentType).toStdString() + " has no live decoder");
    }
    // From here on the type is one of the decoder's plain words, "AACP; x=1" having become "aacp",
    // for the manager as well as the recording.
    m_contentType = liveStreamType(m_contentType);
    m_state = GETSTREAM;
    if (m_archive)
    {
        m_recording.open(grantedName(), m_contentType, tag);
    }
    return readable();
}

// Reads byte by byte so that nothing beyond the line feed is consumed: audio that arrives together
// with the closing blank line stays in the socket for GETSTREAM. False means that the line is not
// finished; the bytes so far have already gone to take, and the next call continues after them.
bool djProtocolCalyxtone::readLine(socketOps::tSOCKET s, const std::function<void(unsigned char)>& take,
                                   const char* closedText, const char* errorText)
{
    for (;;)
    {
        unsigned char byte = 0;
        const ssize_t n = ::recv(s, &byte, 1, 0);
        if (n == 1)
        {
            noteActivity();
            if (byte == '\n')
            {
                return true;
            }
            if (byte != '\r')
            {
                take(byte);
            }
            continue;
        }
        if (n == 0)
        {
            fail(closedText);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        {
            return false;
        }
        // Saved first, because the calls that build the text may change errno.
        const int error = errno;
        fail(errorText + (" " + tos(error)) + " (" + socketOps::errorString(error) + ") from " +
             peerAddressText(m_peerAddress, m_peerPort).toStdString());
    }
}

// Searches the lowered copy but cuts from the original, whose positions are the same. In
// "Content-Type: audio/MPEG" the field is at 0 and the value at 14, so the text from 20 on,
// "MPEG", is kept. A line without the field or without a value leaves the type as it was, and a
// later match replaces an earlier one.
void djProtocolCalyxtone::determineContentType(const std::string& line)
{
    ++m_icyLineCount;
    static const std::string field = "content-type:";
    const std::string lower = toLower(line);
    const std::size_t at = lower.find(field);
    if (at == std::string::npos)
    {
        return;
    }
    // Blanks after the colon are the header's own spacing, whichever way
    // the client writes it.
    const std::size_t value = lower.find_first_not_of(" \t", at + field.size());
    if (value == std::string::npos)
    {
        return;
    }
    if (lower.compare(value, 6, "audio/") == 0)
    {
        m_contentType = line.substr(value + 6);
        return;
    }
    // A stream that says it is no audio at all (liquidsoap's Ogg output
    // sends "application/ogg") keeps that type, so that it is refused for
    // want of a live decoder rather than played as MP3.
    if (at == 0)
    {
        m_contentType = line.substr(value);
    }
}

timeSliceResult djProtocolCalyxtone::stateGETSTREAM(socketOps::tSOCKET s)
{
    if (!m_streamEntered)
    {
        debugState("GETSTREAM");
        m_streamEntered = true;
    }
    if (requestContinuePermission(m_loginName, m_loginPassword, m_contentType))
    {
        m_state = KILL;
        m_streamEntered = false;
        return again();
    }
    if (timedOut())
    {
        // Must come before fail, which throws: the flag is read when KILL releases the session,
        // and without it the title would be removed.
        keepTitleForReturn();
        fail("Auto dump timeout receiving stream");
    }
    unsigned char data[streamChunk];
    const ssize_t n = ::recv(s, data, sizeof data, 0);
    if (n > 0)
    {
        writeLiveAudio(data, static_cast<std::size_t>(n));
        noteActivity();
        // The recording is handed all the bytes received, also those the live ring had no room
        // for.
        m_recording.write(data, static_cast<std::size_t>(n));
        return readable();
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    {
        return readable();
    }
    fail("Source dropped connection. Disconnecting.");
}

// Also run by the destructor, so it must work from any state and more than once. The recording is
// closed before the release, since the release can let the next DJ on.
timeSliceResult djProtocolCalyxtone::stateKILL()
{
    m_streamEntered = false;
    noteActivity();
    debugState("KILL");
    m_state = EMPTY;
    m_buffer.reset();
    m_recording.close();
    m_passwordLine.clear();
    releasePermissionAndLiveRing();
    timeSliceResult r;
    r.done();
    return r;
}
