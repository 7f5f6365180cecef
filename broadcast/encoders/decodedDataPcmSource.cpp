/*
 * Lets an encoder read its PCM from m_data by forwarding each call under the same encoder pointer,
 * which tells the readers apart. It keeps no position of its own; its only additions are the
 * conversions between signed and unsigned byte counts.
 */
#include "broadcast/encoders/decodedDataPcmSource.h"

#include "sources/pcm/decodedData.h"

#include <stdexcept>

void decodedDataPcmSource::registerEncoder(encoderBase* encoder, int samplerate, int channels)
{
    m_data.registerEncoder(encoder, samplerate, channels);
}

void decodedDataPcmSource::unregisterEncoder(encoderBase* encoder)
{
    m_data.unregisterEncoder(encoder);
}

int decodedDataPcmSource::encoderDataAvailable(encoderBase* encoder)
{
    return static_cast<int>(m_data.encoderDataAvailable(encoder));
}

const unsigned char* decodedDataPcmSource::encoderDataPtr(encoderBase* encoder)
{
    return m_data.encoderDataPtr(encoder);
}

void decodedDataPcmSource::encoderDataConsumed(encoderBase* encoder, int bytes)
{
    // Checked before the cast, which would turn -1 into 4294967295 consumed bytes.
    if (bytes < 0)
    {
        throw std::logic_error("encoderDataConsumed negative byte count");
    }
    m_data.encoderDataConsumed(encoder, static_cast<unsigned>(bytes));
}

bool decodedDataPcmSource::waitEncoderData(encoderBase* encoder, int milliseconds)
{
    return m_data.waitEncoderData(encoder, milliseconds);
}
