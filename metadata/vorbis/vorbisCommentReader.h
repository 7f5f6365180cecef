#pragma once
// Turns the Vorbis comments of Ogg Vorbis and FLAC files, and the pictures
// of FLAC files, into metadata entries under ID3v2 frame ids, so that the
// rest of the system sees the same keys as for MP3 files. The decoders call
// these once per comment block or picture and drain the extras at the end.
// Threading: reentrant; each file being read has its own extras and target.

#include "metadata/model/metadata.h"
#include "metadata/vorbis/vorbisCommentExtras.h"
#include "runtime/text/uniString.h"

#include <FLAC/format.h>
#include <vorbis/codec.h>

#include <string>

// False when the block is null or holds no comment.
bool readOggComments(vorbisCommentExtras& extras, const vorbis_comment* comments, metadata& target);
void readFLACComments(vorbisCommentExtras& extras, const FLAC__StreamMetadata_VorbisComment_Entry& entry,
                      metadata& target);
// Every picture gives its own APIC entry with the data as base64 text.
void readFLACPicture(const FLAC__StreamMetadata_Picture& picture, metadata& target);

// One comment text, key "=" value; logTag is "[OGG]" or "[FLAC]". A line
// without "=" is logged and dropped; an unknown key becomes a TXXX user
// text under its upper-cased name, logged once per file (extras.file) and
// key while the process runs.
void parseVorbisCommentLine(vorbisCommentExtras& extras, const uniString::utf8& line, metadata& target,
                            const std::string& logTag);

// ASCII letters to upper case; every other byte, UTF-8 included, stays.
uniString::utf8 toUpper(const uniString::utf8& text);
