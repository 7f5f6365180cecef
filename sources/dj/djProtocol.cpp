/*
 * Carries what a DJ source connection needs whatever its wire format. A subclass supplies the
 * state machine in dispatch; timeSlice runs it and turns an exception into a logged line and a
 * kill on the next slice. A login passes through requestRunPermission, repeatedly while the
 * manager says wait, and its audio then goes through writeLiveAudio into the DJ live ring. How
 * releaseWith ends the session depends on what was noted on the way: whether permission was
 * granted, whether audio reached the ring and whether the title is to be kept.
 */
#include "sources/dj/djProtocol.h"

#include "config/access/config.h"
#include "runtime/buffers/circularBuffer.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <sys/socket.h>

namespace
{
constexpr auto refusalDelay = std::chrono::seconds(1);
} // namespace

djProtocol::djProtocol(std::string tag, std::string peerAddress, int peerPort)
    : m_tag(std::move(tag)), m_peerAddress(std::move(peerAddress)), m_peerPort(peerPort)
{
}

// The kind must stay free of names and addresses, since lines are limited per kind: a varying part
// would give each peer an allowance of its own. That is why the peer is added to the text only.
void djProtocol::logPeerLine(const Zelk_logger::message& line, const std::string& kind) const
{
    djManager* manager = theDJManager.get();
    if (manager == nullptr)
    {
        processLog(line);
        return;
    }
    const auto text = line.fields().find("msg");
    const uniString::utf8 peer = peerAddressText(m_peerAddress, m_peerPort);
    // A DJ who has logged in is named by its login in its lines.
    if (m_hasPermission || text == line.fields().end() || text->second.find(peer) != uniString::utf8::npos)
    {
        manager->logPeerLine(line, kind, m_peerAddress);
        return;
    }
    Zelk_logger::message::fieldMap fields = line.fields();
    fields["msg"] = text->second + " at " + peer;
    manager->logPeerLine(Zelk_logger::message(line.typeCode(), fields), kind, m_peerAddress);
}

void djProtocol::peerInfo(const std::string& words, const uniString::utf8& rest) const
{
    logPeerLine(makeInfoMessage(m_tag + " " + words + rest), m_tag + " " + words);
}

void djProtocol::peerWarning(const std::string& words, const uniString::utf8& rest) const
{
    logPeerLine(makeWarningMessage(m_tag + " " + words + rest), m_tag + " " + words);
}

void djProtocol::peerError(const std::string& words, const uniString::utf8& rest) const
{
    logPeerLine(makeErrorMessage(m_tag + " " + words + rest), m_tag + " " + words);
}

timeSliceResult djProtocol::timeSlice(socketOps::tSOCKET s)
{
    try
    {
        return dispatch(s);
    }
    catch (const std::exception& e)
    {
        logPeerLine(makeErrorMessage(m_tag + " " + e.what()), lineKind(m_tag + " " + e.what()));
    }
    catch (...)
    {
        logPeerLine(makeErrorMessage(m_tag + " Unknown exception"), m_tag + " Unknown exception");
    }
    // Reached only after an exception. The subclass's kill state then cleans up in a slice of its
    // own, so permission and the live ring are released on the same path as at an ordinary end.
    killOnNextSlice();
    return again();
}

timeSliceResult djProtocol::readable()
{
    timeSliceResult r;
    r.readSet();
    return r;
}

timeSliceResult djProtocol::writable()
{
    timeSliceResult r;
    r.writeSet();
    return r;
}

timeSliceResult djProtocol::again()
{
    timeSliceResult r;
    r.runAgain();
    return r;
}

timeSliceResult djProtocol::halfSecond()
{
    timeSliceResult r;
    r.runAgain();
    r.seconds = 0;
    r.microseconds = 500000;
    return r;
}

void djProtocol::fail(const std::string& text)
{
    throw std::runtime_error(text);
}

void djProtocol::debugState(const char* name) const
{
    if (gConfig.djdebug())
    {
        logPeerLine(makeDebugMessage(m_tag + " State " + name), m_tag + " State " + name);
    }
}

// Counts whole seconds, and the limit itself still passes: with a limit of 30, 30 silent seconds
// are fine and 31 are not. m_lastActivity starts at 0, so noteActivity must run before the first
// check.
bool djProtocol::timedOut() const
{
    return std::time(nullptr) - m_lastActivity > gConfig.autodumpsourcetime();
}

timeSliceResult djProtocol::keepWaitingForPermission(socketOps::tSOCKET s)
{
    // A newcomer waits while the previous DJ's buffered audio plays out, which
    // can take longer than any idle limit: only the DJ giving up ends the wait.
    char probe = 0;
    // MSG_PEEK leaves an arrived byte in the socket for the state that will read it, and
    // MSG_DONTWAIT keeps the receiver thread from blocking. An answer of 0 means that the peer has
    // closed its side.
    const ssize_t peeked = ::recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    {
        fail("Remote socket was closed while waiting for permission");
    }
    noteActivity();
    return halfSecond();
}

// The steady clock keeps the delay at its length when the wall clock is set. Until this is called
// m_replyNotBefore is the clock's epoch, so a granted login is not held back.
void djProtocol::holdReplyBack()
{
    m_replyNotBefore = std::chrono::steady_clock::now() + refusalDelay;
}

bool djProtocol::replyHeldBack() const
{
    return std::chrono::steady_clock::now() < m_replyNotBefore;
}

