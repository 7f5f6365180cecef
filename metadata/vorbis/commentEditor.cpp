/*
 * Opens an Ogg file for comment editing by reading just far enough to hold the three Vorbis
 * headers. The beginning pages come first and select the first Vorbis stream; the comment and
 * setup headers follow from its later pages. Pages of other streams met on the way are stored in
 * the chain, where each Vorbis page starts a new link. Any failure empties the state again but
 * keeps the error text.
 */
#include "metadata/vorbis/commentEditor.h"

#include "metadata/vorbis/commentEditorPages.h"

#include <new>

namespace
{

// Pieces read while looking for the first page before giving up.
constexpr int firstPageAttempts = 11;

std::size_t readFromFile(void* buffer, std::size_t size, std::size_t count, void* handle)
{
    return std::fread(buffer, size, count, static_cast<std::FILE*>(handle));
}

std::size_t writeToFile(const void* buffer, std::size_t size, std::size_t count, void* handle)
{
    return std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle));
}

int fail(commentEditorState& state, const char* text)
{
    state.lastError = text;
    return -1;
}

// Takes the first Vorbis stream's beginning page and its identification
// header.
int startVorbisStream(commentEditorState& state, ogg_page& page)
{
    // This link collects the foreign pages that follow the Vorbis page about to be taken.
    if (vcedit_addChainLink(state) < 0)
        return -1;
    state.serial = ogg_page_serialno(&page);
    if (vcedit_registerSerial(state, state.serial) < 0)
        return -1;
    state.stream.emplace(state.serial);
    state.info.emplace();
    state.comments.emplace();
    if (ogg_stream_pagein(state.stream->get(), &page) < 0)
        return fail(state, commentEditorText::firstPage);
    ogg_packet packet;
    if (ogg_stream_packetout(state.stream->get(), &packet) != 1)
        return fail(state, commentEditorText::initialHeader);
    if (vorbis_synthesis_headerin(state.info->get(), state.comments->get(), &packet) < 0)
        return fail(state, commentEditorText::notVorbis);
    // Copied because the packet points into the stream's own storage, which later pages reuse.
    state.identificationHeader.assign(packet.packet, packet.packet + packet.bytes);
    return 0;
}

// Walks the beginning-of-stream pages; leaves the first later page in page.
int readStartPages(commentEditorState& state, ogg_page& page)
{
    std::size_t bytes = 0;
    bool found = false;
    for (int attempt = 0; attempt < firstPageAttempts && !found; ++attempt)
    {
        bytes = vcedit_readPiece(state);
        found = vcedit_takePage(state, page);
    }
    // Only the size of the last piece decides: a short one means that the input ran out, a full
    // one that there was data but no page in it.
    if (!found)
        return fail(state, bytes < commentEditorPieceSize ? commentEditorText::truncated
                                                          : commentEditorText::notOgg);
    if (!ogg_page_bos(&page))
        return fail(state, commentEditorText::noStartPage);
    // The first link holds what precedes the Vorbis page. With beginning pages foreign, Vorbis,
    // foreign, link 0 gets the first page and link 1 the third; if Vorbis comes first, link 0
    // stays empty.
    if (vcedit_addChainLink(state) < 0)
        return -1;
    do
    {
        const int probe = vcedit_probeHeader(state, page);
        if (probe < 0)
            return -1;
        // Once a Vorbis stream is chosen, further ones are treated as foreign. Registering the
        // serial lets vcedit_nextPacket tell these streams from a new one.
        if (probe == 0 || state.stream)
        {
            if (vcedit_registerSerial(state, ogg_page_serialno(&page)) < 0 ||
                vcedit_bufferForeignPage(state, page) < 0)
                return -1;
        }
        else if (startVorbisStream(state, page) < 0)
        {
            return -1;
        }
        while (!vcedit_takePage(state, page))
        {
            if (vcedit_readPiece(state) == 0)
                return fail(state, commentEditorText::eofBeforeStream);
        }
    } while (ogg_page_bos(&page));
    return state.stream ? 0 : fail(state, commentEditorText::unsupported);
}

