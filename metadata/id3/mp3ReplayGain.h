#pragma once
// Stores a track gain in an MP3 file's ID3v2 tag as a "TXXX" frame
// described "replaygain_track_gain", replacing any such frame already there
// (in any letter case): in the tag's padding when it has room,
// else by growing the tag, and for a file without a tag by putting a new
// ID3v2.3 tag (with the file's ID3v1 values) in front. Growing and new tags
// go through a scratch file of the file's scratch folder, whose bytes are
// then copied back over it.
// Threading: reentrant; one call per file at a time.

#include "metadata/id3/id3v2Writer.h"
#include "metadata/model/metadata.h"
#include "metadata/rewrite/tagFileRewrite.h"

#include <cstdio>
#include <string>
#include <sys/types.h>

// Every failure throws std::runtime_error with a text that begins with the
// failing step's name; the audio file is left unchanged unless the final
// copy back fails.
void addReplayGain(tagFile& file, const std::string& gainText);

// The whole of source written into destination from byte offset on, the
// bytes before it zeros.
void addReplayGain_copyFile(tagFile& source, tagTempFile& destination, long long offset);
// endOfFrames is the file position just after the tag's last frame.
void addReplayGain_expandToAccomodate(tagFile& file, const ID3V2::frameBuffer& frame, long long endOfFrames,
                                      std::uint32_t oldTagSize);
// tags holds the file's ID3v1 values, or nothing.
void addReplayGain_writeNewHeader(tagFile& file, const std::string& gainText, const metadata& tags);

// -1 on failure.
off_t ftelloWrapper(std::FILE* stream);
int fseekoWrapper(std::FILE* stream, off_t position, int origin);
