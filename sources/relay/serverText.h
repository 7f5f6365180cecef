#pragma once

#include <string>

// A text that came from a remote server, made safe for one log line
// (logSafeText).
std::string printableServerText(const std::string& text);

// A logged error with the header lines left out that change from one reply
// to the next without saying anything about the failure (Date:, Expires:,
// Set-Cookie: ...), for telling whether a failure is still the same one.
// Works on the printable form, where a line break shows as "\r\n".
std::string lastingErrorText(const std::string& printableError);
