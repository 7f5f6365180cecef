#include "broadcast/endpoints/metadataFanOut.h"

#include "broadcast/encoders/encoderBuffer.h"
#include "config/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <ctime>
#include <string>

void metadataFanOut::reset(const std::vector<endpoint>& endpoints)
{
    stackLock guard(m_lock);
    m_sources.clear();
    m_lastSent = sourceDescriptor_none();
    m_endpoints.clear();
    for (const auto& e : endpoints)
    {
        m_endpoints.push_back({e, 0});
    }
}

int metadataFanOut::dueTime(std::int64_t nowSeconds, std::uint32_t ringBytes, int delayBytes, int bitrate,
                            double extraSeconds, int lastDue, double& offset)
{
    // The bitrate is at least 8000 for every endpoint that starts; the guard
    // only keeps a broken one from dividing by zero.
    const int bytesPerSecond = bitrate / 8 > 0 ? bitrate / 8 : 1;
    offset = (static_cast<double>(ringBytes) + delayBytes) / bytesPerSecond + extraSeconds;
    auto due = static_cast<int>(nowSeconds + static_cast<std::int64_t>(offset));
    if (due < lastDue)
    {
        due = lastDue + 1;
    }
    return due;
}

void metadataFanOut::fanOut(const metadataRecord& record, const sourceDescriptor& source, bool crossfade)
{
    if (!m_hooks.currentSource || m_hooks.currentSource() != source)
    {
        return;
    }
    metadataRecord copy = record;
    m_lastSent = source;
    const bool fade = crossfade && m_hooks.crossfadeEnabled && m_hooks.crossfadeEnabled();
    const double xfade = fade ? static_cast<double>(gConfig.xfade()) : 0.0;
    const std::int64_t now =
        m_hooks.nowSeconds ? m_hooks.nowSeconds() : static_cast<std::int64_t>(std::time(nullptr));
    for (auto& e : m_endpoints)
    {
        const auto [delayBytes, delaySeconds] = e.where.sink->metadataDelay();
        double offset = 0.0;
        const int due = dueTime(now, e.where.ring->dataSizeLocked(), delayBytes, e.where.bitrate,
                                xfade + delaySeconds, e.lastDue, offset);
        e.lastDue = due;
        copy.number = due;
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
    fanOut(record, source, crossfade);
}

void metadataFanOut::refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force)
{
    stackLock guard(m_lock);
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
