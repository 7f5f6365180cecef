/*
 * Replaces the track gain of an Ogg Vorbis file by editing the comment list that the opened editor
 * state holds. The edit has to fall between vcedit_open and vcedit_write, because the write builds
 * the new comment packet from the state. The result goes to a scratch file first, so a failure
 * before copyFile leaves the original as it was.
 */
#include "metadata/vorbis/oggReplayGain.h"

#include "metadata/vorbis/commentEditor.h"
#include "metadata/rewrite/copyFile.h"
#include "runtime/text/stringUtil.h"

#include <ogg/os_types.h>

#include <stdexcept>

namespace
{

const std::string name = "OGG_addReplayGain";
const char* const gainKey = "REPLAYGAIN_TRACK_GAIN";

// Comment keys compare without regard to ASCII case.
bool hasKey(const char* comment, const char* key)
{
    if (comment == nullptr)
        return false;
    std::size_t i = 0;
    // A comment shorter than the key stops the loop at its terminating zero, so nothing behind it
    // is read. The '=' test after the loop keeps a longer key with the same beginning from
    // matching.
    for (; key[i] != '\0'; ++i)
    {
        if (toLowerChar(comment[i]) != toLowerChar(key[i]))
            return false;
    }
    return comment[i] == '=';
}

// A stale gain left in front of the new one would be the one a reader finds
// first. The comments were allocated by libvorbis, so they are freed the way
// it frees them.
void removeComments(vorbis_comment* block, const char* key)
{
    int kept = 0;
    for (int i = 0; i < block->comments; ++i)
    {
        if (hasKey(block->user_comments[i], key))
        {
            _ogg_free(block->user_comments[i]);
            continue;
        }
        // Kept entries move down over the freed ones, in order: of three comments with the second
        // removed, the third goes to index 1 and kept ends at 2.
        block->user_comments[kept] = block->user_comments[i];
        block->comment_lengths[kept] = block->comment_lengths[i];
        ++kept;
    }
    // An empty list may have no array at all; otherwise libvorbis keeps one slot more than the
    // count for this null.
    if (block->user_comments != nullptr)
        block->user_comments[kept] = nullptr;
    block->comments = kept;
}

std::string editorError(const char* operation, const commentEditorState& state)
{
    const char* error = vcedit_lastError(state);
    return name + " " + operation + " " + (error != nullptr ? error : "");
}

} // namespace

void OGG_addReplayGain(tagFile& file, const std::string& value)
{
    std::FILE* input = file.stream(name);
    tagTempFile temporary(name, file);

    commentEditorHandle state = vcedit_createState();
    if (!state)
        throw std::runtime_error(name + " vcedit_open() Couldn't get enough memory for input buffering.");
    if (vcedit_open(*state, input) < 0)
        throw std::runtime_error(editorError("vcedit_open()", *state));
    vorbis_comment* comments = vcedit_getComments(*state);
    if (comments == nullptr)
        throw std::runtime_error(name + " No Vorbis comments found");
    removeComments(comments, gainKey);
    vorbis_comment_add_tag(comments, gainKey, value.c_str());
    if (vcedit_write(*state, temporary.stream()) < 0)
        throw std::runtime_error(editorError("vcedit_write()", *state));
    // The state reads from input, so it is given up before copyFile overwrites that file.
    vcedit_destroyState(std::move(state));
    copyFile(temporary, file);
}
