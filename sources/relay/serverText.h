#pragma once

#include <string>

// A text that came from a remote server, made safe for one log line
// (logSafeText).
std::string printableServerText(const std::string& text);
