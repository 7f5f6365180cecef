#pragma once
// The key table: which frame id an upper-cased Vorbis comment key goes to,
// and which converter stores it.
// Threading: built once, on first use or at start-up, then only read.

#include "metadata/vorbis/vorbisCommentExtras.h"

#include <map>
#include <string>

using vorbisCommentMap = std::map<std::string, vorbisCommentMapEntry>;

// Builds the table ahead of the first file, so that no reader pays for it.
void initVorbisCommentMap();
const vorbisCommentMap& vorbisCommentKeys();
