#pragma once
// Replaces the comment header of the first Vorbis stream of an Ogg file
// without decoding any audio: vcedit_open reads up to the end of the three
// Vorbis headers, the caller edits the comment block, and vcedit_write writes
// the whole stream anew with the rebuilt comment header, the audio packets
// re-paged, the pages of other logical streams kept in their places and
// everything after the stream's end copied page by page.
// Results are 0 for success and -1 for failure, with vcedit_lastError saying
// why.
// Threading: a state belongs to one caller; different states share nothing.

#include "metadata/vorbis/oggHandles.h"

#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using vceditReadFunction = std::size_t (*)(void* buffer, std::size_t size, std::size_t count, void* handle);
using vceditWriteFunction = std::size_t (*)(const void* buffer, std::size_t size, std::size_t count,
                                            void* handle);

// Pages of other logical streams that arrived after one Vorbis page, kept
// whole (header and body) so that they are written back in the same place.
struct pageChainLink
{
    std::vector<unsigned char> data;
};

struct commentEditorState
{
    std::optional<oggSyncState> sync;
    std::optional<oggStreamState> stream;
    std::optional<vorbisComment> comments;
    std::optional<vorbisInfo> info;
    vceditReadFunction read = nullptr;
    vceditWriteFunction write = nullptr;
    void* input = nullptr;
    int serial = 0;
    std::vector<int> serials;
    std::vector<unsigned char> identificationHeader;
    std::vector<unsigned char> setupHeader;
    // A fixed text, never owned; it outlives vcedit_freeMembers.
    const char* lastError = nullptr;
    std::string vendor;
    // 0 until the first audio packet has been seen.
    int previousBlockSize = 0;
    bool extraPage = false;
    bool inputEnded = false;
    std::deque<pageChainLink> chains;
};

using commentEditorHandle = std::unique_ptr<commentEditorState>;

// Null when memory is short.
commentEditorHandle vcedit_createState();
// A null state is allowed.
void vcedit_destroyState(commentEditorHandle state);
// Frees everything the state holds and empties it, keeping the last error.
void vcedit_freeMembers(commentEditorState& state);

// Reads with fread from the stream and later writes with fwrite.
int vcedit_open(commentEditorState& state, std::FILE* input);
int vcedit_openWithCallbacks(commentEditorState& state, void* input, vceditReadFunction read,
                             vceditWriteFunction write);
// The parsed comment block for the caller to change; null before a
// successful open.
vorbis_comment* vcedit_getComments(commentEditorState& state);
// Writes the edited stream to the output handle with the write function and
// consumes the rest of the input.
int vcedit_write(commentEditorState& state, void* output);
// Null when nothing has failed yet.
const char* vcedit_lastError(const commentEditorState& state);
