/*
 * Wraps a libfdk-aac encoder handle and feeds it through a staging buffer of one frame. open()
 * creates the handle and sets its parameters, init() makes the codec apply them and sizes the
 * buffer, and only then does encode() accept samples. encode() gathers input until a frame is full
 * and passes it on through call(); with a count of 0 it hands over the rest and drains the codec.
 * close() returns the object to its unopened state, and open() begins with it, so one object can
 * serve several streams in turn.
 */
#include "broadcast/encoders/aacEncoderKit.h"

#include <algorithm>
#include <cstring>

namespace
{
// ADTS framing: self-synchronising, so a listener can join at any frame and
// our own live AAC decoding reads it too.
constexpr int transportAdts = 2;
} // namespace

void aacEncoderKit::closer::operator()(AACENCODER* handle) const noexcept
{
    // aacEncClose() wants the address of the pointer so that it can clear it; here it clears only
    // this function's copy, as the unique_ptr looks after its own.
    aacEncClose(&handle);
}

int aacEncoderKit::objectTypeForBitrate(int bitrate)
{
    // The division drops the remainder, so 40999 bit/s still counts as 40 and selects HE-AAC v2.
    const int kbps = bitrate / 1000;
    if (kbps <= 40)
    {
        return objectTypeHEv2;
    }
    if (kbps <= 80)
    {
        return objectTypeHE;
    }
    return objectTypeLC;
}

int aacEncoderKit::channelMode(int channels, int objectType)
{
    switch (channels)
    {
    case 1:
        return 1;
    case 2:
        // This value is a marker for the kit's own use: open() translates it to MODE_2 before the
        // codec sees it.
        return objectType == objectTypeHEv2 ? channelModeParametricStereo : 2;
    case 3:
    case 4:
    case 5:
    case 6:
        return channels;
    case 8:
        return 7;
    // Seven channels end here too. The 0 makes open() refuse the settings before it allocates
    // anything.
    default:
        return 0;
    }
}

const char* aacEncoderKit::profileName(int objectType)
{
    switch (objectType)
    {
    case objectTypeLC:
        return "AAC-LC";
    case objectTypeHE:
        return "HE-AAC";
    case objectTypeHEv2:
        return "HE-AAC v2";
    default:
        return "unknown";
    }
}

const char* aacEncoderKit::describe(int code)
{
    switch (code)
    {
    case AACENC_OK:
        return "ok";
    case AACENC_INVALID_HANDLE:
        return "invalid handle";
    case AACENC_MEMORY_ERROR:
        return "out of memory";
    case AACENC_UNSUPPORTED_PARAMETER:
        return "unsupported parameter";
    // The codec checks the combination only when init() applies it, so its various set-up errors
    // share one text. open() returns the first of these codes for unusable settings as well.
    case AACENC_INVALID_CONFIG:
    case AACENC_INIT_ERROR:
    case AACENC_INIT_AAC_ERROR:
    case AACENC_INIT_SBR_ERROR:
    case AACENC_INIT_TP_ERROR:
    case AACENC_INIT_META_ERROR:
    case AACENC_INIT_MPS_ERROR:
        return "the codec refuses this sample rate, channel and bitrate combination";
    case AACENC_ENCODE_ERROR:
        return "encoding error";
    default:
        return "error";
    }
}

int aacEncoderKit::open(const settings& s)
{
    close();
    if (s.channelMode == 0 || s.samplerate <= 0 || s.bitrate <= 0)
    {
        return AACENC_INVALID_CONFIG;
    }
    AACENCODER* raw = nullptr;
    // Mono SBR works on two channels inside the codec: never allocate fewer.
    if (aacEncOpen(&raw, 0, static_cast<UINT>(std::max(s.channels, 2))) != AACENC_OK || raw == nullptr)
    {
        return AACENC_MEMORY_ERROR;
    }
    // Owned from here on, so the handle is freed on whichever path drops it.
    m_handle.reset(raw);
    const CHANNEL_MODE mode =
        s.channelMode == channelModeParametricStereo ? MODE_2 : static_cast<CHANNEL_MODE>(s.channelMode);
    const struct
    {
        AACENC_PARAM param;
        UINT value;
    } params[] = {
        {AACENC_AOT, static_cast<UINT>(s.objectType)},
        {AACENC_SAMPLERATE, static_cast<UINT>(s.samplerate)},
        {AACENC_CHANNELMODE, static_cast<UINT>(mode)},
        {AACENC_CHANNELORDER, 1}, // interleaved in WAV order, as the PCM arrives
        {AACENC_BITRATE, static_cast<UINT>(s.bitrate)},
        {AACENC_TRANSMUX, transportAdts},
        {AACENC_AFTERBURNER, 1},
    };
    for (const auto& p : params)
    {
        const AACENC_ERROR r = aacEncoder_SetParam(m_handle.get(), p.param, p.value);
        if (r != AACENC_OK)
        {
            // A half-configured handle is not kept; a following init() then returns
            // AACENC_INVALID_HANDLE.
            m_handle.reset();
            return r;
        }
    }
    // The handle exists now, but isOpen() stays false until init() has succeeded.
    return 0;
}

