#pragma once
// The ID3v1 tag at the end of an MP3 file and the one entry point through
// which the MP3 decoder reads a file's tags.
// Threading: reentrant; each call works on its own stream and container.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <cstdio>

// The last 128 bytes, when they start with "TAG": title, artist, album,
// year and comment as they stand (no character-set conversion), and the
// genre byte as "(N)" unless it is 0. tagLength is 128 and tagOffset the
// position of those bytes. A stream shorter than 128 bytes has no tag.
bool readID3V1(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
               metadata& tags) noexcept;

// The ID3v2 tag, else the ID3v1 tag; tags then hold only that tag's values
// and the outputs describe it. False leaves tags empty.
bool readID3Tags(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
                 metadata& tags) noexcept;
