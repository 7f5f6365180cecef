/*
 * Builds Ogg Vorbis streams in memory and takes Ogg data apart again for comparison. The encoder
 * runs signal samples through libvorbis, feeds the packets to a libogg stream and collects the
 * finished pages as bytes. The readers work the other way, from bytes to pages and from the pages
 * of one serial number to packets, while the decoder reads a file through vorbisfile. Results are
 * copied out of library memory, because libogg reuses its buffers.
 */
#include "tests/metadata/oggTestFiles.h"

#include "metadata/vorbis/oggHandles.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <stdexcept>

namespace oggTest
{

namespace
{

// Ties the encoder state to a scope. The block keeps a pointer to the dsp state, so the state is
// initialised first and cleared last, and copying is disabled because a copy would point into the
// original and clear it twice.
struct analysis
{
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    explicit analysis(vorbis_info* info)
    {
        if (vorbis_analysis_init(&dsp, info) != 0)
            throw std::runtime_error("vorbis_analysis_init failed");
        vorbis_block_init(&dsp, &block);
    }
    analysis(const analysis&) = delete;
    analysis& operator=(const analysis&) = delete;
    ~analysis()
    {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
};

// Header and body are separate pieces of library memory that later calls may overwrite, so both
// are copied at once, in file order.
void appendPage(std::string& out, const ogg_page& p)
{
    out.append(reinterpret_cast<const char*>(p.header), static_cast<std::size_t>(p.header_len));
    out.append(reinterpret_cast<const char*>(p.body), static_cast<std::size_t>(p.body_len));
}

// Two tones and a little deterministic noise, so that the encoder spends
// enough bits to fill several pages per second.
float signal(int frame, int channel, int rate)
{
    const double t = static_cast<double>(frame) / rate;
    // Unsigned arithmetic lets the product wrap, and the shift keeps the upper 16 bits, 0 to
    // 65535. For frame 1 of channel 0 that is 40503, which adds about 0.024 to the sample.
    const std::uint32_t noise = (static_cast<std::uint32_t>(frame) * 2654435761u + channel * 40503u) >> 16;
    // The amplitudes add up to at most 0.4 + 0.1 + 0.1 = 0.6, so the signal stays within full
    // scale. Channel 0 carries 440 Hz and channel 1 550 Hz, which makes swapped channels
    // detectable.
    return static_cast<float>(0.4 * std::sin(2 * M_PI * (440.0 + 110.0 * channel) * t) +
                              0.1 * std::sin(2 * M_PI * 3000.0 * t) + 0.2 * (noise / 65535.0 - 0.5));
}

} // namespace

std::string encodeVorbis(const vorbisFixture& fixture)
{
    // Declared before the analysis state, which points to it, so that it is destroyed after that
    // state.
    vorbisInfo info;
    if (vorbis_encode_init_vbr(info.get(), fixture.channels, fixture.rate, 0.3f) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbisComment comments;
    for (const std::string& comment : fixture.comments)
        vorbis_comment_add(comments.get(), comment.c_str());
    analysis state(info.get());
    oggStreamState stream(fixture.serial);

    ogg_packet identification, comment, setup;
    vorbis_analysis_headerout(&state.dsp, comments.get(), &identification, &comment, &setup);
    // The three headers must enter the stream in this order, ahead of any audio packet.
    ogg_stream_packetin(stream.get(), &identification);
    ogg_stream_packetin(stream.get(), &comment);
    ogg_stream_packetin(stream.get(), &setup);
    std::string out;
    ogg_page p;
    // Flushing instead of waiting for full pages makes the audio start on a fresh page, as Vorbis
    // in Ogg requires.
    while (ogg_stream_flush(stream.get(), &p) != 0)
        appendPage(out, p);

    constexpr int chunk = 1024;
    int frame = 0;
    int packets = 0;
    bool ended = false;
    while (!ended)
    {
        // The default 22050 frames give 21 chunks of 1024 and one of 546; the next count is 0 and
        // ends the input.
        const int count = std::min(chunk, fixture.frames - frame);
        if (count > 0)
        {
            float** buffer = vorbis_analysis_buffer(&state.dsp, count);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < fixture.channels; ++c)
                    buffer[c][i] = signal(frame + i, c, fixture.rate);
            vorbis_analysis_wrote(&state.dsp, count);
            frame += count;
        }
        else
        {
            // Writing zero samples tells libvorbis that the input is over, which makes it mark the
            // last packet as the end of the stream.
            vorbis_analysis_wrote(&state.dsp, 0);
        }
        while (vorbis_analysis_blockout(&state.dsp, &state.block) == 1)
        {
            // No packet is requested here, because the bitrate management below hands the packets
            // out.
            vorbis_analysis(&state.block, nullptr);
            vorbis_bitrate_addblock(&state.block);
            ogg_packet audio;
            while (vorbis_bitrate_flushpacket(&state.dsp, &audio) != 0)
            {
                ogg_stream_packetin(stream.get(), &audio);
                ++packets;
                // The last packet closes its page even when the group is not full. Otherwise no
                // page with the end mark would come out and the outer loop would not stop.
                const bool closePage =
                    fixture.packetsPerPage > 0 && (packets % fixture.packetsPerPage == 0 || audio.e_o_s);
                // With a fixed packet count nothing is paged until a group is complete. The fill
                // size of 65536 exceeds the 65025 bytes a page body can hold, so it does not split
                // a group early; a group too large for one page still takes several.
                while ((closePage                    ? ogg_stream_flush_fill(stream.get(), &p, 1 << 16)
                        : fixture.packetsPerPage > 0 ? 0
                                                     : ogg_stream_pageout(stream.get(), &p)) != 0)
                {
                    appendPage(out, p);
                    if (ogg_page_eos(&p))
                        ended = true;
                }
            }
        }
    }
    return out;
}

std::vector<page> pagesOf(const std::string& bytes)
{
    oggSyncState sync;
    // The input goes in as one block, so no refill is needed and a result of 0 below means the end
    // of the data.
    char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(sync.get(), static_cast<long>(bytes.size()));
    std::vector<page> pages;
    ogg_page p;
    int result;
    while ((result = ogg_sync_pageout(sync.get(), &p)) != 0)
    {
        // A negative result means that bytes were skipped to find the next page. They are left
        // out, so joining the pages gives the input back only if it consists of whole pages.
        if (result < 0)
            continue;
        page one;
        appendPage(one.bytes, p);
        one.serial = ogg_page_serialno(&p);
        one.beginning = ogg_page_bos(&p) != 0;
        one.end = ogg_page_eos(&p) != 0;
        one.granule = ogg_page_granulepos(&p);
        pages.push_back(std::move(one));
    }
    return pages;
}

std::string joinPages(const std::vector<page>& pages)
{
    std::string out;
    for (const page& p : pages)
        out += p.bytes;
    return out;
}

std::vector<packet> packetsOf(const std::string& bytes, int serial)
{
    oggStreamState stream(serial);
    std::vector<packet> packets;
    for (page& p : pagesOf(bytes))
    {
        // Pages of other logical streams may lie in between and are passed over.
        if (p.serial != serial)
            continue;
        // A stored page is plain bytes, while the stream wants header and body pointers, so it is
        // parsed once more. The sync state must live until the stream has taken the page in.
        oggSyncState sync;
        char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(p.bytes.size()));
        std::copy(p.bytes.begin(), p.bytes.end(), buffer);
        ogg_sync_wrote(sync.get(), static_cast<long>(p.bytes.size()));
        ogg_page raw;
        if (ogg_sync_pageout(sync.get(), &raw) != 1)
            throw std::runtime_error("page does not parse again");
        ogg_stream_pagein(stream.get(), &raw);
        ogg_packet op;
        int result;
        while ((result = ogg_stream_packetout(stream.get(), &op)) != 0)
        {
            // A hole in the page sequence is an error here, so a lost page cannot pass as a
            // shorter packet list.
            if (result < 0)
                throw std::runtime_error("gap in logical stream");
            // libogg reports a granule position only for the last packet completed on a page, and
            // -1 for the others.
            packets.push_back(
                {std::string(reinterpret_cast<const char*>(op.packet), static_cast<std::size_t>(op.bytes)),
                 op.granulepos});
        }
    }
    return packets;
}

std::vector<page> foreignStream(int serial, int packets)
{
    oggStreamState stream(serial);
    std::vector<page> pages;
    std::string out;
    for (int i = 0; i < packets; ++i)
    {
        std::string text = "frame" + std::to_string(i);
        ogg_packet op{};
        // The packet borrows the text, which is enough because the stream copies it in the
        // packetin call below.
        op.packet = reinterpret_cast<unsigned char*>(text.data());
        op.bytes = static_cast<long>(text.size());
        op.b_o_s = i == 0;
        op.e_o_s = i == packets - 1;
        op.granulepos = i;
        op.packetno = i;
        ogg_stream_packetin(stream.get(), &op);
        ogg_page p;
        // Flushing after each packet gives it a page of its own.
        while (ogg_stream_flush(stream.get(), &p) != 0)
        {
            std::string bytes;
            appendPage(bytes, p);
            // Reading the page back fills in serial, flags and granule in the same way as for
            // pages read from a file.
            auto more = pagesOf(bytes);
            pages.insert(pages.end(), more.begin(), more.end());
        }
    }
    return pages;
}

decoded decodeVorbis(const std::string& path)
{
    decoded result;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
    {
        // Records the failure without throwing, so the caller goes on with an empty result.
        ADD_FAILURE() << "vorbisfile cannot open " << path;
        return result;
    }
    const vorbis_comment* comments = ov_comment(&file, 0);
    result.vendor = comments->vendor ? comments->vendor : "";
    // Lengths are passed explicitly, so a comment containing a zero byte is not cut short.
    for (int i = 0; i < comments->comments; ++i)
        result.comments.emplace_back(comments->user_comments[i],
                                     static_cast<std::size_t>(comments->comment_lengths[i]));
    int link = 0;
    for (;;)
    {
        float** pcm = nullptr;
        const long frames = ov_read_float(&file, &pcm, 4096, &link);
        // Zero is the end and a negative value a decoding error; both stop the loop, as does the
        // first block from a second link.
        if (frames <= 0 || link != 0)
            break;
        const int channels = ov_info(&file, 0)->channels;
        // Samples are stored interleaved, frame by frame: for two channels left and right
        // alternate.
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                result.samples.push_back(pcm[c][i]);
    }
    // This also closes the file that ov_fopen opened.
    ov_clear(&file);
    return result;
}

} // namespace oggTest
