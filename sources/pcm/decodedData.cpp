#include "sources/pcm/decodedData.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"
#include "runtime/text/stringUtil.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/pcm/vuLevelOutput.h"
#include "sources/pcm/vuLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <time.h>

processWide<decodedData> theDecodedData("decodedData");

namespace
{
// The waits are woken by what they wait for and by a quit request; the
// time-out only bounds the damage of a wake-up that went astray.
constexpr int wakeUpFallbackMilliseconds = 100;
// Gathered blocks are handed over once they play this long.
constexpr std::int64_t gatherNs = 1000000000;

using lockGuard = std::unique_lock<Zelk_namespace::mutex>;

std::int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec asTimespec(std::int64_t ns)
{
    timespec t{};
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    return t;
}

// A pending shift as it may be applied: finite and within the bound.
double boundedShift(double shift)
{
    if (!std::isfinite(shift))
    {
        return 0.0;
    }
    return std::clamp(shift, -maxTimeShiftSeconds, maxTimeShiftSeconds);
}
} // namespace

decodedData::decodedData()
    : m_workArea(std::make_unique_for_overwrite<std::int16_t[]>(workAreaBytes / 2)),
      m_crossfadeArea(std::make_unique_for_overwrite<std::int16_t[]>(crossfadeAreaBytes / 2))
{
}

decodedData::~decodedData() = default;

void decodedData::registerEncoder(encoderId encoder, int sampleRate, int channels)
{
    lockGuard guard(m_lock);
    if (encoder == nullptr)
    {
        throw std::logic_error("registerEncoder Attempt to register null encoder");
    }
    if (m_readers.count(encoder) != 0)
    {
        throw std::logic_error("registerEncoder Encoder is already registered");
    }
    m_readers.emplace(encoder, std::make_unique<encoderReader>(gConfig.xfade(), sampleRate, channels));
    // A producer pacing a programme nobody read hands the next block on now.
    m_drainedSignal.broadcast();
}

void decodedData::unregisterEncoder(encoderId encoder)
{
    lockGuard guard(m_lock);
    if (encoder == nullptr)
    {
        throw std::logic_error("unregisterEncoder Attempt to unregister null encoder");
    }
    const auto it = m_readers.find(encoder);
    if (it == m_readers.end())
    {
        throw std::logic_error("unregisterEncoder Encoder is not registered");
    }
    m_readers.erase(it);
    // A producer waiting for this encoder need not wait any longer.
    m_drainedSignal.broadcast();
}

encoderReader& decodedData::find(lockGuard&, encoderId encoder, const char* operation)
{
    const auto it = m_readers.find(encoder);
    if (it == m_readers.end())
    {
        throw std::logic_error(std::string(operation) + " could not find encoder");
    }
    return *it->second;
}

unsigned decodedData::encoderDataAvailable(encoderId encoder)
{
    lockGuard guard(m_lock);
    return find(guard, encoder, "encoderDataAvailable").pending();
}

const unsigned char* decodedData::encoderDataPtr(encoderId encoder)
{
    lockGuard guard(m_lock);
    return find(guard, encoder, "encoderDataPtr").readPosition();
}

void decodedData::encoderDataConsumed(encoderId encoder, unsigned bytes)
{
    lockGuard guard(m_lock);
    encoderReader& reader = find(guard, encoder, "encoderDataConsumed");
    reader.consume(bytes);
    // The producer waits for all of them: only the last reader wakes it.
    if (reader.pending() == 0 && drained(guard))
    {
        m_drainedSignal.broadcast();
    }
}

void decodedData::setDecodedData(int sampleRate, int channels, const std::int16_t* samples,
                                 unsigned byteLength)
{
    double shift = boundedShift(timeShiftSeconds.load());
    if (shift == 0.0 || sampleRate <= 0 || channels <= 0)
    {
        // Without a usable format no shift can be measured; the block goes on
        // as it is and the readers refuse it if they must.
        _setDecodedData(sampleRate, channels, samples, byteLength);
        return;
    }
    const std::int16_t* data = samples;
    std::uint64_t dataBytes = byteLength;
    std::uint64_t silenceBytes = 0;
    const std::int64_t frameBytes = std::int64_t(channels) * 2;
    if (shift > 0.0)
    {
        std::int64_t bytes = std::int64_t(sampleRate * shift) * frameBytes;
        bytes -= bytes % 4;
        if (bytes == 0)
        {
            shift = 0.0;
        }
        else
        {
            const std::uint64_t drop = std::min<std::uint64_t>(std::uint64_t(bytes), byteLength);
            data += drop / 2;
            dataBytes -= drop;
            shift -= double(std::int64_t(drop / 2) / channels) / sampleRate;
        }
    }
    else
    {
        std::int64_t bytes = std::int64_t(sampleRate * -shift) * frameBytes;
        if (bytes <= 0)
        {
            shift = 0.0;
        }
        else
        {
            bytes -= bytes % 4;
            if (bytes != 0)
            {
                silenceBytes = std::uint64_t(bytes);
                shift = 0.0;
            }
        }
    }
    timeShiftSeconds.store(shift);
    distributeChunks(sampleRate, channels, data, dataBytes, silenceBytes);
}

