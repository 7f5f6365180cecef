/*
 * Turns an ADTS byte stream from the DJ or relay ring into PCM, one frame per step. Each step
 * peeks at the header, then at the whole frame, and consumes bytes only once the frame is complete
 * or the header proves bad. Nothing is carried from step to step except the ring's contents and
 * the state of the AAC kit.
 */
#include "sources/decoders/decaac.h"

#include "runtime/buffers/circularBuffer.h"
#include "runtime/sync/sleep.h"
#include "sources/decoders/decodedFormat.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/pcm/pcmCallbacks.h"
#include "sources/decoders/unsupportedSource.h"

#include <stdexcept>

// The constant counts bytes and the vector 16-bit samples, so 131072 becomes 65536.
decaac::decaac() : m_pcm(pcmBytes / 2) {}

fileInfo decaac::getFileInfo(FILE*, const uniString::utf8&, metadata&, pcmCallback_t)
{
    return {0, 0.0};
}

void decaac::calculateFileLength(const uniString::utf8&, FILE*, metadata&, int64_t&, double&) {}

bool decaac::diskDecode()
{
    refuseDiskSource("AAC");
}

void decaac::djDecode()
{
    decodeFrame(djLiveBuffer.require(), &djPcmCallback);
}

void decaac::relayDecode()
{
    decodeFrame(relayLiveBuffer.require(), &relayPcmCallback);
}

bool decaac::djFinalize()
{
    // Each frame's PCM is delivered in the step that decodes it, so nothing is left to drain.
    return false;
}

bool decaac::relayFinalize()
{
    return false;
}

void decaac::captureDecode()
{
    refuseCaptureSource("AAC");
}

bool decaac::captureFinalize()
{
    refuseCaptureSource("AAC");
}

void decaac::waitForRestOfFrame()
{
    // The buffer is not empty, so the next step would not pause either: a
    // frame arriving in pieces must not make the step spin.
    selectSleep(0, 10000);
}

void decaac::decodeFrame(circularBuffer& live, pcmCallback_t callback)
{
    if (live.dataSizeLocked() == 0)
    {
        selectSleep(0, 10000);
        return;
    }
    m_scratch.fill(0);
    if (live.peek(m_scratch.data(), adtsHeader::size) < adtsHeader::size)
    {
        waitForRestOfFrame();
        return;
    }
    const std::optional<adtsHeader> header = parseAdtsHeader(m_scratch.data());
    if (!header)
    {
        // Not a frame: drop the bytes up to the next sync so that the
        // stream moves on.
        const std::size_t seen = live.peek(m_scratch.data(), scratchBytes);
        // The header peek succeeded, so there are bytes here and the skip is at least 1; without
        // that the same bad header would be met for ever.
        const std::size_t skip = nextAdtsSync(m_scratch.data(), seen);
        live.read(m_scratch.data(), static_cast<uint32_t>(skip));
        return;
    }
    // A 13-bit field, so at most 8191, which fits the 8192 scratch bytes.
    const auto frameLength = static_cast<uint32_t>(header->frameLength);
    if (live.peek(m_scratch.data(), frameLength) < frameLength)
    {
        waitForRestOfFrame();
        return;
    }
    // Consumed before decoding, so a frame that fails below is dropped and not tried again.
    live.read(m_scratch.data(), frameLength);
    if (!m_kit.open(*header))
    {
        return;
    }
    aacDecKit::frame decoded;
    const std::size_t offset = header->rawDataOffset();
    if (!m_kit.decode(m_scratch.data() + offset, frameLength - offset, m_pcm.data(), m_pcm.size(), decoded))
    {
        return;
    }
    if (!decodedFormat::acceptable(decoded.sampleRate, decoded.channels))
    {
        return;
    }
    // Two bytes per sample: 2048 samples in two channels make 8192 bytes.
    const std::size_t bytes = decoded.samplesPerChannel * static_cast<std::size_t>(decoded.channels) * 2;
    callback(decoded.sampleRate, decoded.channels, m_pcm.data(), static_cast<int>(bytes));
}
