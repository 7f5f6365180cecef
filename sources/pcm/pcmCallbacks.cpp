#include "sources/pcm/pcmCallbacks.h"

#include "sources/pcm/decodedData.h"
#include "sources/pcm/decodedDataSink.h"
#include "sources/pcm/dspChains.h"

#include <stdexcept>

namespace
{
using processor = void (dspChains::*)(int, int, const std::int16_t*, unsigned, pcmSinkRef);

void deliver(processor process, int sampleRate, int channels, const std::int16_t* samples, int byteLength,
             decodedDataSink::operation_t handOver = &decodedData::setDecodedData)
{
    if (byteLength < 0)
    {
        throw std::runtime_error("PCM block of negative length");
    }
    const decodedDataSink sink = decodedDataSink::bind(&theDecodedData.require(), handOver);
    (theDspChains.require().*process)(sampleRate, channels, samples, unsigned(byteLength), sink);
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
