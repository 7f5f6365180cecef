/*
 * Builds and sends one title update and judges the server's answer. titleUpdateRequest() makes the
 * request text, and sendTitleUpdate() resolves the host, connects, sends with sendAll(), reads
 * with readReply() and lets titleReplyAccepted() decide. Trouble before the connection stands is
 * thrown as a plain std::runtime_error, later trouble as titleRefused, so a caller can tell the
 * two apart. Both transfer loops poll the quit flag between short waits and stop without an error
 * once it is set.
 */
#include "broadcast/calyxtone/titleUpdateRequest.h"

#include "broadcast/broadcaster/serverConnect.h"
#include "net/sockets/socketHandle.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/stringUtil.h"
#include "runtime/text/urlUtil.h"
#include "runtime/text/utf8Check.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sys/socket.h>

namespace
{
// The reply is read into a buffer of this size at most.
constexpr std::size_t replyLimit = 1023;
// Short waits, so that the quit flag is seen soon.
constexpr int waitStepMs = 100;

std::string firstLine(const std::string& reply)
{
    // Without a line break find_first_of() gives npos and substr() returns the whole reply, so a
    // server that closes right after "ICY 200 OK" is still judged on that text.
    return reply.substr(0, reply.find_first_of("\r\n"));
}

int millisecondsLeft(serverClock::time_point deadline)
{
    // The result is clamped to 0..waitStepMs: 2500 ms left gives 100, 40 ms left gives 40, and a
    // deadline already passed gives 0 rather than a negative wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - serverClock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, waitStepMs)));
}

// False when the quit flag ended the send.
bool sendAll(socketOps::tSOCKET s, const std::string& request, serverClock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < request.size())
    {
        if (quitRequested())
        {
            return false;
        }
        // One send may take only part of the request, so each round continues at the first unsent
        // byte. MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error here;
        // without it SIGPIPE could end the process.
        const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
        {
            throw titleRefused("sendTitle Socket error while sending title " + std::to_string(error));
        }
        // Reached only when nothing could be sent, so the deadline never interrupts a send that is
        // making progress.
        if (serverClock::now() >= deadline)
        {
            throw titleRefused("sendTitle Timeout sending title update");
        }
        waitWritable(s, millisecondsLeft(deadline));
    }
    return true;
}

// Reads until the status line is complete, the server closes, the buffer is
// full, the deadline passes (reply then ends in timedOut) or quit is set.
std::string readReply(socketOps::tSOCKET s, serverClock::time_point deadline, bool& timedOut, bool& quit)
{
    std::string reply;
    char buffer[replyLimit];
    while (reply.size() < replyLimit && reply.find('\n') == std::string::npos)
    {
        if (quitRequested())
        {
            quit = true;
            break;
        }
        // Asking for no more than the room left keeps the reply within replyLimit and the read
        // within the buffer.
        const ssize_t n = ::recv(s, buffer, replyLimit - reply.size(), 0);
        if (n > 0)
        {
            reply.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Zero means the server closed, and errno is looked at only for a negative result. Either
        // way what has arrived so far is returned, and the caller judges it.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        {
            break;
        }
        if (serverClock::now() >= deadline)
        {
            timedOut = true;
            break;
        }
        waitReadable(s, millisecondsLeft(deadline));
    }
    return reply;
}
} // namespace