int aacEncoderKit::init(int& inputCount)
{
    if (!m_handle)
    {
        return AACENC_INVALID_HANDLE;
    }
    // An encode call without buffers applies the settings.
    AACENC_ERROR r = aacEncEncode(m_handle.get(), nullptr, nullptr, nullptr, nullptr);
    AACENC_InfoStruct info{};
    if (r == AACENC_OK)
    {
        r = aacEncInfo(m_handle.get(), &info);
    }
    // Zero sizes are refused even when the codec reports success, since they would leave an empty
    // staging buffer; the next return then supplies an error code of its own.
    if (r != AACENC_OK || info.inputChannels == 0 || info.frameLength == 0)
    {
        m_handle.reset();
        return r != AACENC_OK ? r : AACENC_INIT_ERROR;
    }
    // Counts samples of all channels together: a frame length of 1024 with two channels gives
    // 2048. encode() later takes its frame size from the buffer sized with this value.
    inputCount = static_cast<int>(info.frameLength * info.inputChannels);
    m_maxOutput = static_cast<int>(info.maxOutBufBytes);
    m_stage.assign(static_cast<std::size_t>(inputCount), 0);
    m_staged = 0;
    m_initialised = true;
    m_drained = false;
    return 0;
}

void aacEncoderKit::close() noexcept
{
    m_handle.reset();
    m_initialised = false;
    m_drained = false;
    m_maxOutput = 0;
    // The staging buffer keeps its old contents, which does no harm: encode() refuses to run until
    // init() has filled it with zeros again.
    m_staged = 0;
}

int aacEncoderKit::activeObjectType() const
{
    return m_handle ? static_cast<int>(aacEncoder_GetParam(m_handle.get(), AACENC_AOT)) : 0;
}

// May take fewer samples than offered, and the caller must offer the rest again. With a frame of
// 2048 and 1500 already staged, an offer of 1000 has 548 taken and one frame encoded, and 452 stay
// with the caller.
int aacEncoderKit::encode(const std::int16_t* samples, int count, int& consumed, unsigned char* output,
                          int capacity, int& produced)
{
    consumed = 0;
    produced = 0;
    if (!isOpen())
    {
        return AACENC_INVALID_HANDLE;
    }
    if (count == 0)
    {
        // Once drained, further calls without samples succeed with no output and leave the codec
        // alone.
        if (m_drained)
        {
            return 0;
        }
        // The last part frame goes in once, then the codec empties itself.
        int r = 0;
        if (m_staged > 0)
        {
            r = call(m_stage.data(), m_staged, m_staged, output, capacity, produced);
            // Cleared whatever the result, so the same remainder cannot go in twice. If the call
            // gave neither an error nor bytes, draining goes on below, because returning no output
            // would look like the end.
            m_staged = 0;
            if (r != 0 || produced > 0)
            {
                return r;
            }
        }
        // A sample count of -1 tells libfdk-aac that the input has ended; each such call brings
        // out more of what it holds.
        r = call(m_stage.data(), 0, -1, output, capacity, produced);
        // The end-of-stream code is not a failure, so it is turned into success with no output,
        // which is how callers recognise the end.
        if (r == AACENC_ENCODE_EOF)
        {
            m_drained = true;
            produced = 0;
            return 0;
        }
        return r;
    }
    // libfdk-aac is given whole frames only: a part frame followed by more
    // input makes its parametric-stereo stage write past its own buffers.
    const int frame = static_cast<int>(m_stage.size());
    consumed = std::min(count, frame - m_staged);
    std::memcpy(m_stage.data() + m_staged, samples,
                static_cast<std::size_t>(consumed) * sizeof(std::int16_t));
    m_staged += consumed;
    // Success without output is normal here: the samples are stored and the frame is not yet full.
    if (m_staged < frame)
    {
        return 0;
    }
    int taken = 0;
    const int r = call(m_stage.data(), frame, frame, output, capacity, produced, &taken);
    if (r != 0)
    {
        m_staged = 0; // that frame is lost, as its input was taken
        return r;
    }
    // Keeps the move below inside the buffer, whatever count the codec reports.
    taken = std::clamp(taken, 0, frame);
    // The two ranges may overlap, hence memmove. Normally the whole frame was taken and nothing
    // remains; if nothing was taken, the buffer stays full and the next call with samples takes
    // none and offers the same frame again.
    std::memmove(m_stage.data(), m_stage.data() + taken,
                 static_cast<std::size_t>(frame - taken) * sizeof(std::int16_t));
    m_staged = frame - taken;
    return 0;
}

// The byte size comes from available and the sample count from numInSamples. They are separate so
// that draining can pass an empty buffer together with -1.
int aacEncoderKit::call(const std::int16_t* samples, int available, int numInSamples, unsigned char* output,
                        int capacity, int& produced, int* taken)
{
    void* inPtr = const_cast<std::int16_t*>(samples);
    INT inId = IN_AUDIO_DATA;
    INT inSize = available * static_cast<INT>(sizeof(std::int16_t));
    INT inElSize = sizeof(std::int16_t);
    AACENC_BufDesc in{};
    in.numBufs = 1;
    in.bufs = &inPtr;
    in.bufferIdentifiers = &inId;
    in.bufSizes = &inSize;
    in.bufElSizes = &inElSize;

    void* outPtr = output;
    INT outId = OUT_BITSTREAM_DATA;
    INT outSize = capacity;
    INT outElSize = 1;
    AACENC_BufDesc out{};
    out.numBufs = 1;
    out.bufs = &outPtr;
    out.bufferIdentifiers = &outId;
    out.bufSizes = &outSize;
    out.bufElSizes = &outElSize;

    AACENC_InArgs inArgs{};
    inArgs.numInSamples = numInSamples;
    AACENC_OutArgs outArgs{};
    const AACENC_ERROR r = aacEncEncode(m_handle.get(), &in, &out, &inArgs, &outArgs);
    // On an error, end of stream included, the output counts are set to 0 rather than read from
    // the codec's result.
    produced = r == AACENC_OK ? outArgs.numOutBytes : 0;
    if (taken != nullptr)
    {
        *taken = r == AACENC_OK ? outArgs.numInSamples : 0;
    }
    return r;
}
