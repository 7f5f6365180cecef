/*
 * Turns option changes into codes on the current command queue; the notifiers do none of the work
 * themselves. They are static and share one signature, so the option table can hold any of them as
 * a plain function pointer.
 */
#include "config/access/config.h"

#include "config/access/mainMsgCodes.h"
#include "runtime/service/commandQueue.h"

namespace
{

void post(mainMsg code)
{
    // Without a queue the code is dropped, not kept for later.
    if (commandQueue* queue = currentCommandQueue())
    {
        queue->push(code);
    }
}

} // namespace

void config::noChangeNotifier() {}

// Posts the stop code whichever way the option changed.
void config::notifyCaptureChanged()
{
    post(mainMsg_stopCapture());
}

void config::notifyAdminPortChanged()
{
    post(mainMsg_restartAdminServer());
}

void config::notifyDjPortChanged()
{
    post(mainMsg_restartDJServer());
}

void config::notifyVuImagesChanged()
{
    post(mainMsg_reloadVUImages());
}

void config::notifyDjReplayGainChanged()
{
    post(mainMsg_adjustDJReplayGain());
}

void config::notifyCaptureReplayGainChanged()
{
    post(mainMsg_adjustCaptureReplayGain());
}

void config::notifyFlashPolicyPortChanged()
{
    post(mainMsg_restartFlashPolicyServer());
}

// Queues two restarts, flash policy server first, where a port change queues only that one.
void config::notifyFlashPolicyFileChanged()
{
    post(mainMsg_restartFlashPolicyServer());
    post(mainMsg_restartAdminServer());
}

void config::notifyServerBackupFileChanged()
{
    post(mainMsg_serverBackupFileChanged());
}

void config::notifyServerIntroFileChanged()
{
    post(mainMsg_serverIntroFileChanged());
}
