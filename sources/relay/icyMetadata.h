#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The title of one ICY metadata block: the text after "StreamTitle='" up to
// the next "';" (or the end of the block; a zero byte ends the block as
// text), reduced to its ASCII characters. None when the block names no
// title.
std::optional<std::string> icyStreamTitle(const char* block, std::size_t length);