// Parses the comment and setup headers; pending says that page already holds
// a Vorbis page to start with.
int readSecondaryHeaders(commentEditorState& state, ogg_page& page, bool pending)
{
    // Counts finished headers: 0 while waiting for the comment header, 1 while waiting for the
    // setup header.
    int parsed = 0;
    while (parsed < 2)
    {
        // Uses up the pages already buffered before more input is read.
        while (parsed < 2)
        {
            if (!pending)
            {
                const int result = vcedit_nextPage(state, page);
                if (result == 0)
                    break;
                if (result == -2)
                    continue;
                if (result < 0)
                    return -1;
            }
            pending = false;
            // vcedit_nextPage has already stored this foreign page in the chain, so skipping it
            // loses nothing.
            if (ogg_page_serialno(&page) != state.serial)
                continue;
            ogg_stream_pagein(state.stream->get(), &page);
            // One page may complete both headers, and a header may also span several pages, so
            // packets are drawn until none is complete.
            while (parsed < 2)
            {
                ogg_packet packet;
                const int result = ogg_stream_packetout(state.stream->get(), &packet);
                if (result == 0)
                    break;
                if (result < 0)
                    return fail(state, commentEditorText::corruptSecondary);
                vorbis_synthesis_headerin(state.info->get(), state.comments->get(), &packet);
                // Only the setup header is kept as raw bytes; the comment header is rebuilt from
                // the parsed block by vcedit_buildCommentPacket.
                if (parsed == 1)
                    state.setupHeader.assign(packet.packet, packet.packet + packet.bytes);
                ++parsed;
            }
        }
        // The read comes first in the condition, so one more piece is fetched even when both
        // headers are complete; end of input is then no error.
        if (vcedit_readPiece(state) == 0 && parsed < 2)
            return fail(state, commentEditorText::eofBeforeHeaders);
    }
    const char* vendor = state.comments->get()->vendor;
    state.vendor = vendor != nullptr ? vendor : "";
    return 0;
}

int openStream(commentEditorState& state)
{
    state.sync.emplace();
    ogg_page page;
    if (readStartPages(state, page) < 0)
        return -1;
    bool pending = false;
    // The page that ended the walk was taken with vcedit_takePage, which does not touch the chain,
    // so its link or its storage is supplied here.
    if (ogg_page_serialno(&page) == state.serial)
    {
        if (vcedit_addChainLink(state) < 0)
            return -1;
        pending = true;
    }
    else if (vcedit_bufferForeignPage(state, page) < 0)
    {
        return -1;
    }
    return readSecondaryHeaders(state, page, pending);
}

} // namespace

commentEditorHandle vcedit_createState()
{
    return commentEditorHandle(new (std::nothrow) commentEditorState());
}

// Takes ownership, so the caller has to move the handle in, and the state is gone on return.
void vcedit_destroyState(commentEditorHandle state)
{
    if (state)
        vcedit_freeMembers(*state);
}

// Assigning a fresh state releases every member through its destructor. The input handle is merely
// forgotten, not closed.
void vcedit_freeMembers(commentEditorState& state)
{
    const char* lastError = state.lastError;
    state = commentEditorState();
    state.lastError = lastError;
}

int vcedit_open(commentEditorState& state, std::FILE* input)
{
    return vcedit_openWithCallbacks(state, input, readFromFile, writeToFile);
}

// May be called again on a used state, which is emptied first. An older error text survives a
// later success, so the return value alone tells whether the open failed.
int vcedit_openWithCallbacks(commentEditorState& state, void* input, vceditReadFunction read,
                             vceditWriteFunction write)
{
    vcedit_freeMembers(state);
    state.input = input;
    state.read = read;
    state.write = write;
    try
    {
        if (openStream(state) == 0)
            return 0;
    }
    catch (const std::bad_alloc&)
    {
        state.lastError = commentEditorText::noBufferMemory;
    }
    vcedit_freeMembers(state);
    return -1;
}

// The block belongs to the state: the pointer is no longer valid after vcedit_freeMembers or
// another open.
vorbis_comment* vcedit_getComments(commentEditorState& state)
{
    return state.comments ? state.comments->get() : nullptr;
}

const char* vcedit_lastError(const commentEditorState& state)
{
    return state.lastError;
}
