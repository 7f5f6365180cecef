#pragma once

#include "runtime/sync/event.h"
#include "runtime/sync/mutex.h"

#include <deque>

// One command code for the main thread (1 to 10; other codes do nothing).
using mainMsg = int;

// Carries command codes to the main thread, whose control loop waits on the
// queue's event. Threading: any thread pushes (the config change notifiers do
// so under the config lock, so this lock comes after it); the main thread pops.
class commandQueue
{
public:
    commandQueue() = default;
    commandQueue(const commandQueue&) = delete;
    commandQueue& operator=(const commandQueue&) = delete;

    // Sets the event, then appends the code.
    void push(const mainMsg& code);
    // The front code, or 0 when empty; the event is reset once nothing is left.
    mainMsg pop();

    // Manual-reset: set while codes may be waiting.
    event& queueEvent() { return m_event; }

private:
    Zelk_namespace::mutex m_lock;
    std::deque<mainMsg> m_codes;
    event m_event{true};
};

// The queue of the running main body, or null while none exists; the main
// body sets it after creating its queue and clears it before deleting it.
commandQueue* currentCommandQueue();
void setCurrentCommandQueue(commandQueue* queue);
