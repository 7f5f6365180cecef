#pragma once
// The MP3 encoder of an endpoint, or of a file being converted. As a
// broadcast encoder its thread pulls the endpoint's PCM, encodes it frame
// by frame into m_circBuff (waiting for room, never dropping) and publishes
// the bitrate it really achieves; as a file encoder it encodes on demand.
// Threading: operator() is the encoder's thread; getCircBuff/getBitrate
// from any thread; demand_process, prime and flush from the owning thread.

#include "broadcast/encoders/encoderBase.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/encoders/lameEncoder.h"

#include <cstdint>
#include <memory>
#include <string>

class mp3enc : public encoderBase
{
public:
    // PCM bytes converted per load, and the size of the thread's output block.
    static constexpr int maxLoadBytes = 65536;
    static constexpr int outputBlockBytes = 65536;

    mp3enc(encoderPcmSource* source, int samplerate, int channels, int bitrate, int quality, int mode);
    ~mp3enc() override;

    void prime() override;
    void flush() override {}
    int demand_process(const std::int16_t* samples, int inputBytes, unsigned char* output,
                       int outputCapacity) override;

    encoderBuffer* getCircBuff() { return &m_circBuff; }
    int getBitrate() const { return m_bitrate; }

    void operator()();

private:
    void mp3Setup();
    void encodeLoop();
    // Converts up to maxLoadBytes of whole sample frames; returns the bytes taken.
    int load(const void* samples, int bytes);
    // Encodes one frame from the float block at position; returns produced bytes.
    std::size_t encodeStep(unsigned& left, unsigned position, unsigned char* output, std::size_t capacity,
                           const char* where);
    void measure();

    lameEncoder m_kit;
    std::uint32_t m_frameWord = 0;
    encoderBuffer m_circBuff;
    const int m_samplerate;
    const int m_channels;
    const int m_bitrate;
    const int m_quality;
    const int m_mode;
    const std::string m_prefix;
    std::unique_ptr<float[]> m_floatBlock;
    std::uint64_t m_pcmBytesIn = 0;
    std::int64_t m_bytesOut = 0;
};
