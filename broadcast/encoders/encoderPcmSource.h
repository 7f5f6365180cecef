#pragma once
// Where a broadcast encoder takes the programme's PCM from: in the daemon,
// the process-wide decoded-PCM distribution. An encoder registers with its
// sample rate and channel count and from then on reads interleaved 16-bit
// samples in host byte order.
// Threading: every operation from any thread; implementations lock.

#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"

#include <cstdint>

class encoderBase;

class encoderPcmSource
{
public:
    virtual void registerEncoder(encoderBase* encoder, int samplerate, int channels) = 0;
    virtual void unregisterEncoder(encoderBase* encoder) = 0;
    // Bytes pending for the encoder.
    virtual int encoderDataAvailable(encoderBase* encoder) = 0;
    // The first pending byte; valid until encoderDataConsumed.
    virtual const unsigned char* encoderDataPtr(encoderBase* encoder) = 0;
    virtual void encoderDataConsumed(encoderBase* encoder, int bytes) = 0;
    // Until the encoder has data, a quit is requested or `milliseconds`
    // have passed; answers whether it has data. A source that can tell when
    // data arrives wakes the encoder then; this one looks every 2 ms.
    virtual bool waitEncoderData(encoderBase* encoder, int milliseconds)
    {
        for (int waited = 0; encoderDataAvailable(encoder) == 0 && waited < milliseconds && !quitRequested();
             waited += 2)
        {
            selectSleep(0, 2000);
        }
        return encoderDataAvailable(encoder) != 0;
    }
    virtual ~encoderPcmSource() = default;
};
