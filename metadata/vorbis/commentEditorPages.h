#pragma once
// The comment editor's inner steps: reading the input piece by piece,
// the buffers of foreign pages, the serial numbers seen, packet and page
// plumbing. Used only by the editor's open and write steps.
// Threading: as commentEditorState, one caller per state.

#include "metadata/vorbis/commentEditor.h"

#include <cstddef>
#include <vector>

namespace commentEditorText
{
inline constexpr const char* truncated = "Input truncated or empty.";
inline constexpr const char* notOgg = "Input is not an Ogg bitstream.";
inline constexpr const char* noStartPage = "First page of Ogg bitstream does not begin a stream.";
inline constexpr const char* firstPage = "Error reading first page of Ogg bitstream.";
inline constexpr const char* initialHeader = "Error reading initial header packet.";
inline constexpr const char* notVorbis = "Ogg bitstream does not contain Vorbis data.";
inline constexpr const char* eofBeforeStream = "EOF before recognised stream.";
inline constexpr const char* unsupported = "Ogg bitstream does not contain a supported data-type.";
inline constexpr const char* corruptSecondary = "Corrupt secondary header.";
inline constexpr const char* eofBeforeHeaders = "EOF before end of Vorbis headers.";
inline constexpr const char* noBufferMemory = "Couldn't get enough memory for input buffering.";
inline constexpr const char* noSerialMemory =
    "Couldn't get enough memory to register new stream serial number.";
inline constexpr const char* corruptData = "Corrupt or missing data, continuing...";
inline constexpr const char* writeFailed =
    "Error writing stream to output. Output stream may be corrupted or truncated.";
inline constexpr const char* notOpen = "No Vorbis stream has been opened.";
} // namespace commentEditorText

// The input is always read in pieces of this size.
inline constexpr std::size_t commentEditorPieceSize = 4096;

// Reads one piece into the sync state and returns the byte count (0 at the
// end of the input); std::bad_alloc when the sync state has no room.
std::size_t vcedit_readPiece(commentEditorState& state);
// Takes the next whole page out of the sync state, passing over skipped
// bytes; false when more data is needed.
bool vcedit_takePage(commentEditorState& state, ogg_page& page);

int vcedit_appendToBuffer(commentEditorState& state, pageChainLink& link, const ogg_page& page);
int vcedit_addChainLink(commentEditorState& state);
int vcedit_bufferForeignPage(commentEditorState& state, const ogg_page& page);
// Writes the first link's pages and removes the link; true when every byte
// was written (also when there is no link).
bool vcedit_flushFirstChain(commentEditorState& state, void* output);
// Writes the page's header, then its body; true when every byte was written.
bool vcedit_writePage(commentEditorState& state, const ogg_page& page, void* output);

// 1 for a Vorbis identification header, 0 for another codec, -1 when the
// page is no beginning-of-stream page or holds no readable packet.
int vcedit_probeHeader(commentEditorState& state, ogg_page& page);
bool vcedit_hasSerial(const commentEditorState& state, int serial);
int vcedit_registerSerial(commentEditorState& state, int serial);

// 1 with the next page, 0 when more data is needed, -2 when bytes were
// skipped, -1 when memory is short.
int vcedit_nextPage(commentEditorState& state, ogg_page& page);
// 1 with the next packet of the Vorbis stream, 0 at its end (with the page
// of a following stream left in page and extraPage set), negative on failure.
int vcedit_nextPacket(commentEditorState& state, ogg_packet& packet, ogg_page& page);

void vcedit_packBytes(std::vector<unsigned char>& packet, const void* bytes, std::size_t length);
std::vector<unsigned char> vcedit_buildCommentPacket(const commentEditorState& state);
// The samples that the packet adds to the granule position.
int vcedit_packetBlocksize(commentEditorState& state, ogg_packet& packet);
