#pragma once
// Base64 of raw bytes (standard alphabet, "=" fill, no line breaks).
// Threading: reentrant.

#include <cstddef>
#include <string>

// Appends to output without clearing it first.
void base64Encode(const void* bytes, std::size_t length, std::string& output);
