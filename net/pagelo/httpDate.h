#pragma once
// Dates in HTTP headers (the RFC 1123 layout, numeric or named zones) to and
// from time_t. Threading: reentrant.

#include <ctime>
#include <string>

// The moment the text names, or 0 when it is not a valid date (with a note
// on standard output).
std::time_t parseHttpDate(const char* text);
// "Sun, 06 Nov 1994 08:49:37 GMT" (gmt), or the same in local time with the
// local zone's name; writes into out (at least 64 bytes) and returns it.
char* formatHttpDate(std::time_t when, char* out, int gmt);
// Seconds east of UTC for a zone token; 1 marks an unknown zone.
int httpDateZoneOffset(const char* token);
// 0 to 11 for a token starting with a month's three letters, else -1.
int httpDateMonth(const char* token);

inline constexpr int unknownHttpZone = 1;
