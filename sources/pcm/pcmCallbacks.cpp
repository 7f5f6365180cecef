/*
 * Passes each decoded block through its source's DSP chain into the shared decodedData, and notes
 * the block's playing time in the innermost watch open on the calling thread. The public callbacks
 * differ only in the chain, and for files in the sink operation; deliver does the rest.
 */
#include "sources/pcm/pcmCallbacks.h"

#include "sources/pcm/decodedData.h"
#include "sources/pcm/decodedDataSink.h"
#include "sources/pcm/dspChains.h"

#include <stdexcept>

namespace
{
// The watch of this thread, if one is open.
thread_local pcmHandOverWatch* openWatch = nullptr;

using processor = void (dspChains::*)(int, int, const std::int16_t*, unsigned, pcmSinkRef);

void deliver(processor process, int sampleRate, int channels, const std::int16_t* samples, int byteLength,
             decodedDataSink::operation_t handOver = &decodedData::setDecodedData)
{
    // The cast to unsigned below would turn -1 into 4294967295 bytes.
    if (byteLength < 0)
    {
        throw std::runtime_error("PCM block of negative length");
    }
    const decodedDataSink sink = decodedDataSink::bind(&theDecodedData.require(), handOver);
    (theDspChains.require().*process)(sampleRate, channels, samples, unsigned(byteLength), sink);
    // Reached only when the chain returns, so a block whose processing throws is not counted.
    if (openWatch != nullptr)
    {
        openWatch->record(sampleRate, channels, unsigned(byteLength));
    }
}
} // namespace

void filePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength)
{
    // A file is read as fast as the encoders take it: its blocks travel in
    // one-second batches. Live sources hand each block over as it comes.
    deliver(&dspChains::processFile, sampleRate, channels, samples, byteLength,
            &decodedData::gatherDecodedData);
}

void djPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength)
{
    deliver(&dspChains::processDJ, sampleRate, channels, samples, byteLength);
}

void relayPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength)
{
    deliver(&dspChains::processRelay, sampleRate, channels, samples, byteLength);
}

void capturePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength)
{
    deliver(&dspChains::processCapture, sampleRate, channels, samples, byteLength);
}

pcmHandOverWatch::pcmHandOverWatch() noexcept : m_hidden(openWatch)
{
    openWatch = this;
}

pcmHandOverWatch::~pcmHandOverWatch()
{
    // Puts back what the constructor hid, which is right only if watches close in reverse order of
    // opening.
    openWatch = m_hidden;
}

std::int64_t pcmHandOverWatch::takeHandedNs() noexcept
{
    const std::int64_t handed = m_handedNs;
    m_handedNs = 0;
    return handed;
}

void pcmHandOverWatch::record(int sampleRate, int channels, unsigned byteLength) noexcept
{
    // Both values are divisors below.
    if (sampleRate <= 0 || channels <= 0)
    {
        return;
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    const std::int64_t frames = byteLength / (2 * unsigned(channels));
    // Multiplied first, in 64 bits, to keep precision: 4096 stereo bytes are 1024 frames, at 48000
    // Hz 21333333 ns.
    m_handedNs += frames * 1000000000 / sampleRate;
}
