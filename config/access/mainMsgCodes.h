/*
 * Gives each main queue command its own fixed number, 1 to 10 without a gap. A new command needs a
 * number not used here: two functions returning the same one would make their commands
 * indistinguishable on the queue.
 */
#pragma once
// The command codes that travel on the main command queue.
// Threading: pure functions.

#include "runtime/service/commandQueue.h"

inline mainMsg mainMsg_startCapture()
{
    return 1;
}
inline mainMsg mainMsg_stopCapture()
{
    return 2;
}
inline mainMsg mainMsg_restartAdminServer()
{
    return 3;
}
inline mainMsg mainMsg_restartDJServer()
{
    return 4;
}
inline mainMsg mainMsg_reloadVUImages()
{
    return 5;
}
inline mainMsg mainMsg_adjustDJReplayGain()
{
    return 6;
}
inline mainMsg mainMsg_adjustCaptureReplayGain()
{
    return 7;
}
inline mainMsg mainMsg_restartFlashPolicyServer()
{
    return 8;
}
inline mainMsg mainMsg_serverBackupFileChanged()
{
    return 9;
}
inline mainMsg mainMsg_serverIntroFileChanged()
{
    return 10;
}