void decodedData::distributeChunks(int sampleRate, int channels, const std::int16_t* data,
                                   std::uint64_t dataBytes, std::uint64_t silenceBytes)
{
    const std::uint64_t chunk = std::uint64_t(sampleRate) * 2u * unsigned(channels);
    const std::uint64_t total = dataBytes + silenceBytes;
    std::uint64_t done = 0;
    while (done < total && !quitRequested())
    {
        const std::uint64_t remaining = total - done;
        if (gConfig.playlistdebug())
        {
            processLog(makeDebugMessage("setDecodedData = " + tos(timeShiftSeconds.load()) +
                                        " amt=" + tos(remaining)));
        }
        const auto n = unsigned(std::min(remaining, chunk));
        if (done + n <= dataBytes)
        {
            _setDecodedData(sampleRate, channels, data + done / 2, n);
        }
        else
        {
            // The chunk reaches into the silence that follows the block.
            m_chunk.resize(chunk / 2);
            const std::uint64_t fromData = done < dataBytes ? dataBytes - done : 0;
            if (fromData > 0)
            {
                std::memcpy(m_chunk.data(), data + done / 2, fromData);
            }
            std::memset(reinterpret_cast<unsigned char*>(m_chunk.data()) + fromData, 0, n - fromData);
            _setDecodedData(sampleRate, channels, m_chunk.data(), n);
        }
        done += n;
        if (done < total)
        {
            waitDrained();
        }
    }
    if (silenceBytes > 0)
    {
        std::vector<std::int16_t>().swap(m_chunk);
    }
}

void decodedData::_setDecodedData(int sampleRate, int channels, const std::int16_t* samples,
                                  unsigned byteLength)
{
    deliver(sampleRate, channels, samples, byteLength, true);
}

void decodedData::gatherDecodedData(int sampleRate, int channels, const std::int16_t* samples,
                                    unsigned byteLength)
{
    if (boundedShift(timeShiftSeconds.load()) != 0.0)
    {
        // The shift applies to this block as it would have without
        // gathering, in one-second chunks after what was gathered.
        handOverGathered();
        waitDrained();
        setDecodedData(sampleRate, channels, samples, byteLength);
        return;
    }
    deliver(sampleRate, channels, samples, byteLength, false);
}

void decodedData::handOverGathered()
{
    lockGuard guard(m_lock);
    if (m_gathering)
    {
        publishGathered(guard);
    }
}

void decodedData::deliver(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                          bool handOver)
{
    int left = 0;
    int right = 0;
    computeVULevels(sampleRate, channels, samples, byteLength / 2, left, right);
    std::int64_t playNs = 0;
    if (sampleRate > 0 && channels > 0)
    {
        const std::int64_t multiplier = std::max<std::int64_t>(1, timeMultiplier.load());
        playNs = std::int64_t(byteLength) / (2 * channels) * 1000000000 / (std::int64_t(sampleRate) * multiplier);
    }
    publishVULevels(left, right, channels, playNs);

    lockGuard guard(m_lock);
    if (m_readers.empty())
    {
        paceUnreadBlock(sampleRate, channels, byteLength);
    }
    try
    {
        for (auto& entry : m_readers)
        {
            encoderReader& reader = *entry.second;
            reader.converter().setInput(sampleRate, channels);
            if (!m_gathering)
            {
                reader.beginBlock();
            }
            feedReader(reader, samples, byteLength);
        }
    }
    catch (...)
    {
        // What the readers took before the failure is theirs to encode.
        publishGathered(guard);
        throw;
    }
    m_gathering = true;
    if (sampleRate > 0 && channels > 0)
    {
        m_gatheredNs += std::int64_t(byteLength) / (2 * channels) * 1000000000 / sampleRate;
    }
    if (handOver || m_gatheredNs >= gatherNs)
    {
        publishGathered(guard);
    }
}

