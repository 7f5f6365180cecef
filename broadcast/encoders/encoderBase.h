#pragma once
// The codec side of every encoder: registration with the PCM source (for
// broadcast encoders) and encoding on demand (for file conversion).
// Threading: built and destroyed by one thread; after start the encoder's
// own thread encodes, and may unregister itself when it fails.

#include <cstdint>

class encoderBuffer;
class encoderPcmSource;

class encoderBase
{
public:
    // With a source the encoder registers there and receives the programme
    // resampled to samplerate and channels; without one it only encodes
    // what demand_process is given.
    encoderBase(encoderPcmSource* source, int samplerate, int channels);
    encoderBase(const encoderBase&) = delete;
    encoderBase& operator=(const encoderBase&) = delete;
    virtual ~encoderBase();

    // Opens the codec; again when open does nothing.
    virtual void prime() = 0;
    virtual void flush() = 0;
    // Encodes all of the 16-bit interleaved samples into output and returns
    // the bytes written; no input drains what the codec still holds.
    virtual int demand_process(const std::int16_t* samples, int inputBytes, unsigned char* output,
                               int outputCapacity) = 0;

    bool registered() const { return m_source != nullptr; }

protected:
    encoderPcmSource* pcmSource() const { return m_source; }
    // Leaves the PCM source, so that a failed encoder holds nobody up.
    void unregister() noexcept;

private:
    encoderPcmSource* m_source;
};
