#pragma once
// Writes a track replay gain into an Ogg Vorbis file's comment header: the
// comment editor writes the new stream into a private temporary file beside
// the file, which is then copied back over it, so that the file keeps its
// directory entry, owner and mode. Failures are std::runtime_error texts
// that start with "OGG_addReplayGain".
// Threading: one file at a time per call; calls on different files share
// nothing.

#include "runtime/text/uniString.h"

#include <string>

// Replaces any REPLAYGAIN_TRACK_GAIN comment by REPLAYGAIN_TRACK_GAIN=value,
// after the other comments; the vendor string and the audio stay as they
// were.
void OGG_addReplayGain(const uniString::utf8& path, const std::string& value);
