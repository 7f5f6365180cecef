#pragma once
// The AAC encoder of an endpoint, or of a file being converted: AAC-LC,
// HE-AAC or HE-AAC v2 as the bitrate chooses, in ADTS frames. As a
// broadcast encoder its thread pulls the endpoint's PCM and writes the
// frames into m_circBuff (waiting for room, never dropping); as a file
// encoder it encodes on demand. The ring's measured bitrate stays unset, so
// broadcasters pace AAC on the configured bitrate.
// Threading: operator() is the encoder's thread; getCircBuff/getBitrate
// from any thread; demand_process, prime and flush from the owning thread.

#include "broadcast/encoders/aacEncoderKit.h"
#include "broadcast/encoders/encoderBase.h"
#include "broadcast/encoders/encoderBuffer.h"

#include <chrono>
#include <cstdint>

class aacenc : public encoderBase
{
public:
    // PCM bytes taken per pass, and the size of the thread's output block.
    static constexpr int maxLoadBytes = 61440;
    static constexpr int outputBlockBytes = 0xffff;
    // Failed encode calls in a row after which the codec is opened anew.
    static constexpr int failuresBeforeReopen = 8;

    aacenc(encoderPcmSource* source, int samplerate, int channels, int bitrate);

    void prime() override;
    void flush() override {}
    int demand_process(const std::int16_t* samples, int inputBytes, unsigned char* output,
                       int outputCapacity) override;

    encoderBuffer* getCircBuff() { return &m_circBuff; }
    int getBitrate() const { return m_bitrate; }
    int objectType() const { return m_settings.objectType; }
    // Encode calls the codec refused since construction.
    std::uint64_t failedEncodes() const { return m_failedEncodes; }

    void operator()();

private:
    void setup();
    void encodeLoop();
    void noteFailure(int code, const char* where);

    aacEncoderKit m_kit;
    aacEncoderKit::settings m_settings;
    encoderBuffer m_circBuff;
    const int m_samplerate;
    const int m_channels;
    const int m_bitrate;
    int m_inputCount = 0;
    std::uint64_t m_failedEncodes = 0;
    int m_failuresInRow = 0;
    std::chrono::steady_clock::time_point m_lastFailureLog{};
    std::uint64_t m_failuresLogged = 0;
};
