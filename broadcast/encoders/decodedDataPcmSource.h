/*
 * Adapter that lets encoders read from a decodedData. It also overrides waitEncoderData, so the 2
 * ms polling of the base class is not used here.
 */
#pragma once
// The daemon's PCM source for broadcast encoders: the process-wide
// decoded-PCM distribution.
// Threading: as decodedData.

#include "broadcast/encoders/encoderPcmSource.h"

class decodedData;

class decodedDataPcmSource : public encoderPcmSource
{
public:
    explicit decodedDataPcmSource(decodedData& data) : m_data(data) {}

    void registerEncoder(encoderBase* encoder, int samplerate, int channels) override;
    void unregisterEncoder(encoderBase* encoder) override;
    int encoderDataAvailable(encoderBase* encoder) override;
    const unsigned char* encoderDataPtr(encoderBase* encoder) override;
    void encoderDataConsumed(encoderBase* encoder, int bytes) override;
    bool waitEncoderData(encoderBase* encoder, int milliseconds) override;

private:
    // Held by reference and not owned, so it has to outlive this object.
    decodedData& m_data;
};
