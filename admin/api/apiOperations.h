#pragma once
// The XML API's operations. Each writes its entry line, checks "seq",
// builds its reply in the common frame and sends it; the result says whether
// the operation asked for a restart of the main body.
// Threading: main thread, one request at a time.

#include "admin/api/apiForm.h"
#include "admin/api/apiStatusSource.h"
#include "net/http/httpServer_RequestEntry.h"

using apiHandler = bool (*)(apiParameters& parameters, httpServer_RequestEntry& request,
                            apiStatusSource& status);

// Playlists.
bool API_playlistdata(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_listplaylists(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_addplaylist(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_deleteplaylist(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);

bool API_logdata(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_getstatus(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_getoptions(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_setoptions(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_getendpoints(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_setendpoint(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_deleteendpoint(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);

// The calendar.
bool API_addevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_abortevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_deleteevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_listevents(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);

// DJ accounts.
bool API_listdjs(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_adddj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_modifydj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_deletedj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);

// Commands to the running daemon.
bool API_nexttrack(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_restart(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_quit(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_kickdj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_unkickdj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_capture(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);
bool API_test(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status);

// The operation named by op (compared byte for byte), or null.
apiHandler findApiHandler(const uniString::utf8& op);
