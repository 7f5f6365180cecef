#pragma once

#include "runtime/text/uniString.h"

#include <cstddef>
#include <optional>

// The title of one ICY metadata block: the text after "StreamTitle='" up to
// the next "';" (or the end of the block; a zero byte ends the block as
// text). Servers send UTF-8 or Latin-1 without saying which: a title that is
// valid UTF-8 is kept as it is, any other is read as Latin-1. None when the
// block names no title.
std::optional<uniString::utf8> icyStreamTitle(const char* block, std::size_t length);
