/*
 * Opens a relayed stream: connects, sends the request, reads the reply header and follows
 * redirects until a server accepts, then picks the protocol object for the stream. The socket is
 * non-blocking, so each stage tries, checks whether the relay was told to give up, and waits for
 * readiness before trying again. Failures leave as exceptions.
 */
#include "sources/relay/relayOpening.h"

#include "config/access/version.h"
#include "net/sockets/socketOps.h"
#include "net/sockets/socketWait.h"
#include "sources/relay/relayReceive.h"
#include "sources/relay/relayReplyHeader.h"
#include "sources/relay/relay_calyxtone1.h"
#include "sources/relay/relay_calyxtone2.h"
#include "sources/relay/serverText.h"

#include <stdexcept>

namespace
{
// This limits each single wait, not the opening as a whole.
constexpr int waitSeconds = 15;
constexpr std::size_t longestReplyHeader = 10240;
constexpr int mostRedirects = 5;

} // namespace

std::string buildRelayGreeting(const relayEntry& target)
{
    // The path goes into the request line as it stands, which is why relayEntry refuses blanks and
    // control bytes. The Icy-MetaData header asks the server to mix titles into the audio.
    return "GET " + target.path + " HTTP/1.0\r\nHost: " + target.host +
           "\r\nUser-Agent: Kessabar/2.1 mirolane/" + getVersionString().toStdString() +
           "\r\nAccept: */*\r\nIcy-MetaData:1\r\nConnection: close\r\n\r\n";
}

relayOpening::relayOpening(int& socket, const relayEntry& passEntry, abandonCheck abandon, relayLines& lines)
    : m_socket(socket), m_passEntry(passEntry), m_abandon(std::move(abandon)), m_lines(lines)
{
}

void relayOpening::report(const std::string& text) const
{
    if (m_quiet)
    {
        m_lines.debug(text);
        return;
    }
    m_lines.info(text);
}

void relayOpening::checkAbandoned(const relayEntry& named) const
{
    // The check is optional: without one, the opening runs until it succeeds or fails.
    if (m_abandon && m_abandon())
    {
        throw std::runtime_error("Connection aborted for " + named.displayText());
    }
}

bool relayOpening::waitFor(bool read, bool write) const
{
    const std::vector<int> one{m_socket};
    const timespec limit{waitSeconds, 0};
    // A descriptor goes only into the sets asked for; a result of zero or less counts as not
    // ready, which the callers report as a timeout.
    return waitForSockets(read ? one : std::vector<int>{}, write ? one : std::vector<int>{}, &limit) > 0;
}

void relayOpening::connectAndGreet(const relayEntry& target)
{
    // Set before the first line is logged, so that each line is counted against the server it is
    // about, also after a redirect.
    m_lines.setUpstream(target.host + ":" + std::to_string(target.port));
    m_lines.debug("Will attempt to connect to " + printableServerText(target.displayText()));
    m_socket = socketOps::createTCPSocketTHROW();
    // Non-blocking has to come before connect, which would otherwise hold the thread; the outcome
    // is then asked for in the loop below.
    static_cast<void>(socketOps::setNonblock(m_socket, true));
    const std::string address = socketOps::resolveTHROW(target.host, target.port);
    static_cast<void>(socketOps::connect(m_socket, address, target.port));
    for (;;)
    {
        checkAbandoned(target);
        std::string error;
        const int state = socketOps::connectComplete(m_socket, error);
        if (state == 0)
        {
            throw std::runtime_error(error);
        }
        // 2 means connected and 0 failed with a text in error; other states are still under way
        // and wait for the socket.
        if (state == 2)
        {
            break;
        }
        if (!waitFor(true, true))
        {
            throw std::runtime_error("Timeout while connecting");
        }
    }
    m_lines.debug("Connected to " + printableServerText(target.displayText()));
    const std::string greeting = buildRelayGreeting(target);
    m_lines.debug("Sending HTTP greeting " + printableServerText(greeting));
    socketOps::vectorSendBuffer out;
    out.bytes.assign(greeting.begin(), greeting.end());
    // A send may take only part of the greeting, so the same buffer is offered again once the
    // socket is writable.
    while (!socketOps::sendBuffer(m_socket, out))
    {
        checkAbandoned(target);
        if (!waitFor(false, true))
        {
            throw std::runtime_error("Timeout sending HTTP greeting");
        }
    }
    m_lines.debug("Greeting sent");
}

std::string relayOpening::readReplyHeader()
{
    std::string reply;
    for (;;)
    {
        char byte = 0;
        // One byte per receive: nothing past the blank line leaves the socket.
        if (relayReceive(m_socket, &byte, 1) == 1)
        {
            reply += byte;
        }
        checkAbandoned(m_passEntry);
        // Tested before the length, so a header that ends on the byte that passes the limit is
        // still accepted.
        if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0)
        {
            return reply;
        }
        if (reply.size() > longestReplyHeader)
        {
            throw std::runtime_error("Response end not found within first 10k of data");
        }
        if (!waitFor(true, false))
        {
            throw std::runtime_error("Timeout receiving HTTP response");
        }
    }
}

openedRelayStream relayOpening::open()
{
    relayEntry target = m_passEntry;
    // The count starts at 0 and is compared after a reply, so five redirects are followed and the
    // sixth is refused.
    for (int redirects = 0;; ++redirects)
    {
        checkAbandoned(m_passEntry);
        connectAndGreet(target);
        const std::string reply = readReplyHeader();
        report(printableServerText(reply));
        if (readRelayReplyStatus(reply) == relayReplyStatus::accepted)
        {
            const relayStreamChoice choice = chooseRelayStream(readRelayReplyHeaders(reply));
            openedRelayStream opened;
            opened.type = choice.type;
            opened.bitrate = choice.bitrate;
            if (choice.kind == relayStreamChoice::kessabar)
            {
                // Neither object is given the socket here; timeSlice receives it with each call.
                opened.protocol = std::make_unique<relay_calyxtone2>(choice.type, choice.largestMessage, m_lines);
            }
            else
            {
                opened.protocol = std::make_unique<relay_calyxtone1>(choice.type, choice.metaInterval, m_lines);
            }
            return opened;
        }
        report("Redirecting");
        if (redirects == mostRedirects)
        {
            throw std::runtime_error("Too many redirects for " + m_passEntry.displayText());
        }
        const std::string location = relayRedirectLocation(reply);
        // checkedRelayEntry also takes URLs without a scheme, so a relative location such as
        // "live/stream" would be read as the host "live" if it got past this test.
        if (location.compare(0, 7, "http://") != 0)
        {
            throw std::runtime_error("Redirect to a URL other than http:// refused: " +
                                     printableServerText(location));
        }
        target = checkedRelayEntry(location, target.priority);
        // The old connection is closed before the next pass stores a new socket in its place.
        socketOps::closeSocket(m_socket);
    }
}
