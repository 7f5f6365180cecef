#pragma once
// Strict UTF-8 checks, as XML parsers and browsers apply them: no stray
// continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short. Threading: reentrant.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <string>

// The length of the well-formed sequence that starts at text[i] (i below the
// size), 0 when the bytes there are not one.
std::size_t wellFormedUTF8Length(const std::string& text, std::size_t i);

bool isWellFormedUTF8(const std::string& text);
bool isWellFormedUTF8(const uniString::utf8& text);
