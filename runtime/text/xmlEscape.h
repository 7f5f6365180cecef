#pragma once
// XML escaping of 8-bit text with the five entities and, optionally,
// numeric character references.
// Threading: reentrant; the entity map is read-only after start-up.

#include <map>
#include <string>

const std::map<char, std::string>& xmlEntityMap();

// Unless entitiesOnly is set, bytes 0x01-0x08, 0x0B, 0x0C, 0x0E-0x1F and
// 0x80-0xFF become "&#" + decimal value + ";". The five entity characters
// become their entities; every other byte is copied.
std::string xmlEscape(const std::string& text, bool entitiesOnly);
