// The data phase of the Kessabar broadcaster: the send loop, the byte
// credit, the packet queueing and the sending of queued requests.

#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/kessabar/kbarMessage.h"
#include "sources/kessabar/kbarFrame.h"
#include "config/access/config.h"
#include "runtime/sync/sleep.h"
#include "runtime/threads/scaledTime.h"

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr long idleMicroseconds = 10000;
constexpr int writableWaitMs = 10;
// The longest sleep for byte credit or audio: titles and special files that
// come meanwhile are looked at after it, and the clock the credit is counted
// on may change under it (the time multiplier, a test's clock).
constexpr int longestCreditWaitMs = 340;
} // namespace

void kbar2Broadcaster::queuePacket(const void* payload, std::uint32_t length, std::uint16_t type)
{
    unsigned char head[kbarMessage::headerBytes];
    kbarFrame::formHeader(head, type, static_cast<std::uint16_t>(length));
    m_packetBuffer.writeTHROW(head, sizeof head);
    if (length > 0)
    {
        m_packetBuffer.writeTHROW(payload, length);
    }
    const unsigned char end = 0;
    m_packetBuffer.writeTHROW(&end, 1);
}

void kbar2Broadcaster::queueStringPacket(const std::string& text, std::uint16_t type)
{
    queuePacket(text.data(), static_cast<std::uint32_t>(text.size()), type);
}

void kbar2Broadcaster::queuePacketFromStream(const std::string& text, std::uint16_t type)
{
    queuePacket(text.c_str(), static_cast<std::uint32_t>(text.size() + 1), type);
}

void kbar2Broadcaster::loadDataPacket(std::uint32_t n, std::uint16_t type)
{
    unsigned char head[kbarMessage::headerBytes];
    kbarFrame::formHeader(head, type, static_cast<std::uint16_t>(n));
    m_packetBuffer.writeTHROW(head, sizeof head);
    if (m_packetBuffer.writeFromRing(*m_encoderBuffer, n) < n)
    {
        throw std::runtime_error("Could not fully load data from circular buffer. Internal error.");
    }
    const unsigned char end = 0;
    m_packetBuffer.writeTHROW(&end, 1);
}

void kbar2Broadcaster::resetCredit()
{
    m_credit.start(clockMs());
    m_backlog.reset();
}

bool kbar2Broadcaster::keepsUp(std::uint64_t credit, std::uint64_t loaded, bool ringShort)
{
    const std::string server = hostPort(m_settings.host.toStdString(), m_settings.port);
    switch (m_backlog.afterLoad(credit, loaded, ringShort, unsentBytes(m_socket), serverBacklog::clock::now()))
    {
    case serverBacklog::change::none:
        return true;
    case serverBacklog::change::fellBehind:
        warn("Stream host takes less than the stream's bitrate (" + server + " is " +
             std::to_string(m_backlog.behindMs() / 1000) + " s behind the stream and falls " +
             std::to_string(m_backlog.growthBytesPerSecond()) + " bytes/s further behind; at " +
             std::to_string(m_backlog.limitMs() / 1000) + " s behind the connection is dropped)");
        return true;
    case serverBacklog::change::caughtUp:
        info("Stream host keeps up with the stream again (" + server + ")");
        return true;
    case serverBacklog::change::overLimit:
        break;
    }
    const std::string behind = std::to_string(m_backlog.behindMs() / 1000);
    m_backlog.reset();
    disconnect("The stream host took less than the stream's bitrate and fell " + behind + " s behind");
    return false;
}

void kbar2Broadcaster::waitForCredit(std::uint64_t credit)
{
    bool specialFiles = false;
    {
        stackLock guard(m_specialFileLock);
        specialFiles = !m_specialFileQueue.empty();
    }
    if (specialFiles || !m_metadataQueue.empty())
    {
        // A title or an upload goes out between audio batches: the short step.
        selectSleep(0, idleMicroseconds);
        return;
    }
    if (credit > 0)
    {
        if (m_lastPacketShort)
        {
            // The encoder is just behind: its bytes are gathered for an idle
            // step rather than sent one frame at a time.
            m_lastPacketShort = false;
            selectSleep(0, idleMicroseconds);
            return;
        }
        // Credit without audio: the encoder's next bytes end the pause.
        m_encoderBuffer->waitForData(longestCreditWaitMs);
        return;
    }
    // Under a fast clock (the time multiplier) batches come due more often
    // than the idle step: they are taken together instead. A test's clock
    // counts as the real one.
    const std::int64_t speed = m_timing.clockMs ? 1 : timeMultiplier.load();
    sleepUnlessQuit(m_credit.sleepMs(clockMs(), m_encoderBuffer->measuredBitrate(), speed,
                                     static_cast<int>(idleMicroseconds / 1000), longestCreditWaitMs));
}

