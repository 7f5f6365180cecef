#pragma once
// Text from a peer, a server or a file made fit for one log line: valid
// UTF-8 whatever the input, with nothing a terminal or a log reader would
// act on, and short. Control characters (C0, DEL and C1) and bytes that are
// not well-formed UTF-8 are shown escaped ("\r", "\n", "\xNN" for a byte,
// "\u00NN" for a C1 character), so no byte is lost without trace; the
// result is cut at `longest` bytes on a character boundary and then ends in
// "...".
// Threading: reentrant.

#include <cstddef>
#include <string>

inline constexpr std::size_t longestLoggedText = 256;
// What one whole log message may hold.
inline constexpr std::size_t longestLogMessage = 65536;

std::string logSafeText(const std::string& text, std::size_t longest = longestLoggedText);

// The same for a whole message that the daemon built: line breaks and tabs of
// its own stay, everything else as above, cut at `longest` (longestLogMessage
// for every message, which passes through it, so text that reached a line
// unescaped still cannot break the log; less for a document a peer gave).
std::string logSafeMessage(const std::string& text, std::size_t longest = longestLogMessage);
