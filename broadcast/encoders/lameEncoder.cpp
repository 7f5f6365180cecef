/*
 * Wraps one LAME handle through its life: open checks and applies the settings, init fixes them
 * and learns the frame size, and encodeFrame then encodes or drains. The calls have to come in
 * that order, as encodeFrame refuses to work until init has succeeded. A failed init closes the
 * handle, so the object can be opened afresh. LAME's own messages come back through two static
 * callbacks that write to the process log.
 */
#include "broadcast/encoders/lameEncoder.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace
{
void logNotice(Zelk_logger::message (*make)(const uniString::utf8&), const char* format, va_list args)
{
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // Covers both a formatting error (negative) and an empty text (0).
    if (n <= 0)
    {
        return;
    }
    // vsnprintf returns the length the full text would have had, not what fitted. A notice of 3000
    // characters is cut to the 1023 that the buffer holds beside its terminator.
    std::string text(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    // LAME ends its notices with a line feed; log lines bring their own.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    {
        text.pop_back();
    }
    // A notice made up of line ends alone leaves nothing to log.
    if (!text.empty())
    {
        processLog(make(uniString::utf8(text)));
    }
}

// Automatic mode becomes NOT_SET, which open takes as the sign not to call lame_set_mode at all.
MPEG_mode lameMode(int mode)
{
    switch (mode)
    {
    case lameEncoder::modeStereo:
        return STEREO;
    case lameEncoder::modeJointStereo:
        return JOINT_STEREO;
    case lameEncoder::modeMono:
        return MONO;
    default:
        return NOT_SET;
    }
}
} // namespace

void lameEncoder::reportNotice(const char* format, va_list args) noexcept
{
    try
    {
        logNotice(makeInfoMessage, format, args);
    }
    catch (...)
    {
        // A notice that cannot be logged is dropped; LAME must not see a throw.
    }
}

void lameEncoder::reportError(const char* format, va_list args) noexcept
{
    try
    {
        logNotice(makeErrorMessage, format, args);
    }
    catch (...)
    {
        // As above.
    }
}

lameEncoder::libraryInfo lameEncoder::libInfo()
{
    return {get_lame_version(), std::string(get_lame_os_bitness()) + ", psy " + get_psy_version()};
}

const char* lameEncoder::describe(int code)
{
    switch (code)
    {
    case openOk:
        return "no error";
    case openNoMemory:
        return "out of memory";
    case openBadChannels:
        return "channel count not supported (1 or 2)";
    case openBadSampleRate:
        return "sample rate not supported";
    case openBadBitrate:
        return "bitrate not supported";
    case openBadMode:
        return "mp3mode not supported (0 to 3)";
    case openRefused:
        return "settings refused by LAME";
    case openAlreadyOpen:
        return "already open";
    default:
        return "unknown error";
    }
}

bool lameEncoder::sampleRateSupported(int samplerate)
{
    constexpr std::array<int, 9> rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(rates.begin(), rates.end(), samplerate) != rates.end();
}

int lameEncoder::open(int samplerate, int bitrate, int channels, int quality, int mode)
{
    // Tests the handle rather than isOpen, so a second open is also refused between open and init.
    if (m_handle)
    {
        return openAlreadyOpen;
    }
    if (channels != 1 && channels != 2)
    {
        return openBadChannels;
    }
    if (!sampleRateSupported(samplerate))
    {
        return openBadSampleRate;
    }
    // LAME is given whole kilobits, so the division further down drops the remainder: 128500 is
    // set as 128.
    if (bitrate < 8000 || bitrate > 320000)
    {
        return openBadBitrate;
    }
    if (mode < modeAuto || mode > modeMono)
    {
        return openBadMode;
    }
    // Kept in a local owner until every setting is accepted. An early return then closes the
    // handle and leaves the object as it was.
    std::unique_ptr<lame_global_flags, closer> handle(lame_init());
    if (!handle)
    {
        return openNoMemory;
    }
    lame_global_flags* gf = handle.get();
    // Installed before the settings, so that complaints about them reach the log too.
    lame_set_errorf(gf, &lameEncoder::reportError);
    lame_set_debugf(gf, &lameEncoder::reportNotice);
    lame_set_msgf(gf, &lameEncoder::reportNotice);
    // The stream leaves at the rate it came in: LAME would otherwise resample
    // low bitrates to a lower rate than the endpoint asked for.
    if (lame_set_in_samplerate(gf, samplerate) != 0 || lame_set_out_samplerate(gf, samplerate) != 0 ||
        lame_set_num_channels(gf, channels) != 0 || lame_set_VBR(gf, vbr_off) != 0 ||
        lame_set_brate(gf, bitrate / 1000) != 0 || lame_set_bWriteVbrTag(gf, 0) != 0)
    {
        return openRefused;
    }
    // 0 leaves the choice to LAME, whose default is its recommended
    // trade-off; LAME's own 0 (its slowest search) costs several times the
    // CPU for no audible gain at broadcast bitrates.
    if (quality > qualityDefault && lame_set_quality(gf, std::min(quality, 9)) != 0)
    {
        return openRefused;
    }
    // Keeps LAME from adding ID3 tags to the output by itself, so the stream holds audio frames
    // alone.
    lame_set_write_id3tag_automatic(gf, 0);
    const MPEG_mode wanted = lameMode(mode);
    if (wanted != NOT_SET && lame_set_mode(gf, wanted) != 0)
    {
        return openBadMode;
    }
    m_handle = std::move(handle);
    m_channels = channels;
    // isOpen stays false until init succeeds, although the handle exists from here on.
    m_initialised = false;
    m_drained = false;
    return openOk;
}

