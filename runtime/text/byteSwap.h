#pragma once
// Byte order helpers for the framed broadcaster protocol.
// Threading: pure functions.

#include <cstdint>

constexpr std::uint16_t swap16Copy(std::uint16_t value)
{
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
