#include "control/mirolane_service.h"

#include "runtime/controlEvents.h"
#include "runtime/processLogger.h"
#include "runtime/quitFlag.h"
#include "runtime/scaledTime.h"
#include "runtime/stringUtil.h"
#include "runtime/waitFor.h"

#include <exception>
#include <unistd.h>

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

int mirolane_service::mainBody(stdServiceBase&)
{
    int result = 0;
    try
    {
        setQuitRequested(false);
        timeMultiplier = 1;
        info("[MAIN] PID: " + tos(::getpid()));
        runControlLoop();
        info("[MAIN] Exiting loop");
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
    setQuitRequested(true);
    setEventNoThrow(stopEvent);
    return result;
}
