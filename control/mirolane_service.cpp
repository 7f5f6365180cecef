/*
 * Carries one run of the service from start-up to exit. mainBody puts the shared flags back to
 * their starting values, loads the configuration and stays in runControlLoop until the quit flag
 * is set. An exception on the way is logged and turned into a negative result.
 */
#include "control/mirolane_service.h"

#include "config/config.h"
#include "config/restartPending.h"
#include "control/startupConfig.h"
#include "runtime/controlEvents.h"
#include "runtime/processLogger.h"
#include "runtime/quitFlag.h"
#include "runtime/scaledTime.h"
#include "runtime/waitFor.h"

#include <exception>

namespace
{

void info(const std::string& text)
{
    processLog(makeInfoMessage(text));
}

void runControlLoop()
{
    // Entries 1 to 5 of the control array, in the order the loop's results
    // are numbered.
    Win32SyncObject* controls[] = {&stopEvent, &sigWinchEvent, &sigHupEvent, &sigUsr1Event, &sigUsr2Event};
    constexpr int count = sizeof controls / sizeof controls[0];
    while (!quitRequested())
    {
        // Results 2, 4, 5 and a timeout do nothing but end the wait, so the loop tests the quit
        // flag again even when no event arrives.
        switch (waitForMultipleObjects(count, controls, false, 1000))
        {
        case 1:
            setQuitRequested(true);
            break;
        case 3:
            info("[MAIN] SIGHUP; Rotating Log File");
            if (processLogger)
            {
                processLogger->log(makeLoggerRotateMessage());
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

int mirolane_service::mainBody(stdServiceBase& service)
{
    int result = 0;
    try
    {
        setQuitRequested(false);
        restartPendingFlag = false;
        timeMultiplier = 1;
        loadStartupConfiguration(service);
        runControlLoop();
        info("[MAIN] Exiting loop");
        // Reached only when the loop ends normally; an exception skips the rewrite.
        rewriteConfigurationOnExit();
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(e.what()));
        result = -2;
    }
    catch (...)
    {
        processLog(makeErrorMessage("[MAIN] Unknown exception caught"));
        result = -1;
    }
    // Runs after success and failure alike, so whatever watches the flag or the event learns that
    // the run is over.
    setQuitRequested(true);
    setEventNoThrow(stopEvent);
    gConfig.clearAll();
    return result;
}
