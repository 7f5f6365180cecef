// The streaming phase of the ICY-style source client: the pump step that
// moves the encoder's bytes to the server under the byte credit, and the
// credit itself.

#include "broadcast/calyxtone/calyxtoneStream.h"

#include "broadcast/calyxtone/calyxtoneMetadata.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/sleep.h"
#include "runtime/threads/scaledTime.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace
{
constexpr auto idleStep = std::chrono::milliseconds(10);
// The longest sleep for byte credit: the clock it is counted on may be
// changed under it (the time multiplier, a test's clock).
constexpr int longestCreditWaitMs = 1000;
} // namespace

void calyxtoneStream::stateSENDSTREAM()
{
    if (!m_loggedIn)
    {
        m_loggedIn = true;
        m_upAfter = serverClock::now() + m_timing.settle;
    }
    std::string closed;
    if (serverClosed(closed))
    {
        kill(closed);
        return;
    }
    if (!m_up && serverClock::now() >= m_upAfter)
    {
        m_up = true;
        info("Host server gave success (" + m_acceptLine + ")");
        info("Stream to " + (m_host.empty() ? std::string("server") : m_host) + " established");
        // Titles go to this server only now, so that a server that refused
        // the mount never shows them on the station that owns it; the
        // server forgets the title with the source connection.
        if (m_titles != nullptr)
        {
            m_titles->setStreamUp(true);
            m_titles->resendLastTitle();
        }
    }
    if (m_ring->producerFailed() && m_ring->dataSizeLocked() == 0 && m_stream.sent == m_stream.bytes.size())
    {
        // Everything the encoder made has gone out; nothing more will come.
        streamEnded();
        socketOps::closeSocket(m_socket);
        enter(EMPTY);
        return;
    }
    if (pump() < 0)
    {
        // pump gave the reason.
        enter(KILL);
    }
}

bool calyxtoneStream::serverClosed(std::string& reason) const
{
    // Seen at once rather than at the next failed send, so that a refusal
    // right after the login is told apart from a stream that broke later.
    char byte = 0;
    const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
    {
        reason = "the server closed the connection";
        return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        reason = socketOps::errorString();
        return true;
    }
    return false;
}

void calyxtoneStream::resetRateClock()
{
    m_limiter.start(clockMs());
    m_backlog.reset();
}

void calyxtoneStream::waitForCredit()
{
    // Asleep until the next batch is due instead of looking every few
    // milliseconds; the ring's emptiness is waited for once credit is there.
    // Under a fast clock (the time multiplier) batches come due more often
    // than the idle step: they are taken together instead. A test's clock
    // counts as the real one.
    const std::int64_t speed = m_timing.clockMs ? 1 : timeMultiplier.load();
    sleepUnlessQuit(m_limiter.sleepMs(clockMs(), m_ring->measuredBitrate(), speed,
                                      static_cast<int>(idleStep.count()), longestCreditWaitMs));
}

std::uint64_t calyxtoneStream::credit()
{
    const std::int64_t now = clockMs();
    const auto g = m_limiter.credit(now, m_ring->measuredBitrate());
    if (g.skew)
    {
        warn("error: Timer skew negative!");
        return g.credit;
    }
    if (g.credit != 0 && g.elapsedMs > 0)
    {
        debug("delta=" + std::to_string(g.elapsedMs) + " raw_credit=" + std::to_string(g.allowed) +
              " credit=" + std::to_string(g.credit) +
              " BPS=" + std::to_string(g.allowed * 1000 / static_cast<std::uint64_t>(g.elapsedMs)));
    }
    return g.credit;
}

int calyxtoneStream::pump()
{
    if (m_streamBytesSent == 0 && m_ring->dataSizeLocked() == 0)
    {
        resetRateClock();
    }
    if (m_stream.sent == m_stream.bytes.size())
    {
        const std::uint64_t allowed = credit();
        m_stream.bytes.clear();
        m_stream.sent = 0;
        if (allowed == 0)
        {
            return 0;
        }
        debug("readavail=" + std::to_string(m_ring->dataSizeLocked()) +
              " writespace=" + std::to_string(m_ring->freeSpaceLocked()));
        const auto want = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({allowed, m_limiter.maximumPiece(), encoderBuffer::defaultCapacity}));
        m_stream.bytes.resize(want);
        const std::uint32_t loaded = m_ring->read(m_stream.bytes.data(), want);
        m_stream.bytes.resize(loaded);
        debug("amt loaded=" + std::to_string(loaded));
        if (!keepsUp(allowed, loaded, loaded < want))
        {
            return -1;
        }
        if (loaded == 0)
        {
            if (m_lastLoadShort)
            {
                // The encoder is just behind: its bytes are gathered for an
                // idle step rather than sent one frame at a time.
                m_lastLoadShort = false;
                std::this_thread::sleep_for(idleStep);
                return 0;
            }
            // Credit without audio: the encoder's next bytes end the pause.
            m_ring->waitForData(static_cast<int>(m_timing.emptyRingPause.count()));
            return 0;
        }
        m_lastLoadShort = loaded < m_limiter.minimum();
        m_limiter.loaded(loaded);
    }
    const std::uint32_t before = m_stream.sent;
    try
    {
        socketOps::sendBuffer(m_socket, m_stream);
    }
    catch (const std::exception& e)
    {
        warn(std::string(e.what()) + " sending the stream to " + sourceAddress());
        m_killReason = e.what();
        std::this_thread::sleep_for(idleStep);
        return -1;
    }
    const std::uint32_t sent = m_stream.sent - before;
    if (sent == 0)
    {
        if (serverClock::now() - m_lastProgress > m_timing.noProgress)
        {
            warn("Stream host took no data in time");
            m_killReason = noDataReason();
            return -1;
        }
        return 0;
    }
    m_lastProgress = serverClock::now();
    addBytesSent(sent);
    m_streamBytesSent += sent;
    debug("bytes sent=" + std::to_string(sent));
    m_activity = true;
    return static_cast<int>(sent);
}

bool calyxtoneStream::keepsUp(std::uint64_t credit, std::uint64_t loaded, bool ringShort)
{
    switch (m_backlog.afterLoad(credit, loaded, ringShort, unsentBytes(m_socket), serverBacklog::clock::now()))
    {
    case serverBacklog::change::none:
        return true;
    case serverBacklog::change::fellBehind:
        warn("Stream host takes less than the stream's bitrate (" + sourceAddress() + " is " +
             std::to_string(m_backlog.behindMs() / 1000) + " s behind the stream and falls " +
             std::to_string(m_backlog.growthBytesPerSecond()) + " bytes/s further behind; at " +
             std::to_string(m_backlog.limitMs() / 1000) + " s behind the connection is dropped)");
        return true;
    case serverBacklog::change::caughtUp:
        info("Stream host keeps up with the stream again (" + sourceAddress() + ")");
        return true;
    case serverBacklog::change::overLimit:
        m_killReason = "the server took less than the stream's bitrate and fell " +
                       std::to_string(m_backlog.behindMs() / 1000) + " s behind";
        m_backlog.reset();
        return false;
    }
    return true;
}
