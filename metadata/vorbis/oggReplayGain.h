#pragma once
// Writes a track replay gain into an Ogg Vorbis file's comment header: the
// comment editor reads the file through its descriptor and writes the new
// stream into a scratch file of the file's scratch folder, which is then
// copied back over it, so that the file keeps its inode, owner and mode.
// Failures are std::runtime_error texts that start with "OGG_addReplayGain".
// Threading: one file at a time per call; calls on different files share
// nothing.

#include "metadata/rewrite/tagFileRewrite.h"

#include <string>

// Replaces any REPLAYGAIN_TRACK_GAIN comment by REPLAYGAIN_TRACK_GAIN=value,
// after the other comments; the vendor string and the audio stay as they
// were.
void OGG_addReplayGain(tagFile& file, const std::string& value);
