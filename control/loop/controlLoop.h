#pragma once
// The main thread's loop between start-up and shutdown: waits on the control
// array and acts on the first entry signalled (stop, the four signal events,
// admin requests, command codes). Every admin command and command code runs
// here, one at a time. Threading: main thread only.

#include "control/loop/controlArray.h"
#include "control/loop/cycleServices.h"
#include "net/http/httpServer_RequestEntry.h"
#include "runtime/service/commandQueue.h"

class controlLoop
{
public:
    // The wait's results, 1 + the entry's index in the control array.
    enum result : int
    {
        timedOut = 0,
        stopSignalled = 1,
        sigWinch = 2,
        sigHup = 3,
        sigUsr1 = 4,
        sigUsr2 = 5,
        adminRequest = 6,
        commandCode = 7,
    };

    controlLoop(controlArray& controls, commandQueue& commands, cycleServices& services);

    // Runs until the quit flag is set; restartCode when an admin request
    // asked for a restart, else 0.
    int run();
    // One wait of at most `milliseconds`, then its action.
    void runPass(int milliseconds);
    void act(int waitResult);

    // Serves every queued admin request; true when one asked for a restart.
    bool handleWebEvent();
    void handleMsg(mainMsg code);

private:
    // True when the request asked for a restart.
    bool serveRequest(httpServer_RequestEntry& request, adminHooks& admin);
    void timeShift(httpServer_RequestEntry& request);
    void djKick(httpServer_RequestEntry& request);
    // "/writeconfig": the config file, then the calendar; logs what was
    // written where.
    void writeConfig(httpServer_RequestEntry& request);

    controlArray& m_controls;
    commandQueue& m_commands;
    cycleServices& m_services;
    bool m_restart = false;
};

// The actions of the stop and signal events; three also serve admin paths.
void onStopEvent();
void onNextSong(cycleServices& services);
void onRotateLog();
void onReloadPlaylist(cycleServices& services);
void onToggleShuffle();
