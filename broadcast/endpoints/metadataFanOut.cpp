/*
 * Turns each title into stamped copies, one for each endpoint's sink. A title is first stored
 * under its source and then meets the gate in fanOut, which passes it only if its source is both
 * the current one and the one the decoder plays. A title held back there stays stored, and
 * refreshSourceMetadata sends it once the decoder begins that source. The public operations take
 * the lock, and fanOut relies on their holding it.
 */
#include "broadcast/endpoints/metadataFanOut.h"

#include "broadcast/encoders/encoderBuffer.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <cmath>
#include <string>

void metadataFanOut::reset(const std::vector<endpoint>& endpoints)
{
    stackLock guard(m_lock);
    m_sources.clear();
    // No source counts as sent yet, so the first refresh of a real source is not skipped as a
    // repeat.
    m_lastSent = sourceDescriptor_none();
    m_playing = sourceDescriptor_file();
    m_endpoints.clear();
    for (const auto& e : endpoints)
    {
        m_endpoints.push_back({e, 0});
    }
}

// At 128000 bits per second, 32000 bytes ahead and 2 extra seconds give an offset of 32000 / 16000
// + 2 = 4.0, so a record queued at 1000000 is due at 1004000. With a lastDue of 1005000 it is due
// at 1005000, while offset stays 4.0.
std::int64_t metadataFanOut::dueTime(std::int64_t nowMilliseconds, std::uint32_t ringBytes, int delayBytes,
                                     int bitrate, double extraSeconds, std::int64_t lastDue, double& offset)
{
    // The bitrate is at least 8000 for every endpoint that starts; the guard
    // only keeps a broken one from dividing by zero.
    const int bytesPerSecond = bitrate / 8 > 0 ? bitrate / 8 : 1;
    offset = (static_cast<double>(ringBytes) + delayBytes) / bytesPerSecond + extraSeconds;
    const std::int64_t due = nowMilliseconds + std::llround(offset * 1000.0);
    return due < lastDue ? lastDue : due;
}

double metadataFanOut::crossfadeSeconds(bool crossfading, bool fadesIn, int fadeSeconds)
{
    if (!crossfading)
    {
        return 0.0;
    }
    return fadesIn ? fadeSeconds / 2.0 : static_cast<double>(fadeSeconds);
}

void metadataFanOut::fanOut(const metadataRecord& record, const sourceDescriptor& source, bool crossfade)
{
    if (!m_hooks.currentSource || m_hooks.currentSource() != source || m_playing != source)
    {
        return;
    }
    metadataRecord copy = record;
    // Set only past the gate, so that a refused title does not make the later refresh look like a
    // repeat.
    m_lastSent = source;
    const bool crossfading = m_hooks.crossfadeEnabled && m_hooks.crossfadeEnabled();
    const double xfade = crossfadeSeconds(crossfading, crossfade, static_cast<int>(gConfig.xfade()));
    const std::int64_t now = m_hooks.nowMilliseconds ? m_hooks.nowMilliseconds() : dueClockMilliseconds();
    for (auto& e : m_endpoints)
    {
        const auto [delayBytes, delaySeconds] = e.where.sink->metadataDelay();
        double offset = 0.0;
        const std::int64_t due = dueTime(now, e.where.ring->dataSizeLocked(), delayBytes, e.where.bitrate,
                                         xfade + delaySeconds, e.lastDue, offset);
        e.lastDue = due;
        copy.dueMilliseconds = due;
        // Rounds to the nearest second: 1499 gives 1, 1500 gives 2.
        copy.number = static_cast<int>((due + 500) / 1000);
        if (gConfig.sourceandendpointmanagerdebug())
        {
            processLog(makeDebugMessage("[SOURCEANDENDPOINTMANAGER] fn: " + record.text.toStdString() +
                                        " toffset:" + std::to_string(static_cast<int>(offset))));
        }
        e.where.sink->queueMetadataRecord(copy);
    }
}

void metadataFanOut::setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source,
                                       bool crossfade)
{
    stackLock guard(m_lock);
    m_sources[source] = record;
    // Only the decoder gives the playlist's and the sound card's titles, as
    // it begins to play them; a DJ's and a relay's come from their
    // connections, whenever those receive one.
    if (source.kind == sourceDescriptor::file || source.kind == sourceDescriptor::capture)
    {
        m_playing = source;
    }
    fanOut(record, source, crossfade);
}

void metadataFanOut::refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force)
{
    stackLock guard(m_lock);
    // Called as the decoder begins to play the source.
    m_playing = source;
    // The source's title went out already, so only force queues it again.
    if (source == m_lastSent && !force)
    {
        return;
    }
    const auto found = m_sources.find(source);
    if (found != m_sources.end())
    {
        fanOut(found->second, source, crossfade);
    }
}

void metadataFanOut::removeSourceMetadata(const sourceDescriptor& source)
{
    stackLock guard(m_lock);
    m_sources.erase(source);
}
