/*
 * Maps the operation names of the API to their handlers; a new operation needs its declaration in
 * the header and a row here to be reachable through this lookup.
 */
#include "admin/api/apiOperations.h"

#include <map>

apiHandler findApiHandler(const uniString::utf8& op)
{
    // Built once, on the first call, and constant afterwards. A name entered twice would keep one
    // row and drop the other without an error.
    static const std::map<uniString::utf8, apiHandler> table{
        // Playlists.
        {"playlistdata", &API_playlistdata}, {"listplaylists", &API_listplaylists},
        {"addplaylist", &API_addplaylist},   {"deleteplaylist", &API_deleteplaylist},
        {"logdata", &API_logdata},           {"getstatus", &API_getstatus},
        {"setendpoint", &API_setendpoint},   {"deleteendpoint", &API_deleteendpoint},
        {"getendpoints", &API_getendpoints}, {"setoptions", &API_setoptions},
        {"getoptions", &API_getoptions},
        {"addevent", &API_addevent},         {"abortevent", &API_abortevent},
        {"deleteevent", &API_deleteevent},   {"listevents", &API_listevents},
        {"listdjs", &API_listdjs},           {"adddj", &API_adddj},
        {"modifydj", &API_modifydj},         {"deletedj", &API_deletedj},
        {"nexttrack", &API_nexttrack},       {"restart", &API_restart},
        {"quit", &API_quit},                 {"kickdj", &API_kickdj},
        {"unkickdj", &API_unkickdj},         {"capture", &API_capture},
        {"test", &API_test},
    };
    const auto found = table.find(op);
    // Null stands for an unknown name, "Quit" for instance, so the caller must test the result
    // before calling it.
    return found == table.end() ? nullptr : found->second;
}
