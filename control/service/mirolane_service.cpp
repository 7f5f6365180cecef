#include "control/service/mirolane_service.h"

#include "config/access/config.h"
#include "config/access/restartPending.h"
#include "control/loop/controlLoop.h"
#include "control/service/serviceCycle.h"
#include "control/service/startupConfig.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"

#include <cstdlib>
#include <ctime>
#include <exception>

#include <malloc.h>

namespace
{

void resetProcessValues()
{
    setQuitRequested(false);
    restartPendingFlag = false;
    timeMultiplier = 1;
    resetSourceFlags();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

} // namespace

int mirolane_service::mainBody(stdServiceBase& service)
{
    int result = 0;
    serviceCycle cycle;
    try
    {
        resetProcessValues();
        loadStartupConfiguration(service);
        cycle.startUp();
        controlLoop loop(cycle.controls(), cycle.commands(), cycle);
        result = loop.run();
        if (cycle.programmeFailed())
        {
            result = programmeFailureCode;
        }
        processLog(makeInfoMessage("[MAIN] Exiting loop"));
        rewriteConfigurationOnExit();
        if (gConfig.calendarrewrite())
        {
            cycle.saveCalendar();
        }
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
    cycle.shutDown();
    if (result == restartCode)
    {
        gConfig.keepPendingForNextLoad();
    }
    gConfig.clearAll();
    // Each of the cycle's threads allocated from an arena of its own; what
    // they freed stays with the process, and a restart's new threads would
    // fill further arenas. Hand the freed pages back before the next cycle.
    ::malloc_trim(0);
    return result;
}
