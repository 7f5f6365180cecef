#pragma once
// A Pagelo page: what answers one exact path (a callback, a fixed buffer, a
// file, a stream function) or, as the default, every other path; and the
// server's table of them. Threading: the creating thread registers and
// removes; the serve thread reads them with the server mutex held.

#include <cstdint>
#include <ctime>

struct pageloConnection;
struct pageloServer;

using pageloCallback = int (*)(const char* query, char* reply, int* replyLength, void* user);
using pageloStreamFunction = int (*)(const char* query, char* reply, int* replyLength, void* user,
                                     pageloConnection* connection);

enum pageloHandlerKind : int
{
    pageloCallbackKind = 1,
    pageloBufferKind = 2,
    pageloFileKind = 3,
    pageloStreamKind = 4,
    pageloDefaultKind = 5
};

struct pageloHandler
{
    pageloHandler* next;
    int kind;
    int length;
    char path[1024];
    char contentType[512];
    char filePath[1024];
    const char* buffer;
    pageloCallback callback;
    pageloStreamFunction stream;
    void* user;
    std::uint32_t maxRate;
    int burst;
    std::time_t lastModified;
    int requests;
    int completions;
};

// Each returns 1, or -1 when the path is taken (or, for look-ups, absent).
int pageloAddCallbackHandler(pageloServer* server, const char* path, const char* contentType, void* user,
                             pageloCallback callback);
int pageloAddBufferHandler(pageloServer* server, const char* path, const char* contentType, const char* buffer,
                           int length);
int pageloAddFileHandler(pageloServer* server, const char* path, const char* contentType, const char* filePath);
int pageloAddHandler4(pageloServer* server, const char* path, void* user, pageloStreamFunction stream);
int pageloSetDefaultHandler(pageloServer* server, void* user, pageloStreamFunction stream);
int pageloClearDefaultHandler(pageloServer* server);
int pageloRemoveHandler(pageloServer* server, const char* path);
pageloHandler* pageloFindHandler(pageloServer* server, const char* path);
int pageloGetHandlerStats(pageloServer* server, const char* path, int* requests, int* completions);
int pageloSetLastModified(pageloServer* server, const char* path, std::time_t when);
int pageloSetHandlerRate(pageloServer* server, const char* path, std::uint32_t rate, int burst);

// Unlinks and frees every handler (the default one aside); the server mutex
// is held.
void pageloFreeHandlers(pageloServer* server);
