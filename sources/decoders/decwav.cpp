/*
 * Delivers 16-bit PCM from two sources through one block buffer. For files, getFileInfo finds the
 * data chunk and places the FILE at its start, then each diskDecode call reads on from there until
 * the chunk is used up. For capture, captureDecode takes what the live buffer holds and passes it
 * to capturePcmCallback, with no file involved.
 */
#include "sources/decoders/decwav.h"

#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "runtime/text/byteSwap.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/sleep.h"
#include "sources/decoders/decodedFormat.h"
#include "sources/pcm/pcmCallbacks.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/decoders/unsupportedSource.h"

#include <algorithm>
#include "sources/decoders/fileErrorText.h"

#include <bit>
#include <stdexcept>
#include <sys/types.h>

fileInfo decwav::getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags, pcmCallback_t callback)
{
    m_callback = callback;
    fileInfo info;
    try
    {
        calculateFileLength(path, file, tags, info.streamSize, info.lengthSeconds);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(namingFile(e.what(), path));
    }
    return info;
}

void decwav::calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                                 double& lengthSeconds)
{
    m_layout = readWavLayout(file);
    if (fseeko(file, static_cast<off_t>(m_layout.dataOffset), SEEK_SET) != 0)
    {
        throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");
    }
    // Set only once the seek has worked; until then diskDecode sees a null file and returns false.
    m_file = file;
    m_dataRemaining = m_layout.dataSize;
    if (m_layout.format.byteRate != 0)
    {
        // 1764000 data bytes at 176400 bytes per second give 10 seconds. The zero test above
        // avoids the division and leaves lengthSeconds as the caller passed it.
        lengthSeconds = static_cast<double>(m_layout.dataSize) / m_layout.format.byteRate;
    }
    else
    {
        processLog(makeWarningMessage("[WAV DECODE] Could not calculate file length (" + path + ")"));
    }
    tags.clear();
    streamSize = static_cast<int64_t>(m_layout.dataSize);
}

bool decwav::diskDecode()
{
    if (m_file == nullptr)
    {
        return false;
    }
    // Bounding the read by the chunk keeps any chunks after it from being played as sound. A
    // 10000-byte chunk is read as 4096, 4096 and 1808 bytes, then 0.
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(blockBytes, m_dataRemaining));
    const std::size_t n = wanted == 0 ? 0 : std::fread(m_buffer.data(), 1, wanted, m_file);
    // n never exceeds wanted, so this unsigned count cannot wrap below zero.
    m_dataRemaining -= n;
    toHostOrder(n);
    // The callback also runs for the final empty block, with a length of 0, before false is
    // returned.
    if (m_callback != nullptr)
    {
        m_callback(static_cast<int>(m_layout.format.sampleRate), m_layout.format.channels, m_buffer.data(),
                   static_cast<int>(n));
    }
    return n != 0;
}

void decwav::djDecode()
{
    refuseDJSource("WAV");
}

bool decwav::djFinalize()
{
    refuseDJSource("WAV");
}

void decwav::relayDecode()
{
    refuseRelaySource("WAV");
}

bool decwav::relayFinalize()
{
    refuseRelaySource("WAV");
}

std::size_t decwav::takeCaptured(circularBuffer& live)
{
    const std::size_t n = live.read(m_buffer.data(), static_cast<uint32_t>(blockBytes));
    if (n == 0)
    {
        // The pause keeps a caller that loops on captureDecode from spinning while no sound
        // arrives.
        selectSleep(0, 10000);
    }
    toHostOrder(n);
    return n;
}

void decwav::toHostOrder(std::size_t bytes)
{
    // Files and the sound card deliver little-endian samples; blocks travel
    // in host order.
    if constexpr (std::endian::native == std::endian::big)
    {
        // Counts samples, not bytes: a full block of 4096 bytes is 2048 swaps.
        for (std::size_t i = 0; i < bytes / 2; ++i)
        {
            m_buffer[i] = static_cast<int16_t>(swap16Copy(static_cast<uint16_t>(m_buffer[i])));
        }
    }
}

void decwav::captureDecode()
{
    // The card delivers the configured format, read afresh on every block.
    const int sampleRate = gConfig.capturesamplerate();
    const int channels = gConfig.capturechannels();
    // Checked before anything is taken, so a refused format throws with the live buffer untouched.
    decodedFormat::check("[WAV DECODE] Capture:", sampleRate, channels);
    const std::size_t n = takeCaptured(captureLiveBuffer.require());
    capturePcmCallback(sampleRate, channels, m_buffer.data(), static_cast<int>(n));
}

bool decwav::captureFinalize()
{
    return false;
}