void djProtocol::writeLiveAudio(const unsigned char* data, std::size_t length)
{
    const auto size = static_cast<std::uint32_t>(length);
    const std::uint32_t taken = djLiveBuffer.require().write(data, size);
    // Once set it stays set for the session: a single accepted byte is enough for releaseWith to
    // consider playing the show out, even if later writes find no room.
    m_wroteLiveAudio = m_wroteLiveAudio || taken > 0;
    // The rate limit is asked only when something was lost, so writes that fit do not use up its
    // allowance. With 16384 bytes offered and 10000 taken, 6384 are dropped.
    if (taken < size && m_lostDataLog.allow())
    {
        logPeerLine(makeErrorMessage(m_tag +
                                     " Data arriving too fast for processing - some has been lost in the last second."),
                    m_tag + " Data arriving too fast");
    }
}

void djProtocol::releasePermissionAndLiveRing()
{
    releaseWith(true);
}

int djProtocol::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                     const std::string& address, int port, bool& archive)
{
    m_djName = name;
    m_djPassword = password;
    m_denialReason.clear();
    m_refusedUnchecked = false;
    if (m_hasPermission)
    {
        m_denialReason = "this connection is already logged in";
        return djManager::denied;
    }
    djManager& manager = theDJManager.require();
    // One attempt can span many calls. If the first is admitted and told to wait, the calls that
    // follow every half second skip admitLogin, so a long wait counts once against the address and
    // not dozens of times.
    const bool firstAsk = !m_loginAdmitted;
    if (firstAsk && !manager.admitLogin(address, &m_denialReason))
    {
        m_refusedUnchecked = true;
        return djManager::denied;
    }
    m_loginAdmitted = true;
    bool credentialsRight = false;
    const int answer = manager.runPermission(name, password, address, port, archive, m_denialReason, &credentialsRight);
    // A right password takes the counted failure back even when the answer is wait or denied. Only
    // the first ask was counted, so only the first ask takes it back.
    if (firstAsk && credentialsRight)
    {
        manager.loginSucceeded(address);
    }
    if (answer == djManager::denied)
    {
        // A further login on this connection is a new guess.
        m_loginAdmitted = false;
    }
    if (answer == djManager::granted)
    {
        m_hasPermission = true;
        // Kept apart from m_djName, which a further login on this connection overwrites even when
        // it is refused; the release must name the account that holds permission.
        m_grantedName = name;
        m_wroteLiveAudio = false;
        m_keepTitle = false;
    }
    return answer;
}

bool djProtocol::requestContinuePermission(const uniString::utf8& name, const uniString::utf8& password,
                                           const std::string& type)
{
    return theDJManager.require().continuePermission(name, password, type);
}

void djProtocol::releasePermission()
{
    releaseWith(false);
}

void djProtocol::releaseWith(bool emptyLiveRing)
{
    if (!m_hasPermission)
    {
        return;
    }
    // Cleared before the work below, so that a second release, such as the destructor's after a
    // kill state, returns at once.
    m_hasPermission = false;
    const uniString::utf8 name = m_grantedName;
    m_grantedName.clear();
    circularBuffer* ring = djLiveBuffer.get();
    djManager& djs = theDJManager.require();
    // The show still buffered is heard out: the DJ step ends the session
    // once it has played it, and keeps the next DJ waiting till then.
    if (emptyLiveRing && m_wroteLiveAudio && ring != nullptr && ring->dataSizeLocked() > 0 && djs.djLeft(name))
    {
        return;
    }
    // Leftovers go before the manager lets the next DJ on: cleared later,
    // they could take the next DJ's first bytes or title with them.
    if (emptyLiveRing && ring != nullptr)
    {
        ring->clear();
    }
    // The session's titles end with it: a later session of the same
    // account starts without a title until it sends one. A DJ dropped for
    // silence keeps it for the return of its software.
    if (sourceManagerInterface* manager = theSourceManager.get(); manager != nullptr && !m_keepTitle)
    {
        manager->removeSourceMetadata(sourceDescriptor_dj(name));
    }
    djs.djDone(name);
}

namespace
{
bool usableInFileName(const uniString::utf8& name)
{
    if (name.empty() || name[0] == '.')
    {
        return false;
    }
    // The unsigned type matters: isalnum is undefined for the negative values that bytes above 127
    // have where char is signed.
    for (const unsigned char c : name)
    {
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-')
        {
            return false;
        }
    }
    return true;
}
} // namespace

// With folder "/rec", name "anna", pattern "_%H." and extension "mp3", nine in the morning gives
// "/rec/anna_09.mp3". No dot is added here, so it has to come from the pattern.
uniString::utf8 djProtocol::archiveFileName(const uniString::utf8& name, const std::string& extension)
{
    if (!usableInFileName(name))
    {
        throw std::runtime_error("DJ login name is not usable in a recording file name");
    }
    std::string path = gConfig.djbroadcasts().toStdString();
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    path += name.toStdString();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char formatted[128];
    const std::string pattern = gConfig.djfilepattern().toStdString();
    // strftime answers 0 when the text and its terminator do not fit the buffer, whose content is
    // then unspecified. That case and an empty pattern both give "_baddatetime." in place of the
    // date.
    const std::size_t length =
        pattern.empty() ? 0 : std::strftime(formatted, sizeof formatted, pattern.c_str(), &local);
    path += length == 0 ? std::string("_baddatetime.") : std::string(formatted, length);
    path += extension;
    return path;
}

// "AACP ; x=1" is cut to "AACP ", lowered and trimmed to "aacp". Only trailing blanks go: " mpeg"
// matches no type word and gives the empty answer.
std::string liveStreamType(const std::string& mimeSubtype)
{
    std::string type = toLower(mimeSubtype.substr(0, mimeSubtype.find(';')));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
    {
        type.pop_back();
    }
    return type == "mpeg" || type == "mp3" || type == "aac" || type == "aacp" ? type : std::string();
}

std::string recordingExtension(const std::string& liveType)
{
    return liveType == "aac" || liveType == "aacp" ? "aac" : "mp3";
}
