#pragma once

#include <string>

// Whether a dotted IPv4 address matches a pattern of four dot-separated
// pieces, each "*" or text that must equal the address's piece exactly (so
// 10 does not match 010). Throws "Bad address format being tested against
// white or black list." or "Bad address format in white or black list."
// when either does not have four pieces.
bool addressMatchesPattern(const std::string& address, const std::string& pattern);
