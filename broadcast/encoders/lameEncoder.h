#pragma once
// The MP3 encoder kit over LAME: one move-only handle, opened with sample
// rate, bitrate, channels, quality and mode, fed at most one frame per call
// and drained by a call without samples. LAME's notices reach the log.
// Threading: one thread at a time per object; libraryInfo from any thread.

#include <lame/lame.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class lameEncoder
{
public:
    struct libraryInfo
    {
        std::string version;
        std::string build;
    };

    // Results of open; 0 is success.
    enum openCode : int
    {
        openOk = 0,
        openNoMemory = 1,
        openBadChannels = 2,
        openBadSampleRate = 3,
        openBadBitrate = 4,
        openBadMode = 5,
        openRefused = 6,
        openAlreadyOpen = 7,
    };

    // mp3mode: 0 LAME's choice for the channel count, 1 stereo, 2 joint
    // stereo, 3 mono. mp3quality: 0 is LAME's recommended default (its
    // algorithm quality 3 in LAME 3.100); 1 to 9 are LAME's algorithm
    // qualities, 1 the slowest and most careful search, 9 the fastest
    // (values above 9 count as 9, below 0 as 0). Either way the stream has
    // the constant bitrate asked for.
    static constexpr int qualityDefault = 0;
    static constexpr int modeAuto = 0;
    static constexpr int modeStereo = 1;
    static constexpr int modeJointStereo = 2;
    static constexpr int modeMono = 3;

    lameEncoder() = default;
    lameEncoder(lameEncoder&&) noexcept = default;
    lameEncoder& operator=(lameEncoder&&) noexcept = default;
    lameEncoder(const lameEncoder&) = delete;
    lameEncoder& operator=(const lameEncoder&) = delete;

    static libraryInfo libInfo();
    // A short text for an open code, for error messages.
    static const char* describe(int code);
    // Whether LAME writes MPEG audio at this sample rate (Hz).
    static bool sampleRateSupported(int samplerate);

    // Creates and configures the handle; bitrate in bits per second.
    int open(int samplerate, int bitrate, int channels, int quality, int mode);
    // Completes the set-up; frameWord receives the frame size in samples per
    // channel. Non-zero when LAME refuses the settings (the handle is closed).
    int init(std::uint32_t& frameWord);
    bool isOpen() const { return m_handle != nullptr && m_initialised; }
    // The algorithm quality LAME settled on (after init), -1 when not open.
    int algorithmQuality() const;

    // Encodes at most one frame of the interleaved samples in [-1, 1];
    // sampleCount (all channels together) is lowered by what was taken. A
    // count of 0 drains what LAME still holds, then yields 0 bytes; samples
    // offered after a drain are refused. Returns 0, or non-zero on failure.
    int encodeFrame(const float* samples, unsigned& sampleCount, std::uint32_t& frameWord,
                    std::size_t capacity, unsigned char* output, std::size_t& produced);

    // Bytes LAME may write for one call.
    static constexpr std::size_t maxOutputPerCall = 16384;

private:
    struct closer
    {
        void operator()(lame_global_flags* handle) const noexcept { lame_close(handle); }
    };

    static void reportNotice(const char* format, va_list args) noexcept;
    static void reportError(const char* format, va_list args) noexcept;

    std::unique_ptr<lame_global_flags, closer> m_handle;
    bool m_initialised = false;
    bool m_drained = false;
    int m_channels = 0;
    int m_frameSamples = 0;
};
