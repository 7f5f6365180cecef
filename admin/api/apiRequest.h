#pragma once
// The entry of an "/api" request: the content type, the form, the
// operation named by "op". Threading: main thread, one request at a time.

#include "admin/api/apiStatusSource.h"
#include "net/http/httpServer_RequestEntry.h"

#include <string>

// application/x-www-form-urlencoded in any letter case, with charset utf-8
// when a charset is given.
bool acceptableApiContentType(const std::string& header);

// Always answers the request; true when the operation asked for a restart.
bool handleAPIRequest(httpServer_RequestEntry& request, apiStatusSource& status);
