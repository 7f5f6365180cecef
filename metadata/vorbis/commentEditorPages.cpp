/*
 * Supplies the page and packet steps that reading and writing an edited Ogg stream are built from.
 * Input passes from the read function into the sync buffer, out as pages, and then either into the
 * Vorbis stream as packets or into the chain as raw bytes. The chain's last link belongs to the
 * newest Vorbis page, and links are written back from the front, which keeps foreign pages in
 * place. The rest builds the new comment packet and counts samples.
 */
#include "metadata/vorbis/commentEditorPages.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

// Returns 0 at the end of the input. Running out of memory throws here, whereas the chain and
// serial functions report it through lastError and -1.
std::size_t vcedit_readPiece(commentEditorState& state)
{
    char* buffer = ogg_sync_buffer(state.sync->get(), static_cast<long>(commentEditorPieceSize));
    if (buffer == nullptr)
        throw std::bad_alloc();
    const std::size_t bytes = state.read(buffer, 1, commentEditorPieceSize, state.input);
    // Capped so that a read function reporting more than it was asked for cannot advance the sync
    // state past its buffer. The returned count is not capped.
    ogg_sync_wrote(state.sync->get(), static_cast<long>(std::min(bytes, commentEditorPieceSize)));
    return bytes;
}

// A negative result means that bytes were skipped to regain sync, so the call is repeated; false
// means that more input is needed. The page points into the sync buffer and must be used before
// the next read.
bool vcedit_takePage(commentEditorState& state, ogg_page& page)
{
    int result;
    while ((result = ogg_sync_pageout(state.sync->get(), &page)) < 0)
    {
    }
    return result == 1;
}

// Stores header and body back to back, so a link is one run of bytes that can be written in a
// single call.
int vcedit_appendToBuffer(commentEditorState& state, pageChainLink& link, const ogg_page& page)
{
    try
    {
        link.data.insert(link.data.end(), page.header, page.header + page.header_len);
        link.data.insert(link.data.end(), page.body, page.body + page.body_len);
    }
    catch (const std::bad_alloc&)
    {
        state.lastError = commentEditorText::noBufferMemory;
        return -1;
    }
    return 0;
}

int vcedit_addChainLink(commentEditorState& state)
{
    try
    {
        state.chains.emplace_back();
    }
    catch (const std::bad_alloc&)
    {
        state.lastError = commentEditorText::noBufferMemory;
        return -1;
    }
    return 0;
}

int vcedit_bufferForeignPage(commentEditorState& state, const ogg_page& page)
{
    if (state.chains.empty() && vcedit_addChainLink(state) < 0)
        return -1;
    return vcedit_appendToBuffer(state, state.chains.back(), page);
}

namespace
{

// Nothing is handed to the write function for nothing to write: an empty
// buffer may have no address at all.
bool writeBytes(commentEditorState& state, const void* bytes, std::size_t length, void* output)
{
    // The write function must take everything at once, as a short count is treated as failure.
    return length == 0 || state.write(bytes, 1, length, output) == length;
}

// Lengths in the comment header are 32-bit, least significant byte first.
void packLength(std::vector<unsigned char>& packet, std::uint32_t value)
{
    // The value 300 becomes the bytes 44, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        packet.push_back(static_cast<unsigned char>(value >> shift));
}

} // namespace

// An empty chain counts as success. The link is removed before its bytes are written, so a failed
// write does not leave it there for another try.
bool vcedit_flushFirstChain(commentEditorState& state, void* output)
{
    if (state.chains.empty())
        return true;
    const std::vector<unsigned char> data = std::move(state.chains.front().data);
    state.chains.pop_front();
    return writeBytes(state, data.data(), data.size(), output);
}

bool vcedit_writePage(commentEditorState& state, const ogg_page& page, void* output)
{
    return writeBytes(state, page.header, static_cast<std::size_t>(page.header_len), output) &&
           writeBytes(state, page.body, static_cast<std::size_t>(page.body_len), output);
}

// Returns 1 for Vorbis, 0 for another codec and -1 on failure. It decodes with throwaway objects,
// so the state's own stream is untouched and startVorbisStream can take the same page again.
int vcedit_probeHeader(commentEditorState& state, ogg_page& page)
{
    if (!ogg_page_bos(&page))
        return -1;
    oggStreamState stream(ogg_page_serialno(&page));
    vorbisInfo info;
    vorbisComment comments;
    if (ogg_stream_pagein(stream.get(), &page) < 0)
    {
        state.lastError = commentEditorText::firstPage;
        return -1;
    }
    ogg_packet packet;
    if (ogg_stream_packetout(stream.get(), &packet) != 1)
    {
        state.lastError = commentEditorText::initialHeader;
        return -1;
    }
    return vorbis_synthesis_headerin(info.get(), comments.get(), &packet) >= 0 ? 1 : 0;
}

bool vcedit_hasSerial(const commentEditorState& state, int serial)
{
    return std::find(state.serials.begin(), state.serials.end(), serial) != state.serials.end();
}