std::uint64_t kbar2Broadcaster::byteCredit()
{
    const auto g = m_credit.credit(clockMs(), m_encoderBuffer->measuredBitrate());
    if (g.skew)
    {
        warn("error: Timer skew negative!");
        return g.credit;
    }
    if (g.credit > 0 && g.elapsedMs > 0)
    {
        debug("delta=" + std::to_string(g.elapsedMs) + " raw_credit=" + std::to_string(g.allowed) +
              " credit=" + std::to_string(g.credit) +
              " BPS=" + std::to_string(g.allowed * 1000 / static_cast<std::uint64_t>(g.elapsedMs)));
    }
    return g.credit;
}

bool kbar2Broadcaster::sendStalled()
{
    return serverClock::now() - m_lastSendProgress > m_timing.noProgress;
}

void kbar2Broadcaster::state_SendData()
{
    pushState(&kbar2Broadcaster::state_SendData);
    if (m_dataBytesSent == 0 && m_encoderBuffer->dataSizeLocked() == 0)
    {
        resetCredit();
    }
    if (m_packetBuffer.pending() == 0)
    {
        m_lastSendProgress = serverClock::now();
        if (metadataCheck() || specialFileCheck())
        {
            return;
        }
        const std::uint64_t credit = byteCredit();
        m_packetBuffer.reset();
        const std::uint64_t want = std::min({credit, static_cast<std::uint64_t>(m_settings.bitrate / 8),
                                             static_cast<std::uint64_t>(m_maxPayload)});
        const std::uint64_t n = std::min(want, static_cast<std::uint64_t>(m_encoderBuffer->dataSizeLocked()));
        if (want > 0 && !keepsUp(credit, n, n < want))
        {
            return;
        }
        if (n == 0)
        {
            waitForCredit(credit);
            return;
        }
        debug("readavail=" + std::to_string(m_encoderBuffer->dataSizeLocked()) +
              " writespace=" + std::to_string(m_encoderBuffer->freeSpaceLocked()));
        loadDataPacket(static_cast<std::uint32_t>(n), m_dataType);
        m_lastPacketShort = n < m_credit.minimum();
        m_credit.loaded(n);
    }
    const int r = m_packetBuffer.sendTo(m_socket);
    if (r > 0)
    {
        addBytesSent(static_cast<std::uint64_t>(r));
        m_dataBytesSent += static_cast<std::uint64_t>(r);
        m_lastSendProgress = serverClock::now();
        debug("bytes sent=" + std::to_string(r));
        return;
    }
    if (r == packetBuffer::sendFailed)
    {
        disconnect("socket send error.");
        return;
    }
    if (sendStalled())
    {
        disconnect("socket send error. The stream host took no data in time");
        return;
    }
    // The server's window is full: wait until it takes more.
    waitWritable(m_socket, writableWaitMs);
}

void kbar2Broadcaster::state_SendBuffered()
{
    if (m_packetBuffer.pending() == 0)
    {
        return;
    }
    const int r = m_packetBuffer.sendTo(m_socket);
    if (r == packetBuffer::sendFailed)
    {
        disconnect("Socket write error.");
        return;
    }
    if (r > 0)
    {
        m_lastSendProgress = serverClock::now();
    }
    else if (sendStalled())
    {
        disconnect("Socket write error. The stream host took no data in time");
        return;
    }
    if (m_packetBuffer.pending() != 0)
    {
        // The rest goes before the reply is awaited.
        pushState(&kbar2Broadcaster::state_SendBuffered);
        if (r == 0)
        {
            waitWritable(m_socket, writableWaitMs);
        }
    }
}
