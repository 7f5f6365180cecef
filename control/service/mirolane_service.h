#pragma once

#include "runtime/service/stdServiceBase.h"

// Exit code of the main body that asks for another cycle.
constexpr int restartCode = 45;
// Exit code of the main body when the programme itself failed and stopped
// the daemon (every file of the playlist refused, say).
constexpr int programmeFailureCode = 3;

// The service's body, made afresh for every cycle. Threading: main thread.
class mirolane_service
{
public:
    // Runs the control loop until a stop; 0 after a normal stop, restartCode
    // for a restart, programmeFailureCode when the decoder thread stopped it,
    // -2 when a std::exception ended it, -1 for anything else.
    int mainBody(stdServiceBase& service);
};
