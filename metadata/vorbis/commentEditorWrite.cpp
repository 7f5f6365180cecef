/*
 * Writes the edited Vorbis stream: rebuilt header packets, audio packets cut into new pages, then
 * the rest of the input as it stands. Pages of other streams wait in state.chains, and a waiting
 * link goes out ahead of each new Vorbis page, which keeps the interleaving near the input's. The
 * audio and copy steps read on from the same sync state, so their order is fixed.
 */
#include "metadata/vorbis/commentEditor.h"

#include "metadata/vorbis/commentEditorPages.h"

#include <cstdint>
#include <new>

namespace
{

ogg_packet headerPacket(std::vector<unsigned char>& bytes, long beginning, ogg_int64_t number)
{
    ogg_packet packet{};
    packet.packet = bytes.data();
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = beginning;
    packet.e_o_s = 0;
    packet.granulepos = 0;
    packet.packetno = number;
    return packet;
}

// Writes a page of the new Vorbis stream, preceded by the foreign pages that
// came before it in the input.
bool writeVorbisPage(commentEditorState& state, const ogg_page& page, void* output)
{
    return vcedit_flushFirstChain(state, output) && vcedit_writePage(state, page, output);
}

bool writeAllChains(commentEditorState& state, void* output)
{
    while (!state.chains.empty())
    {
        if (!vcedit_flushFirstChain(state, output))
            return false;
    }
    return true;
}

bool writeHeaders(commentEditorState& state, ogg_stream_state* out, void* output)
{
    std::vector<unsigned char> comments = vcedit_buildCommentPacket(state);
    ogg_packet identification = headerPacket(state.identificationHeader, 1, 0);
    ogg_packet comment = headerPacket(comments, 0, 1);
    ogg_packet setup = headerPacket(state.setupHeader, 0, 2);
    ogg_stream_packetin(out, &identification);
    ogg_stream_packetin(out, &comment);
    ogg_stream_packetin(out, &setup);
    ogg_page page;
    // Flushing until nothing is left makes the audio start on a fresh page, as Vorbis requires.
    while (ogg_stream_flush(out, &page) != 0)
    {
        if (!writeVorbisPage(state, page, output))
            return false;
    }
    // The new page count can differ from the input's: with three links waiting and two header
    // pages written, the third goes out here. The fresh link then takes foreign pages met during
    // the audio.
    return writeAllChains(state, output) && vcedit_addChainLink(state) == 0;
}

// Re-pages every audio packet; a granule position that falls behind the
// running count is taken over and closes its page.
bool writeAudio(commentEditorState& state, ogg_stream_state* out, ogg_page& inputPage, void* output)
{
    std::int64_t granule = 0;
    bool needFlush = false;
    bool needOutput = false;
    ogg_packet packet;
    int result;
    while ((result = vcedit_nextPacket(state, packet, inputPage)) != 0)
    {
        if (result < 0)
            return false;
        granule += vcedit_packetBlocksize(state, packet);
        ogg_page page;
        // A page is cut one packet late, before the new packet goes in, so that the packet which
        // asked for it ends that page. Flush forces the page; pageout lets libogg decide whether
        // enough has gathered.
        if (needFlush)
        {
            if (ogg_stream_flush(out, &page) != 0 && !writeVorbisPage(state, page, output))
                return false;
        }
        else if (needOutput)
        {
            if (ogg_stream_pageout(out, &page) != 0 && !writeVorbisPage(state, page, output))
                return false;
        }
        needFlush = false;
        needOutput = false;
        // With the count at 1000 and a packet adding 1024, the count becomes 2024: a packet
        // without a position gets 2024, one marked 1500 sets the count back to 1500 and asks for a
        // flush, one marked 2024 or more keeps its mark.
        if (packet.granulepos == -1)
        {
            packet.granulepos = granule;
        }
        else if (packet.granulepos < granule)
        {
            granule = packet.granulepos;
            needFlush = true;
        }
        else
        {
            needOutput = true;
        }
        ogg_stream_packetin(out, &packet);
    }
    // The last audio packet is still waiting in out, since pages are cut only before a packet is
    // added, so the final page carries the end-of-stream mark.
    out->e_o_s = 1;
    ogg_page page;
    while (ogg_stream_flush(out, &page) != 0)
    {
        if (!writeVorbisPage(state, page, output))
            return false;
    }
    return true;
}

// Copies what follows the Vorbis stream page by page as it stands.
bool copyRest(commentEditorState& state, void* output)
{
    state.inputEnded = false;
    ogg_page page;
    for (;;)
    {
        const int result = ogg_sync_pageout(state.sync->get(), &page);
        if (result > 0)
        {
            if (!vcedit_writePage(state, page, output))
                return false;
        }
        else if (result < 0)
        {
            state.lastError = commentEditorText::corruptData;
        }
        else if (vcedit_readPiece(state) == 0)
        {
            return true;
        }
    }
}

bool writeStream(commentEditorState& state, void* output)
{
    oggStreamState out(state.serial);
    ogg_page inputPage;
    if (!writeHeaders(state, out.get(), output) || !writeAudio(state, out.get(), inputPage, output) ||
        !writeAllChains(state, output))
        return false;
    // inputPage points into the sync state's buffer, so it has to be written before copyRest takes
    // or reads more.
    if (state.extraPage && !vcedit_writePage(state, inputPage, output))
        return false;
    return copyRest(state, output);
}

} // namespace

int vcedit_write(commentEditorState& state, void* output)
{
    if (!state.stream)
    {
        state.lastError = commentEditorText::notOpen;
        return -1;
    }
    state.extraPage = false;
    state.inputEnded = false;
    bool written = false;
    try
    {
        written = writeStream(state, output);
    }
    catch (const std::bad_alloc&)
    {
        written = false;
    }
    // The header packets are dropped on success and failure alike, so an opened state serves one
    // write.
    state.identificationHeader = {};
    state.setupHeader = {};
    if (!written)
    {
        state.lastError = commentEditorText::writeFailed;
        return -1;
    }
    return 0;
}
