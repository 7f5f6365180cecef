#pragma once

// The title-update page of the DJ port ("/admin.cgi"): takes a new title from
// the DJ on air, identified by account name and password in "pass", and
// hands it to the source-and-endpoint manager as that DJ's metadata. A
// Pagelo callback: true (1) with the success page in reply, 0 for the 404
// page. Threading: the title-update server's serve thread.
int titleUpdateHandler(const char* query, char* reply, int* replyLength, void* user);
