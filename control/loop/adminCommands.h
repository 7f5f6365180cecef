#pragma once
// The replies and argument readers of the admin command paths.
// Threading: pure functions, any thread.

#include "net/http/httpServer_RequestEntry.h"

#include <string>

// The reply of every command path that succeeded.
const std::string& okPage();

// "duration" of "/kickdj" as hours:minutes:seconds, each read as "%d" reads
// it; numbers that are missing count as 0. The total is kept within int.
int kickDurationSeconds(const std::string& text);

// "t" of "/timeshift": the leading decimal integer as atoi reads it (none
// gives 0), kept within +-2^31 rather than overflowing.
double timeShiftArgument(const std::string& text);

// A query parameter, or the fallback when the request has none of that name.
std::string queryParameterOr(const httpServer_RequestEntry& request, const std::string& name,
                             const std::string& fallback);

// Stores a whole reply other than 200 (text/plain body) and marks it ready.
void sendErrorReply(httpServer_RequestEntry& request, int status, const std::string& reason,
                    const std::string& body);