int lameEncoder::algorithmQuality() const
{
    return isOpen() ? lame_get_quality(m_handle.get()) : -1;
}

int lameEncoder::init(std::uint32_t& frameWord)
{
    if (!m_handle)
    {
        return -1;
    }
    // Closing the handle on failure matters: while it is held, open would answer openAlreadyOpen
    // and a retry could not start.
    if (lame_init_params(m_handle.get()) < 0)
    {
        m_handle.reset();
        return -1;
    }
    // encodeFrame uses this as its upper limit per call, so a value that is not positive would
    // stop all progress.
    m_frameSamples = lame_get_framesize(m_handle.get());
    if (m_frameSamples <= 0)
    {
        m_handle.reset();
        return -1;
    }
    m_initialised = true;
    frameWord = static_cast<std::uint32_t>(m_frameSamples);
    return 0;
}

int lameEncoder::encodeFrame(const float* samples, unsigned& sampleCount, std::uint32_t& frameWord,
                             std::size_t capacity, unsigned char* output, std::size_t& produced)
{
    // Set first, so that a failing call reports no output either.
    produced = 0;
    // LAME reads a size of 0 as "unlimited".
    if (!isOpen() || capacity == 0 || output == nullptr)
    {
        return -1;
    }
    // LAME takes the size as an int; the cap keeps a huge capacity from turning negative in the
    // cast.
    const int room = static_cast<int>(std::min<std::size_t>(capacity, 1u << 30));
    frameWord = static_cast<std::uint32_t>(m_frameSamples);
    // The first call without samples flushes LAME. Later ones succeed with 0 bytes, which lets a
    // caller loop until nothing more comes.
    if (sampleCount == 0)
    {
        if (m_drained)
        {
            return 0;
        }
        const int n = lame_encode_flush(m_handle.get(), output, room);
        if (n < 0)
        {
            return n;
        }
        m_drained = true;
        produced = static_cast<std::size_t>(n);
        return 0;
    }
    // The flush ended the stream, so new samples are refused until the object is reopened.
    if (m_drained || samples == nullptr)
    {
        return -1;
    }
    // Takes a frame or whatever smaller amount is there. With 3000 stereo samples and a frame of
    // 1152, the first call takes 1152 per channel and leaves 3000 - 2304 = 696; the second takes
    // the remaining 348 per channel.
    const unsigned perChannel = std::min<unsigned>(sampleCount / static_cast<unsigned>(m_channels),
                                                   static_cast<unsigned>(m_frameSamples));
    if (perChannel == 0)
    {
        // Less than one sample per channel cannot be taken.
        return -1;
    }
    // The two-channel call reads interleaved samples. The mono call wants separate left and right
    // buffers and gets the same one for both.
    const int n = m_channels == 2 ? lame_encode_buffer_interleaved_ieee_float(
                                        m_handle.get(), samples, static_cast<int>(perChannel), output, room)
                                  : lame_encode_buffer_ieee_float(m_handle.get(), samples, samples,
                                                                  static_cast<int>(perChannel), output, room);
    if (n < 0)
    {
        return n;
    }
    sampleCount -= perChannel * static_cast<unsigned>(m_channels);
    // May be 0 on success, as LAME holds samples back until it can finish a frame.
    produced = static_cast<std::size_t>(n);
    return 0;
}
