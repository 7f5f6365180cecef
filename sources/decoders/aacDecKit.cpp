/*
 * Decodes raw AAC units to 16-bit PCM with the FDK library. open has to succeed first, as it
 * builds the decoder's configuration from an ADTS header; decode then feeds one unit at a time and
 * reports the resulting frame's format.
 */
#include "sources/decoders/aacDecKit.h"

#include <fdk-aac/aacdecoder_lib.h>

void aacDecKit::closer::operator()(AAC_DECODER_INSTANCE* decoder) const noexcept
{
    aacDecoder_Close(decoder);
}

bool aacDecKit::open(const adtsHeader& header)
{
    // An open decoder is kept as it is, and the new header is not looked at.
    if (m_decoder)
    {
        return true;
    }
    // Raw transport carries no headers, so the stream's format has to be given separately below.
    // The local owner closes the decoder on each early return.
    std::unique_ptr<AAC_DECODER_INSTANCE, closer> decoder(aacDecoder_Open(TT_MP4_RAW, 1));
    if (!decoder)
    {
        return false;
    }
    // AudioSpecificConfig: object type (5 bits), sampling index (4), channel
    // configuration (4), then a GASpecificConfig of three zero bits.
    const unsigned objectType = static_cast<unsigned>(header.audioObjectType());
    // Object type 2, index 4 and channel configuration 2 give 0x1000 | 0x200 | 0x10 = 0x1210,
    // stored high byte first as 0x12, 0x10.
    const unsigned config = (objectType << 11) | (static_cast<unsigned>(header.samplingFrequencyIndex) << 7) |
                            (static_cast<unsigned>(header.channelConfiguration) << 3);
    UCHAR asc[2] = {static_cast<UCHAR>(config >> 8), static_cast<UCHAR>(config & 0xFF)};
    UCHAR* configs[1] = {asc};
    const UINT lengths[1] = {sizeof asc};
    if (aacDecoder_ConfigRaw(decoder.get(), configs, lengths) != AAC_DEC_OK ||
        aacDecoder_SetParam(decoder.get(), AAC_PCM_MAX_OUTPUT_CHANNELS, 2) != AAC_DEC_OK)
    {
        return false;
    }
    m_decoder = std::move(decoder);
    return true;
}

bool aacDecKit::decode(const unsigned char* unit, std::size_t length, int16_t* pcm, std::size_t capacity,
                       frame& out)
{
    if (!m_decoder)
    {
        return false;
    }
    UCHAR* input = const_cast<UCHAR*>(unit);
    const UINT size = static_cast<UINT>(length);
    UINT valid = size;
    if (aacDecoder_Fill(m_decoder.get(), &input, &size, &valid) != AAC_DEC_OK)
    {
        return false;
    }
    // capacity counts samples over all channels, not bytes: 1024 per channel in stereo needs 2048.
    if (aacDecoder_DecodeFrame(m_decoder.get(), pcm, static_cast<INT>(capacity), 0) != AAC_DEC_OK)
    {
        return false;
    }
    const CStreamInfo* info = aacDecoder_GetStreamInfo(m_decoder.get());
    if (info == nullptr || info->frameSize <= 0 || info->numChannels <= 0 ||
        static_cast<std::size_t>(info->frameSize) * static_cast<std::size_t>(info->numChannels) > capacity)
    {
        return false;
    }
    // out is written only here, so a failed decode leaves the caller's frame unchanged.
    out.sampleRate = info->sampleRate;
    out.channels = info->numChannels;
    out.samplesPerChannel = static_cast<std::size_t>(info->frameSize);
    return true;
}
