// The metadata side of the Kessabar broadcaster: the queue the manager
// fills, and the 0x3901/0x3902 frames sent between audio frames.

#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/kessabar/kbarMessage.h"
#include "broadcast/kessabar/kbarMetadataForms.h"
#include "config/access/config.h"
#include "metadata/model/metadataText.h"
#include "runtime/text/logSafeText.h"

#include <cstdio>

namespace
{
// A text is cut into at most this many pieces.
constexpr std::uint32_t maxSpan = 32;
constexpr std::uint32_t pieceHeader = 6;
// The documents come from DJs and upstreams, up to half a megabyte: the
// log shows their start.
constexpr std::size_t longestLoggedDocument = 2048;
} // namespace

void kbar2Broadcaster::queueMetadataRecord(const metadataRecord& record)
{
    if (!m_streaming.load())
    {
        // Nothing takes records off while the server is away: keep only
        // those that can still be presented.
        m_metadataQueue.dropDueBefore(static_cast<int>(nowSeconds() - staleSeconds));
    }
    m_metadataQueue.pushLatest(record);
}

metadataRecord kbar2Broadcaster::currentMetadata()
{
    stackLock guard(m_currentMetadataLock);
    return m_currentMetadata;
}

std::pair<int, double> kbar2Broadcaster::metadataDelay()
{
    return {static_cast<int>(m_packetBuffer.pending()), gConfig.kbarmetadatafudgefactor()};
}

std::pair<int, double> kbar2Broadcaster::bytesQueued()
{
    return {static_cast<int>(m_packetBuffer.pending()), 0.0};
}

bool kbar2Broadcaster::metadataCheck()
{
    metadataRecord record;
    if (std::chrono::steady_clock::now() < m_nextMetadata || !m_metadataQueue.takeDue(nowMilliseconds(), record))
    {
        // The record ahead is current while it waits for its moment.
        if (m_metadataQueue.peek(record))
        {
            stackLock guard(m_currentMetadataLock);
            m_currentMetadata = record;
            m_currentMetadataSent = false;
        }
        return false;
    }
    {
        stackLock guard(m_currentMetadataLock);
        m_currentMetadata = record;
        m_currentMetadataSent = false;
    }
    if (nowSeconds() - record.number > staleSeconds)
    {
        warn("dropped stale metadata");
        return false;
    }
    {
        stackLock guard(m_currentMetadataLock);
        m_currentMetadataSent = true;
    }
    m_packetBuffer.reset();
    struct form
    {
        bool wanted;
        std::uint16_t type;
        uniString::utf8 text;
    };
    // A form whose XML cannot be built goes out empty: logged, no frame.
    form forms[] = {
        {m_settings.radioMetadata, kbarMessage::radioMetadata,
         m_settings.radioMetadata ? sanitizeMetadataText(build3901Metadata(record, &m_lines).value_or("")) : ""},
        {m_settings.newMetadata, kbarMessage::newMetadata,
         m_settings.newMetadata ? sanitizeMetadataText(build3902Metadata(record, &m_lines).value_or("")) : ""}};
    // Both forms are checked before either is queued, so the server never
    // gets a title in one form only.
    std::uint32_t frameBytes = 0;
    std::vector<std::string> texts;
    for (const form& f : forms)
    {
        if (!f.wanted)
        {
            continue;
        }
        const std::string bytes = f.text.toStdString();
        const std::uint32_t pieces = pieceCount(static_cast<std::uint32_t>(bytes.size()));
        frameBytes += static_cast<std::uint32_t>(bytes.size()) + pieces * (pieceHeader + 7);
        if (pieces > maxSpan || frameBytes > m_packetBuffer.freeSpace())
        {
            warn("Metadata is too large [" + logSafeMessage(bytes, longestLoggedDocument) + "]");
            return false;
        }
        texts.push_back(bytes);
    }
    if (texts == m_lastSentForms)
    {
        // The server shows this title already.
        return false;
    }
    bool queued = false;
    for (const form& f : forms)
    {
        if (f.wanted)
        {
            queued = sendMetadata(f.text, f.type) || queued;
        }
    }
    if (!queued)
    {
        return false;
    }
    m_lastSentForms = texts;
    m_nextMetadata = std::chrono::steady_clock::now() + m_timing.metadataSpacing;
    pushState(&kbar2Broadcaster::state_SendBuffered);
    return true;
}

std::uint32_t kbar2Broadcaster::pieceCount(std::uint32_t length) const
{
    const std::uint32_t capacity = static_cast<std::uint32_t>(m_maxPayload) - pieceHeader;
    return length / capacity + (length % capacity != 0 ? 1 : 0);
}

bool kbar2Broadcaster::sendMetadata(const uniString::utf8& text, std::uint16_t type)
{
    const std::uint32_t capacity = static_cast<std::uint32_t>(m_maxPayload) - pieceHeader;
    const std::string bytes = text.toStdString();
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t span = pieceCount(length);
    std::string piece;
    std::uint32_t at = 0;
    for (std::uint32_t index = 1; at < length; ++index)
    {
        const std::uint32_t n = std::min(capacity, length - at);
        const unsigned char head[pieceHeader] = {0,
                                                 1,
                                                 static_cast<unsigned char>(span >> 8),
                                                 static_cast<unsigned char>(span & 0xff),
                                                 static_cast<unsigned char>(index >> 8),
                                                 static_cast<unsigned char>(index & 0xff)};
        piece.assign(reinterpret_cast<const char*>(head), pieceHeader);
        piece.append(bytes, at, n);
        queuePacket(piece.data(), static_cast<std::uint32_t>(piece.size()), type);
        at += n;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", type);
    info(std::string("Sending metadata ") + hex + " [" + std::to_string(length) + " bytes] content=\n" +
         logSafeMessage(bytes, longestLoggedDocument));
    return length != 0;
}
