/*
 * Passes the encoders' PCM calls on to the distribution, converting between its types and the
 * interface's, and reports capture as the only live source that can be active.
 */
#include "control/serviceAdapters.h"

#include "sources/decodedData.h"
#include "sources/sourceFlags.h"

#include <stdexcept>

void decodedDataPcmSource::registerEncoder(encoderBase* encoder, int samplerate, int channels)
{
    m_distribution.registerEncoder(encoder, samplerate, channels);
}

void decodedDataPcmSource::unregisterEncoder(encoderBase* encoder)
{
    m_distribution.unregisterEncoder(encoder);
}

int decodedDataPcmSource::encoderDataAvailable(encoderBase* encoder)
{
    return static_cast<int>(m_distribution.encoderDataAvailable(encoder));
}

// The pointer is to 16-bit samples, but encoderDataConsumed counts bytes: two stereo frames are 4
// samples and 8 bytes.
const std::int16_t* decodedDataPcmSource::encoderDataPtr(encoderBase* encoder)
{
    return reinterpret_cast<const std::int16_t*>(m_distribution.encoderDataPtr(encoder));
}

void decodedDataPcmSource::encoderDataConsumed(encoderBase* encoder, int bytes)
{
    // Checked before the cast, which would turn -1 into a huge unsigned count.
    if (bytes < 0)
    {
        throw std::logic_error("encoderDataConsumed negative byte count");
    }
    m_distribution.encoderDataConsumed(encoder, static_cast<unsigned>(bytes));
}

bool liveSourceFlags::captureActive()
{
    return captureActiveFlag.load();
}

bool liveSourceFlags::activeDJ(uniString::utf8&)
{
    return false;
}

bool liveSourceFlags::relayActive()
{
    return false;
}
