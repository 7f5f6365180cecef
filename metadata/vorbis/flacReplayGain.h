#pragma once
// Writes a track replay gain into a FLAC file's Vorbis comments with the
// libFLAC level-2 metadata interface: in place when the padding leaves room,
// else through a private temporary file beside it that is then copied back
// over the file, so that the file keeps its directory entry, owner and mode.
// Failures are std::runtime_error texts that start with the operation's name.
// Threading: one file at a time per call; calls on different files share
// nothing.

#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"

#include <FLAC/metadata.h>

#include <string>

// Replaces any REPLAYGAIN_TRACK_GAIN comment of the first comment block by
// REPLAYGAIN_TRACK_GAIN=value, after the other comments; a file without a
// comment block gets one as its last metadata block.
void FLAC_addReplayGain(const uniString::utf8& path, const std::string& value);

// Writes the changed chain back to the file open in file (read from it
// through the same handle); may close file.
void FLACwritechain(const uniString::utf8& path, fileUtil::cFile& file, FLAC__Metadata_Chain* chain);