// Registering a serial twice is harmless; the list keeps one entry.
int vcedit_registerSerial(commentEditorState& state, int serial)
{
    if (vcedit_hasSerial(state, serial))
        return 0;
    try
    {
        state.serials.push_back(serial);
    }
    catch (const std::bad_alloc&)
    {
        state.lastError = commentEditorText::noSerialMemory;
        return -1;
    }
    return 0;
}

// Returns 0 when more input is needed, -2 after a gap, -1 on failure and 1 for a page. A foreign
// page also gives 1 and is already stored, so callers compare the serial and must not buffer it
// again.
int vcedit_nextPage(commentEditorState& state, ogg_page& page)
{
    const int result = ogg_sync_pageout(state.sync->get(), &page);
    if (result == 0)
        return 0;
    if (result < 0)
        return -2;
    if (ogg_page_serialno(&page) == state.serial)
        return vcedit_addChainLink(state) < 0 ? -1 : 1;
    return vcedit_bufferForeignPage(state, page) < 0 ? -1 : 1;
}

// Returns 1 with a packet, 0 when there are no more and a negative value on failure. It hands out
// the packets already complete before it takes another page.
int vcedit_nextPacket(commentEditorState& state, ogg_packet& packet, ogg_page& page)
{
    for (;;)
    {
        // A gap is reported once and then passed over, so that packets
        // after it are not lost when the input has already ended.
        int packetResult;
        while ((packetResult = ogg_stream_packetout(state.stream->get(), &packet)) < 0)
        {
        }
        if (packetResult > 0)
            return 1;
        if (state.inputEnded)
            return 0;
        while (!vcedit_takePage(state, page))
        {
            // Input that stops without an end-of-stream page also gives 0, but inputEnded then
            // stays false.
            if (vcedit_readPiece(state) == 0)
                return 0;
        }
        const int serial = ogg_page_serialno(&page);
        if (serial == state.serial)
        {
            ogg_stream_pagein(state.stream->get(), &page);
            if (const int result = vcedit_addChainLink(state); result < 0)
                return result;
            // The flag only stops further pages from being taken; the packets of this last page
            // are still handed out on the next rounds.
            if (ogg_page_eos(&page))
                state.inputEnded = true;
        }
        else if (vcedit_hasSerial(state, serial))
        {
            if (const int result = vcedit_bufferForeignPage(state, page); result < 0)
                return result;
        }
        else
        {
            // A serial not seen among the starting pages belongs to a new stream. Its page is left
            // in page, and extraPage tells the caller that it has not been stored.
            state.inputEnded = true;
            state.extraPage = true;
            return 0;
        }
    }
}

void vcedit_packBytes(std::vector<unsigned char>& packet, const void* bytes, std::size_t length)
{
    // Also covers a null pointer, as vcedit_buildCommentPacket passes for a missing comment;
    // memcpy must not get one even for 0 bytes.
    if (length == 0)
    {
        return;
    }
    // Grown then filled: g++ 12 at -O3 misreads a range insert into a
    // one-byte vector as an overflow (-Warray-bounds).
    const std::size_t end = packet.size();
    packet.resize(end + length);
    std::memcpy(packet.data() + end, bytes, length);
}

// Lays out type, "vorbis", vendor, count, comments and framing bit, each text preceded by its
// length. Vendor "ab" with the single comment "A=b" takes 1 + 6 + 4 + 2 + 4 + 4 + 3 + 1 = 25
// bytes. The vendor comes from the state, so changing it in the comment block has no effect.
std::vector<unsigned char> vcedit_buildCommentPacket(const commentEditorState& state)
{
    static constexpr unsigned char commentPacketType = 3;
    static constexpr unsigned char framingBit = 1;
    const vorbis_comment* block = state.comments->get();
    std::vector<unsigned char> packet;
    packet.push_back(commentPacketType);
    vcedit_packBytes(packet, "vorbis", 6);
    packLength(packet, static_cast<std::uint32_t>(state.vendor.size()));
    vcedit_packBytes(packet, state.vendor.data(), state.vendor.size());
    const int count = std::max(block->comments, 0);
    packLength(packet, static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const char* text = block->user_comments[i];
        // A missing text is written with length 0 and not skipped, so that the count above stays
        // true.
        const int length = text != nullptr ? std::max(block->comment_lengths[i], 0) : 0;
        packLength(packet, static_cast<std::uint32_t>(length));
        vcedit_packBytes(packet, text, static_cast<std::size_t>(length));
    }
    packet.push_back(framingBit);
    return packet;
}

// Must see each audio packet once and in order, since it remembers the last block size.
// Neighbouring blocks overlap, so a packet yields a quarter of both sizes together: sizes 256,
// 2048, 2048 give 0, 576 and 1024 samples.
int vcedit_packetBlocksize(commentEditorState& state, ogg_packet& packet)
{
    const int size = static_cast<int>(vorbis_packet_blocksize(state.info->get(), &packet));
    const int samples = state.previousBlockSize != 0 ? (size + state.previousBlockSize) / 4 : 0;
    state.previousBlockSize = size;
    return samples;
}
