#pragma once
// Writes a track replay gain into a FLAC file's Vorbis comments with the
// libFLAC level-2 metadata interface, read and written through callbacks
// over the file's own descriptor: in place when the padding leaves room, else
// through a scratch file of the file's scratch folder that is then copied
// back over the file, so that the file keeps its inode, owner and mode.
// Failures are std::runtime_error texts that start with the operation's name.
// Threading: one file at a time per call; calls on different files share
// nothing.

#include "metadata/rewrite/tagFileRewrite.h"

#include <FLAC/metadata.h>

#include <string>

// Replaces any REPLAYGAIN_TRACK_GAIN comment of the first comment block by
// REPLAYGAIN_TRACK_GAIN=value, after the other comments; a file without a
// comment block gets one as its last metadata block.
void FLAC_addReplayGain(tagFile& file, const std::string& value);

// Writes the changed chain back to the file it was read from through the
// same stream.
void FLACwritechain(tagFile& file, std::FILE* stream, FLAC__Metadata_Chain* chain);
