#pragma once
// Turns the body of one ID3v2 frame into its ordered field texts, guided by
// a short format chosen by frame id: text in the frame's encoding becomes
// UTF-8, raw bytes base64 text, numbers decimal text.
// Threading: every function is reentrant.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ID3V2
{

// Letters: e encoding byte, l language, s text in the current encoding,
// u Latin-1 text, c byte as number, y big-endian number of the rest,
// b the rest as base64; "+" repeats the letter before it while bytes remain.
// Throws std::runtime_error "not supported" for ids it has no format for.
const char* frameFormat(const std::string& frameId);

// Throws std::runtime_error "not enough data" or "unknown encoding N", and
// uniString::badUnicodeData for broken text. Trailing empty fields are
// dropped.
std::vector<uniString::utf8> decodeFrameFields(const std::vector<std::uint8_t>& body, const char* format);

// Standard base64 appended to output.
void base64Encode(const unsigned char* bytes, std::size_t count, std::string& output);

} // namespace ID3V2
