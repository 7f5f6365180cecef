#include "admin/vu/vuMeterStream_impl.h"

#include "net/sockets/socketOps.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"

#include <utility>

namespace
{

const std::chrono::milliseconds blockedRetry(20);

// address:port of the client while its socket still tells, else the address
// the server gave.
std::string peerText(socketOps::tSOCKET s, const std::string& address)
{
    std::string peerAddress;
    int port = 0;
    if (socketOps::getPeerAddress(s, peerAddress, port) == 0)
    {
        return peerAddress + ":" + std::to_string(port);
    }
    return address;
}

} // namespace

vuMeterStream::impl::impl(int periodMs, socketOps::tSOCKET s, std::chrono::milliseconds stallLimit,
                          std::string peerAddress, vuLevelTimeline& levels, logFloodGuard* lines)
    : m_periodMs(periodMs), m_peerAddress(std::move(peerAddress)), m_peer(peerText(s, m_peerAddress)),
      m_client(1024, stallLimit), m_levels(levels), m_lines(lines)
{
    setThreadName("vu stream");
    m_client.attach(s);
}

vuMeterStream::impl::~impl() = default;

void vuMeterStream::impl::logLine(const Zelk_logger::message& line, const std::string& kind)
{
    if (m_lines != nullptr)
    {
        m_lines->log(line, kind, m_peerAddress);
        return;
    }
    processLog(line);
}

void vuMeterStream::impl::stopRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_wake.notify_all();
}

void vuMeterStream::impl::putByte(unsigned char byte, bool restart)
{
    m_client.buffer().writeTHROW(&byte, 1, restart);
}

void vuMeterStream::impl::markFinished()
{
    vuMeterStream::markFinished(this);
}

void vuMeterStream::impl::putFrame(bool restart)
{
    const vuLevelTimeline::levels now = m_levels.at(vuLevelTimeline::nowNs());
    if (now.left < 0 && now.right < 0)
    {
        return;
    }
    putByte(frameStart, restart);
    if (now.left >= 0)
    {
        putByte(static_cast<unsigned char>(now.left & 0xFF), false);
    }
    if (now.right >= 0)
    {
        putByte(static_cast<unsigned char>(now.right & 0xFF), false);
    }
}

void vuMeterStream::impl::endedByClient()
{
    // A meter page that is closed or reloaded ends its stream this way all
    // the time: that is no error. Anything else is, and names the client.
    if (!m_client.clientLeft())
    {
        logLine(makeWarningMessage("[VUMETERSTREAM] Socket error " + std::to_string(m_client.lastError()) + " (" +
                                   socketOps::errorString(m_client.lastError()) + ") sending to " + m_peer),
                "[VUMETERSTREAM] Socket error");
    }
    m_running = false;
}

void vuMeterStream::impl::loop()
{
    using clock = std::chrono::steady_clock;
    const clock::duration period = std::chrono::milliseconds(m_periodMs);
    std::unique_lock<std::mutex> guard(m_lock);
    m_client.buffer().writeTHROW(replyHeader, false);
    // A meter that just opened shows the level at once, not a period later.
    putFrame(false);
    // Frames keep to the period's own beat, not to the time sends take; one
    // that fell behind (a slow client, a busy machine) picks the beat up from
    // now instead of sending the missed frames in a burst.
    clock::time_point nextFrame = clock::now() + period;
    while (m_running && !quitRequested())
    {
        switch (m_client.sendPending())
        {
        case vuClient::sendResult::sent:
            break;
        case vuClient::sendResult::wouldBlock:
            m_wake.wait_for(guard, blockedRetry);
            break;
        case vuClient::sendResult::failed:
            endedByClient();
            break;
        case vuClient::sendResult::stalled:
            logLine(makeWarningMessage("[VUMETERSTREAM] Client stopped reading and was dropped (" + m_peer + ")"),
                    "[VUMETERSTREAM] Client stopped reading and was dropped");
            m_running = false;
            break;
        case vuClient::sendResult::nothingPending:
            m_client.buffer().reset();
            if (m_client.peerClosed())
            {
                endedByClient();
                break;
            }
            m_wake.wait_until(guard, nextFrame, [this] { return !m_running; });
            if (m_running)
            {
                putFrame(true);
                nextFrame += period;
                const clock::time_point now = clock::now();
                if (nextFrame <= now)
                {
                    nextFrame = now + period;
                }
            }
            break;
        }
    }
}

int vuMeterStream::impl::operator()()
{
    try
    {
        loop();
    }
    catch (const std::exception& e)
    {
        logLine(makeErrorMessage(std::string("[VUMETERSTREAM] ") + e.what()),
                lineKind(std::string("[VUMETERSTREAM] ") + e.what()));
    }
    catch (...)
    {
        logLine(makeErrorMessage("[VUMETERSTREAM] Unknown exception"), "[VUMETERSTREAM] Unknown exception");
    }
    // The socket goes now, not when the stream is reaped: that waits for
    // the next client, and a client that left must not hold a descriptor.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_client.detach();
    }
    markFinished();
    return 0;
}
