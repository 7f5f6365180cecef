#pragma once
// The AAC encoder kit over libfdk-aac: one move-only handle, opened with the
// audio object type, bitrate, channel mode and sample rate, writing ADTS
// frames. The caller offers 16-bit interleaved samples and learns how many
// were taken; a call without samples drains what the codec still holds and
// eventually produces nothing.
// Threading: one thread at a time per object.

#include <fdk-aac/aacenc_lib.h>

#include <cstdint>
#include <memory>
#include <vector>

class aacEncoderKit
{
public:
    // Audio object types the endpoint's bitrate chooses between.
    static constexpr int objectTypeLC = 2;
    static constexpr int objectTypeHE = 5;
    static constexpr int objectTypeHEv2 = 29;
    // The channel mode of a parametric-stereo stream (two channels coded as one).
    static constexpr int channelModeParametricStereo = 64;

    struct settings
    {
        int objectType = objectTypeLC;
        int bitrate = 0;     // bits per second
        int channelMode = 0; // channelMode() below
        int samplerate = 0;  // Hz
        int channels = 0;
    };

    // kbit/s = bitrate / 1000, truncated: 40 or less HE-AAC v2, 41 to 80
    // HE-AAC, 81 or more AAC-LC.
    static int objectTypeForBitrate(int bitrate);
    // 1 to 6 channels map to themselves, 8 to 7 (7.1); stereo HE-AAC v2 is the
    // parametric-stereo mode; any other count is 0 (not encodable).
    static int channelMode(int channels, int objectType);
    static const char* profileName(int objectType);
    // A short text for a result of open, init or encode.
    static const char* describe(int code);

    aacEncoderKit() = default;
    aacEncoderKit(aacEncoderKit&&) noexcept = default;
    aacEncoderKit& operator=(aacEncoderKit&&) noexcept = default;

    // Creates and configures the handle; 0 on success.
    int open(const settings& s);
    // Completes the set-up (the codec checks the combination here);
    // inputCount receives the samples (all channels) one call may take.
    // Non-zero when refused; the handle is closed then.
    int init(int& inputCount);
    bool isOpen() const { return m_handle != nullptr && m_initialised; }
    void close() noexcept;
    // The object type the codec really uses, after init.
    int activeObjectType() const;

    // Encodes from count interleaved samples; consumed receives the samples
    // taken, produced the bytes written into output (at most capacity). A
    // count of 0 drains. Returns 0 or a libfdk-aac error code.
    int encode(const std::int16_t* samples, int count, int& consumed, unsigned char* output, int capacity,
               int& produced);

    // Bytes one call may write at most.
    int maxOutputPerCall() const { return m_maxOutput; }

private:
    struct closer
    {
        void operator()(AACENCODER* handle) const noexcept;
    };

    int call(const std::int16_t* samples, int available, int numInSamples, unsigned char* output,
             int capacity, int& produced, int* taken = nullptr);

    std::unique_ptr<AACENCODER, closer> m_handle;
    std::vector<std::int16_t> m_stage;
    int m_staged = 0;
    bool m_initialised = false;
    bool m_drained = false;
    int m_maxOutput = 0;
};
