/*
 * Makes audio test data in memory: tones and noise as interleaved 16-bit samples, and the same
 * samples wrapped as WAV or encoded to MP3, FLAC, Ogg Vorbis and ADTS AAC. The encoders return the
 * finished file as a byte string. WAV is assembled from small little-endian helpers, the others
 * drive the codec libraries through the same course of configuring, feeding blocks, draining and
 * collecting bytes. Encoder set-up must be complete before the first samples go in, and the drain
 * step is needed because the codecs hold samples back. Library failures that are checked for are
 * thrown as runtime_error.
 */
#include "audioFixtures.h"

#include "pcmTestSupport.h"

#include <FLAC/metadata.h>
#include <fdk-aac/aacenc_lib.h>
#include <FLAC/stream_encoder.h>
#include <lame/lame.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace audioFixtures
{

pcm sine(int sampleRate, int channels, std::size_t frames, double frequency, double peak)
{
    pcm audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    // The frequency is repeated once per channel, so every channel carries the same tone.
    audio.samples = pcmTest::sine(
        sampleRate, std::vector<double>(static_cast<std::size_t>(channels), frequency), peak, frames);
    return audio;
}

pcm noise(int sampleRate, int channels, std::size_t frames, uint32_t seed, int peak)
{
    pcm audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    // The seed fixes the engine's sequence, so equal arguments give equal samples with the same
    // standard library. The mapping to the range is left to the library by the standard.
    std::mt19937 random(seed);
    // Both bounds are inclusive, so peak must lie between 0 and 32767 for each drawn level to fit
    // a 16-bit sample.
    std::uniform_int_distribution<int> level(-peak, peak);
    audio.samples.resize(frames * static_cast<std::size_t>(channels));
    for (auto& sample : audio.samples)
    {
        sample = static_cast<int16_t>(level(random));
    }
    return audio;
}

// Writes the low byte first, so 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void putLe16(std::string& out, uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first to keep the whole value little-endian: 0x12345678 becomes 78 56 34 12.
void putLe32(std::string& out, uint32_t value)
{
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

// The size field holds the body's real length, and an odd body gets a zero byte that the field
// does not count. A 3-byte body thus takes 4 + 4 + 3 + 1 = 12 bytes with a stored size of 3. The
// id has to be four characters long, which is not checked here.
std::string chunk(const std::string& id, const std::string& body)
{
    std::string out = id;
    putLe32(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() % 2 != 0)
    {
        out.push_back('\0');
    }
    return out;
}

std::string fmtBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bits)
{
    std::string body;
    // Bytes per frame over all channels. Stereo at 16 bits gives 4, and at 44100 Hz the byte rate
    // below becomes 176400.
    const uint32_t blockAlign = channels * (bits / 8u);
    putLe16(body, formatTag);
    putLe16(body, channels);
    putLe32(body, sampleRate);
    putLe32(body, sampleRate * blockAlign);
    putLe16(body, blockAlign);
    putLe16(body, bits);
    return body;
}

std::string pcmBytes(const pcm& audio)
{
    std::string out;
    out.reserve(audio.samples.size() * 2);
    for (int16_t sample : audio.samples)
    {
        putLe16(out, static_cast<uint16_t>(sample));
    }
    return out;
}

std::string riff(const std::string& chunks)
{
    std::string out = "RIFF";
    // The RIFF size covers the word WAVE and the chunks, but not the eight bytes made up of RIFF
    // and the size itself.
    putLe32(out, static_cast<uint32_t>(chunks.size() + 4));
    out += "WAVE";
    out += chunks;
    return out;
}

// Tag 1 stands for integer PCM. For 100 mono frames the data chunk is 8 + 200 bytes and the format
// chunk 8 + 16, so the RIFF size is 4 + 24 + 208 = 236 and the file has 244 bytes.
std::string wavFile(const pcm& audio)
{
    return riff(chunk("fmt ", fmtBody(1, static_cast<uint16_t>(audio.channels),
                                      static_cast<uint32_t>(audio.sampleRate), 16)) +
                chunk("data", pcmBytes(audio)));
}

namespace
{

struct lameCloser
{
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

} // namespace

std::string encodeMp3(const pcm& audio, const mp3Options& options)
{
    // The unique pointer closes the encoder on every way out, including the throws below.
    std::unique_ptr<lame_global_flags, lameCloser> lame(lame_init());
    if (!lame)
    {
        throw std::runtime_error("lame_init failed");
    }
    lame_set_in_samplerate(lame.get(), audio.sampleRate);
    // Setting the output rate keeps LAME from choosing a lower one by itself for the given bit
    // rate.
    lame_set_out_samplerate(lame.get(), audio.sampleRate);
    lame_set_num_channels(lame.get(), audio.channels);
    lame_set_mode(lame.get(), audio.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), options.bitRateKbps);
    lame_set_bWriteVbrTag(lame.get(), options.infoTag ? 1 : 0);
    // Without automatic ID3 tags the output begins with an MPEG frame, and the info tag copy at
    // the end relies on that.
    lame_set_write_id3tag_automatic(lame.get(), 0);
    lame_set_quality(lame.get(), 7);
    // Settings take effect through this call, so they have to be made before it.
    if (lame_init_params(lame.get()) < 0)
    {
        throw std::runtime_error("lame_init_params failed");
    }

    std::string out;
    const std::size_t frames = audio.frames();
    constexpr std::size_t step = 4096;
    // LAME's stated worst case is 1.25 bytes per sample plus 7200. For 4096 samples that is 12320,
    // and this buffer has 15392.
    std::vector<unsigned char> buffer(step * 2 + 7200);
    std::vector<int16_t> left(step);
    std::vector<int16_t> right(step);
    for (std::size_t at = 0; at < frames; at += step)
    {
        // The last block may be short: 10000 frames go in as 4096, 4096 and 1808.
        const std::size_t n = std::min(step, frames - at);
        for (std::size_t i = 0; i < n; ++i)
        {
            const std::size_t frame = (at + i) * static_cast<std::size_t>(audio.channels);
            left[i] = audio.samples[frame];
            // For mono the one sample serves both sides, since the next index would belong to the
            // following frame or lie past the end.
            right[i] = audio.channels == 2 ? audio.samples[frame + 1] : audio.samples[frame];
        }
        const int written = lame_encode_buffer(lame.get(), left.data(), right.data(), static_cast<int>(n),
                                               buffer.data(), static_cast<int>(buffer.size()));
        // Zero is a normal result while LAME is still gathering samples. A negative value signals
        // an error.
        if (written < 0)
        {
            throw std::runtime_error("lame_encode_buffer failed");
        }
        out.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    // Samples still held inside the encoder come out here. Without the flush the end of the audio
    // would be missing.
    const int flushed = lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (flushed < 0)
    {
        throw std::runtime_error("lame_encode_flush failed");
    }
    out.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(flushed));
    if (options.infoTag)
    {
        std::vector<unsigned char> tag(8192);
        // LAME reserves a first frame for this tag, but its contents are known only after the
        // flush. The finished tag therefore overwrites the start of the output instead of being
        // appended, and the size check keeps the copy inside it.
        const std::size_t tagBytes = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
        if (tagBytes > 0 && tagBytes <= out.size())
        {
            std::memcpy(out.data(), tag.data(), tagBytes);
        }
    }
    return out;
}

namespace
{

struct flacEncoderDeleter
{
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

struct flacBlockDeleter
{
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

// The write position is kept apart from the size, because the FLAC encoder goes back to rewrite
// its header after the audio.
struct memorySink
{
    std::string bytes;
    std::size_t position = 0;
};

// Overwrites from the current position and grows the string just when the write passes its end.
// With 1000 bytes stored, 34 bytes written at position 8 replace bytes 8 to 41 and the size stays
// 1000.
FLAC__StreamEncoderWriteStatus writeToMemory(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                             size_t bytes, uint32_t, uint32_t, void* data)
{
    auto* sink = static_cast<memorySink*>(data);
    if (sink->position + bytes > sink->bytes.size())
    {
        sink->bytes.resize(sink->position + bytes);
    }
    std::memcpy(sink->bytes.data() + sink->position, buffer, bytes);
    sink->position += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Moves the position without touching the bytes. A later write beyond the end fills the gap with
// zeros through the resize.
FLAC__StreamEncoderSeekStatus seekInMemory(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
{
    static_cast<memorySink*>(data)->position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellInMemory(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<memorySink*>(data)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace

std::string encodeFlac(const pcm& audio, const flacOptions& options)
{
    std::unique_ptr<FLAC__StreamEncoder, flacEncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (!encoder)
    {
        throw std::runtime_error("FLAC__stream_encoder_new failed");
    }
    FLAC__stream_encoder_set_channels(encoder.get(), static_cast<uint32_t>(audio.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), options.bitsPerSample);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), static_cast<uint32_t>(audio.sampleRate));
    FLAC__stream_encoder_set_compression_level(encoder.get(), 5);
    // An estimate of 0 tells libFLAC that the total is unknown.
    FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), options.unknownTotal ? 0 : audio.frames());

    // The encoder keeps pointers to the metadata objects, so they must live until it has finished.
    // One vector owns them, the other holds the plain pointers that the library takes as an array.
    std::vector<std::unique_ptr<FLAC__StreamMetadata, flacBlockDeleter>> owned;
    std::vector<FLAC__StreamMetadata*> blocks;
    if (!options.comments.empty())
    {
        owned.emplace_back(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
        for (const std::string& comment : options.comments)
        {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = static_cast<FLAC__uint32>(comment.size());
            // The entry merely borrows the string's bytes. The field is not const, hence the cast,
            // and the final true makes the library store its own copy.
            entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(comment.data()));
            FLAC__metadata_object_vorbiscomment_append_comment(owned.back().get(), entry, true);
        }
        blocks.push_back(owned.back().get());
    }
    if (options.picture)
    {
        owned.emplace_back(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
        static char mime[] = "image/png";
        static FLAC__byte description[] = "cover";
        // A local array is enough, because the picture object copies the data too.
        FLAC__byte data[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
        FLAC__metadata_object_picture_set_mime_type(owned.back().get(), mime, true);
        FLAC__metadata_object_picture_set_description(owned.back().get(), description, true);
        FLAC__metadata_object_picture_set_data(owned.back().get(), data, sizeof data, true);
        owned.back()->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        blocks.push_back(owned.back().get());
    }
    if (!blocks.empty())
    {
        FLAC__stream_encoder_set_metadata(encoder.get(), blocks.data(), static_cast<uint32_t>(blocks.size()));
    }

    memorySink sink;
    // With seek and tell callbacks, libFLAC can return to the stream header at the end and fill in
    // the sample total and checksum. Leaving them out for unknownTotal keeps the header as first
    // written, without a total.
    const auto status = FLAC__stream_encoder_init_stream(
        encoder.get(), &writeToMemory, options.unknownTotal ? nullptr : &seekInMemory,
        options.unknownTotal ? nullptr : &tellInMemory, nullptr, &sink);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        throw std::runtime_error(std::string("FLAC encoder init: ") +
                                 FLAC__StreamEncoderInitStatusString[status]);
    }
    // Scales the 16-bit samples to the wanted depth. At 24 bits the shift is 8 and 100 becomes
    // 25600. At 8 bits it is -8 and 1000 becomes 3. The upward case multiplies, since shifting a
    // negative value left was undefined before C++20.
    const int shift = static_cast<int>(options.bitsPerSample) - 16;
    std::vector<FLAC__int32> wide(audio.samples.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
    {
        wide[i] = shift >= 0 ? static_cast<FLAC__int32>(audio.samples[i]) * (1 << shift)
                             : static_cast<FLAC__int32>(audio.samples[i]) >> -shift;
    }
    // The count is in frames per channel, not in single values of the interleaved array.
    if (!FLAC__stream_encoder_process_interleaved(encoder.get(), wide.data(),
                                                  static_cast<uint32_t>(audio.frames())))
    {
        throw std::runtime_error("FLAC__stream_encoder_process_interleaved failed");
    }
    // Writes out the last partial block and, where seeking is possible, updates the header, so the
    // sink is complete only after this call.
    if (!FLAC__stream_encoder_finish(encoder.get()))
    {
        throw std::runtime_error("FLAC__stream_encoder_finish failed");
    }
    return sink.bytes;
}

namespace
{

// Header and body lie in separate buffers that libogg reuses, so both are copied before the stream
// is touched again.
void appendPage(std::string& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
}

} // namespace

std::string encodeOgg(const pcm& audio, const std::vector<std::string>& comments, int serial)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // Variable bit rate at quality 0.3, on a scale that runs up to 1.0.
    if (vorbis_encode_init_vbr(&info, audio.channels, audio.sampleRate, 0.3f) != 0)
    {
        vorbis_info_clear(&info);
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string& entry : comments)
    {
        vorbis_comment_add(&comment, entry.c_str());
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    // The analysis state is built on the info and the block on the analysis state, so this order
    // is fixed and the clean-up at the end runs the other way round.
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The serial number goes into each page and tells logical streams apart when outputs are
    // joined.
    ogg_stream_init(&stream, serial);

    std::string out;
    ogg_packet header;
    ogg_packet commentHeader;
    ogg_packet codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    ogg_page page;
    // Flushing forces the three headers out even though they do not fill a page, so that audio
    // begins on a fresh page as Vorbis requires.
    while (ogg_stream_flush(&stream, &page) != 0)
    {
        appendPage(out, page);
    }

    const std::size_t frames = audio.frames();
    constexpr std::size_t step = 1024;
    bool ended = false;
    // Runs until the page marked as end of stream has been written, not until the samples run out.
    // For 2500 frames the passes take 1024, 1024 and 452, and the next one takes 0.
    for (std::size_t at = 0; !ended;)
    {
        const std::size_t n = std::min(step, frames - at);
        if (n == 0)
        {
            // A count of zero tells Vorbis that the input is over. It then marks its last packet,
            // and that mark is what ends the loop.
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i)
            {
                for (int c = 0; c < audio.channels; ++c)
                {
                    // Vorbis takes one float array per channel, so the samples are separated here.
                    // Dividing by 32768 maps -32768 to -1.0 and keeps 32767 just below 1.0.
                    buffer[c][i] = audio.samples[(at + i) * static_cast<std::size_t>(audio.channels) +
                                                 static_cast<std::size_t>(c)] /
                                   32768.0f;
                }
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            at += n;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            // No packet is asked for here, because the block goes through the bitrate management,
            // which hands out the packets below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
            {
                ogg_stream_packetin(&stream, &packet);
                // Gives out a page when enough data has gathered or the last packet has arrived,
                // so several packets may pass without one.
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    appendPage(out, page);
                    if (ogg_page_eos(&page) != 0)
                    {
                        ended = true;
                    }
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::string encodeAdts(const pcm& audio, const aacOptions& options)
{
    HANDLE_AACENCODER encoder = nullptr;
    if (aacEncOpen(&encoder, 0, static_cast<UINT>(audio.channels)) != AACENC_OK)
    {
        throw std::runtime_error("aacEncOpen failed");
    }
    // Closes the encoder when an exception leaves the function. aacEncClose wants the address of a
    // handle, so the lambda passes that of its own parameter.
    std::unique_ptr<AACENCODER, void (*)(AACENCODER*)> owner(encoder, [](AACENCODER* e) { aacEncClose(&e); });
    // The chain stops at the first setting that is refused. The closing call without buffers makes
    // the encoder apply the parameters before any audio arrives.
    const bool configured =
        aacEncoder_SetParam(encoder, AACENC_AOT, static_cast<UINT>(options.audioObjectType)) == AACENC_OK &&
        aacEncoder_SetParam(encoder, AACENC_SAMPLERATE, static_cast<UINT>(audio.sampleRate)) == AACENC_OK &&
        aacEncoder_SetParam(encoder, AACENC_CHANNELMODE, audio.channels == 1 ? MODE_1 : MODE_2) ==
            AACENC_OK &&
        aacEncoder_SetParam(encoder, AACENC_BITRATE, static_cast<UINT>(options.bitRate)) == AACENC_OK &&
        aacEncoder_SetParam(encoder, AACENC_TRANSMUX, TT_MP4_ADTS) == AACENC_OK &&
        aacEncoder_SetParam(encoder, AACENC_PROTECTION, options.crc ? 1 : 0) == AACENC_OK &&
        aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
    if (!configured)
    {
        throw std::runtime_error("AAC encoder set-up failed");
    }
    std::string out;
    std::vector<UCHAR> bitstream(8192);
    std::size_t at = 0;
    for (;;)
    {
        const std::size_t remaining = audio.samples.size() - at;
        // Counts single samples, so up to 2048 frames are offered per call, which is 4096 values
        // in stereo.
        const std::size_t n =
            std::min<std::size_t>(remaining, 2048u * static_cast<std::size_t>(audio.channels));
        void* inBuffers[] = {const_cast<int16_t*>(audio.samples.data() + at)};
        INT inIds[] = {IN_AUDIO_DATA};
        // The buffer size is in bytes, while numInSamples below counts samples over all channels.
        INT inSizes[] = {static_cast<INT>(n * sizeof(int16_t))};
        INT inElSizes[] = {sizeof(int16_t)};
        void* outBuffers[] = {bitstream.data()};
        INT outIds[] = {OUT_BITSTREAM_DATA};
        INT outSizes[] = {static_cast<INT>(bitstream.size())};
        INT outElSizes[] = {1};
        AACENC_BufDesc inDesc{1, inBuffers, inIds, inSizes, inElSizes};
        AACENC_BufDesc outDesc{1, outBuffers, outIds, outSizes, outElSizes};
        AACENC_InArgs inArgs{};
        AACENC_OutArgs outArgs{};
        // Once the input is used up, -1 asks the encoder to drain. Further calls give out the
        // delayed frames until it reports EOF, the loop's normal exit.
        inArgs.numInSamples = remaining == 0 ? -1 : static_cast<INT>(n);
        const AACENC_ERROR result = aacEncEncode(encoder, &inDesc, &outDesc, &inArgs, &outArgs);
        if (result == AACENC_ENCODE_EOF)
        {
            break;
        }
        if (result != AACENC_OK)
        {
            throw std::runtime_error("aacEncEncode failed");
        }
        out.append(reinterpret_cast<char*>(bitstream.data()), static_cast<std::size_t>(outArgs.numOutBytes));
        // Advances by what the encoder took, not by what was offered, so samples left over are
        // offered again in the next pass.
        at += static_cast<std::size_t>(outArgs.numInSamples);
    }
    return out;
}

// Measures channel 0 alone, so a fault in another channel does not show in the result.
double firstChannelFrequency(const std::vector<int16_t>& samples, int channels, int sampleRate)
{
    return pcmTest::zeroCrossingFrequency(pcmTest::channel(samples, channels, 0), sampleRate);
}

} // namespace audioFixtures