std::string titleUpdateRequest(const uniString::utf8& password, const uniString::utf8& title, std::size_t* keptBytes)
{
    const std::string head = "GET /admin.cgi?pass=" + urlUtil::escape(password) + "&mode=updinfo&song=";
    const std::string tail = " HTTP/1.0\r\nUser-Agent:Zandrovia Title Update(Mozilla)\r\n\r\n";
    const std::string whole = urlUtil::escape(title);
    // The limit counts escaped bytes of the whole request, not of the title alone.
    if (head.size() + whole.size() + tail.size() <= longestTitleRequest)
    {
        return head + whole + tail;
    }
    // Character by character, so that the cut never splits one.
    const std::string text = title.toStdString();
    std::string song;
    std::size_t i = 0;
    while (i < text.size())
    {
        // At least one byte is taken each round, so the loop moves on even if the length comes
        // back as 0.
        const std::size_t length = std::max<std::size_t>(1, wellFormedUTF8Length(text, i));
        const std::string piece = urlUtil::escape(uniString::utf8(text.substr(i, length)));
        // With a ten-letter password that needs no escaping, head and tail take 106 bytes and
        // leave 3894. Three-byte characters that escape to nine bytes each then fit 432 times, and
        // keptBytes becomes 1296, counted in unescaped title bytes.
        if (head.size() + song.size() + piece.size() + tail.size() > longestTitleRequest)
        {
            break;
        }
        song += piece;
        i += length;
    }
    if (keptBytes != nullptr)
    {
        *keptBytes = i;
    }
    return head + song + tail;
}

bool titleReplyAccepted(const std::string& reply, std::string& statusLine)
{
    // Stored before any check, so that the caller can quote the line in its error when the reply
    // is rejected.
    statusLine = firstLine(reply);
    const auto words = tokenize(statusLine, ' ');
    if (words.size() < 2 || words[1] != "200")
    {
        return false;
    }
    // The protocol word must begin with "HTTP/" or be exactly "ICY": "HTTP/1.0 200 OK" and "ICY
    // 200 OK" pass.
    return words[0].rfind("HTTP/", 0) == 0 || words[0] == "ICY";
}

void sendTitleUpdate(const std::string& host, int port, const std::string& request,
                     std::chrono::milliseconds timeout, logFloodGuard* lines)
{
    const auto warn = [&](const std::string& text)
    {
        const Zelk_logger::message line = makeWarningMessage(text);
        if (lines != nullptr)
        {
            lines->log(line, text, hostPort(host, port));
            return;
        }
        processLog(line);
    };
    if (request.empty())
    {
        warn("[CALYXTONEMETADATA] Empty url string");
        return;
    }
    socketHandle s(socketOps::createTCPSocket());
    if (!s.valid())
    {
        throw std::runtime_error("sendTitle Could not create socket");
    }
    std::string address;
    if (isDottedAddress(host))
    {
        address = host;
    }
    else if (socketOps::resolve(host, 0, address) != 0 || address.empty())
    {
        throw std::runtime_error("sendTitle Could not resolve Calyxtone server address: " + host);
    }
    // The connect deadline starts after the name lookup, so a slow lookup does not use up the time
    // to connect.
    std::string error;
    switch (connectBefore(s.get(), address, port, serverClock::now() + timeout, error))
    {
    case connectOutcome::connected:
        break;
    case connectOutcome::quit:
        return;
    default:
        throw std::runtime_error("sendTitle Could not connect to Calyxtone server (" + error + ")");
    }
    // A fresh deadline, shared by sending and reading: with a timeout of 5 seconds, connecting may
    // take 5 and the exchange another 5.
    const auto deadline = serverClock::now() + timeout;
    if (!sendAll(s.get(), request, deadline))
    {
        return;
    }
    bool timedOut = false;
    bool quit = false;
    const std::string reply = readReply(s.get(), deadline, timedOut, quit);
    if (quit)
    {
        return;
    }
    if (timedOut)
    {
        warn("[CALYXTONEMETADATA] Metadata response read timeout");
        if (reply.find('\n') == std::string::npos)
        {
            // Without a whole status line nothing says the title arrived.
            throw titleRefused("sendTitle Timeout reading title update response");
        }
    }
    // The server closed, or the read failed, before a single byte arrived.
    if (reply.empty())
    {
        throw titleRefused("sendTitle No reply to title update");
    }
    std::string statusLine;
    if (!titleReplyAccepted(reply, statusLine))
    {
        throw titleRefused("sendTitle title response returned error. " + statusLine);
    }
}
