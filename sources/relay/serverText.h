#pragma once

#include <string>

// A text that came from a remote server, made safe for one log line: control
// bytes shown as \xNN (\r and \n as such), cut after 256 bytes with "...".
std::string printableServerText(const std::string& text);
