#pragma once
// What the control loop needs of the admin web server, which lives in a
// folder above this one: admin/ provides the implementation and main()
// installs its factory. Threading: the factory is installed before the
// service runs; every hook is called on the main thread only.

#include "net/http/httpServer_RequestEntry.h"
#include "runtime/sync/Win32SyncObject.h"
#include "runtime/logging/logger.h"
#include "runtime/buffers/refPtr.h"

#include <memory>

// The path ids under which the admin server queues requests for the main
// thread; any other id gets no action and no reply.
enum class adminPathId : int
{
    api = 1,
    quit = 2,
    rotateLogs = 3,
    nextSong = 4,
    loadPlaylist = 5,
    toggleShuffle = 6,
    kickDj = 7,
    restart = 8,
    timeShift = 9,
    writeConfig = 10,
};

class adminHooks
{
public:
    virtual ~adminHooks() = default;

    // Opens `adminport` (throws on failure); 127.0.0.1 only when
    // adminpassword is empty.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The port the running server is bound to (the one the system chose for
    // adminport 0).
    virtual int localPort() const = 0;
    // Set each time a request is queued: control-array entry 6.
    virtual Win32SyncObject& requestEvent() = 0;
    // The first queued request, or null when the queue is empty.
    virtual refPtr<httpServer_RequestEntry> popRequest() = 0;
    // False when the request may not be served; the 401 reply has been sent.
    virtual bool authenticate(httpServer_RequestEntry& request) = 0;
    // Serves "/api"; true when the operation asked for a restart.
    virtual bool runApi(httpServer_RequestEntry& request) = 0;
};

using adminHooksFactory = std::unique_ptr<adminHooks> (*)();
void setAdminHooksFactory(adminHooksFactory factory);
// A new admin server from the installed factory; null when none is installed.
std::unique_ptr<adminHooks> makeAdminHooks();

// The API's log buffer sink, added to every cycle's logger before the other
// sinks so that the API can read the start-up lines too.
using apiLogSinkFactory = std::unique_ptr<Zelk_logger::element> (*)();
void setApiLogSinkFactory(apiLogSinkFactory factory);
// A new sink from the installed factory; null when none is installed.
std::unique_ptr<Zelk_logger::element> makeApiLogSink();
