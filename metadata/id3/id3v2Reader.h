#pragma once
// Reads the ID3v2.3 or ID3v2.4 tag at the start of an MP3 file into a
// metadata container. A broken frame costs only that frame; a broken tag
// makes the read report that no tag was read. Problems are logged with
// "[ID3V2]"; nothing is thrown.
// Threading: reentrant; each call works on its own stream and container.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <cstdio>

// fileName only names the file in log lines. tagLength (the tag's bytes
// from the start of the file) and tagOffset (0) are set once the header is
// valid; they mean something only when the result is true.
bool readID3V2(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
               metadata& tags);