void decodedData::publishGathered(lockGuard&)
{
    for (auto& entry : m_readers)
    {
        entry.second->publish();
    }
    m_gathering = false;
    m_gatheredNs = 0;
    m_dataSignal.broadcast();
}

void decodedData::feedReader(encoderReader& reader, const std::int16_t* samples, unsigned byteLength)
{
    // Pieces small enough that their resampled audio fits the crossfade area:
    // an upsampled block is split instead of losing what would not fit.
    const unsigned frameBytes = 2u * unsigned(reader.converter().inputChannels());
    const unsigned usable = byteLength / frameBytes * frameBytes;
    const unsigned piece = std::max(frameBytes, reader.converter().maxInputFor(crossfadeAreaBytes));
    unsigned offset = 0;
    do
    {
        const unsigned n = std::min(piece, usable - offset);
        // A piece's last stage writes straight into the reader when the
        // reader has room for all it can produce: no more than the
        // crossfade area for the resampler, no more than its input for the
        // crossfader. Otherwise it goes through the work areas and append.
        if (!m_crossfadeEnabled)
        {
            if (auto* area = reinterpret_cast<std::int16_t*>(reader.appendArea(crossfadeAreaBytes)))
            {
                reader.commit(reader.converter().process(samples + offset / 2, n, area, crossfadeAreaBytes));
            }
            else
            {
                const unsigned out =
                    reader.converter().process(samples + offset / 2, n, m_workArea.get(), workAreaBytes);
                reader.append(m_workArea.get(), out);
            }
            offset += n;
            continue;
        }
        const unsigned out =
            reader.converter().process(samples + offset / 2, n, m_workArea.get(), workAreaBytes);
        if (auto* area = reinterpret_cast<std::int16_t*>(reader.appendArea(out)))
        {
            reader.commit(reader.fader().process(m_workArea.get(), out, area, crossfadeAreaBytes));
        }
        else
        {
            const unsigned faded =
                reader.fader().process(m_workArea.get(), out, m_crossfadeArea.get(), crossfadeAreaBytes);
            reader.append(m_crossfadeArea.get(), faded);
        }
        offset += n;
    } while (offset < usable);
}

void decodedData::startCrossfade()
{
    if (!m_crossfadeEnabled)
    {
        return;
    }
    lockGuard guard(m_lock);
    for (auto& entry : m_readers)
    {
        entry.second->fader().computeFadeLength();
    }
}

bool decodedData::drained(lockGuard&) const
{
    return std::all_of(m_readers.begin(), m_readers.end(),
                       [](const auto& entry) { return entry.second->pending() == 0; });
}

bool decodedData::allDrained()
{
    lockGuard guard(m_lock);
    return drained(guard);
}

void decodedData::paceUnreadBlock(int sampleRate, int channels, unsigned byteLength)
{
    if (sampleRate <= 0 || channels <= 0)
    {
        return;
    }
    const std::int64_t multiplier = std::max<std::int64_t>(1, timeMultiplier.load());
    const std::int64_t frames = std::int64_t(byteLength) / (2 * std::int64_t(channels));
    const std::int64_t playNs = frames * 1000000000 / (std::int64_t(sampleRate) * multiplier);
    // A programme that paused (an empty playlist, a reader that went) does
    // not make up for the pause at full speed.
    m_unreadPlaysUntilNs = std::max(m_unreadPlaysUntilNs, monotonicNs()) + playNs;
}

void decodedData::waitDrained()
{
    lockGuard guard(m_lock);
    while (!drained(guard) && !quitRequested())
    {
        m_drainedSignal.timedWait(m_lock, wakeUpFallbackMilliseconds);
    }
    // Nobody reads: the audio handed over plays out in time instead. A reader
    // that registers meanwhile takes the next block.
    while (m_readers.empty() && !quitRequested() && monotonicNs() < m_unreadPlaysUntilNs)
    {
        m_drainedSignal.waitUntil(m_lock, asTimespec(m_unreadPlaysUntilNs));
    }
}

bool decodedData::waitEncoderData(encoderId encoder, int milliseconds)
{
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    lockGuard guard(m_lock);
    while (find(guard, encoder, "waitEncoderData").pending() == 0 && !quitRequested())
    {
        if (!m_dataSignal.waitUntil(m_lock, deadline))
        {
            break;
        }
    }
    return find(guard, encoder, "waitEncoderData").pending() != 0;
}
