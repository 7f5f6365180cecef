#pragma once
// What the broadcast side asks of the sources, answered by the cycle's own
// objects: encoders read their PCM from the process-wide distribution, and
// the choice of the source on air reads the live sources' state.
// Threading: any thread; the objects behind them lock what they read.

#include "broadcast/encoderPcmSource.h"
#include "broadcast/liveSourceState.h"

class decodedData;

// The decoded-PCM distribution as the encoders' source of PCM.
class decodedDataPcmSource : public encoderPcmSource
{
public:
    explicit decodedDataPcmSource(decodedData& distribution) : m_distribution(distribution) {}

    void registerEncoder(encoderBase* encoder, int samplerate, int channels) override;
    void unregisterEncoder(encoderBase* encoder) override;
    int encoderDataAvailable(encoderBase* encoder) override;
    const std::int16_t* encoderDataPtr(encoderBase* encoder) override;
    void encoderDataConsumed(encoderBase* encoder, int bytes) override;

private:
    decodedData& m_distribution;
};

// The live sources that exist: capture by its running flag. The DJ manager
// and the source relay are not built yet, so no DJ and no relay is ever on
// air, and the playlist plays whenever capture does not.
class liveSourceFlags : public liveSourceState
{
public:
    bool captureActive() override;
    bool activeDJ(uniString::utf8& name) override;
    bool relayActive() override;
};
