#pragma once

class syncWaiter;

// Something a thread can wait on: a mutex is acquired, an event observed.
class Win32SyncObject
{
public:
    // Asks the object to wake the waiter whenever it may have become
    // signalled, until detached; false when it cannot, and the waiter must
    // keep looking at it.
    virtual bool attachWaiter(syncWaiter&) { return false; }
    virtual void detachWaiter(syncWaiter&) {}
    virtual void wait() = 0;
    // Waits at most `milliseconds` (-1 without limit, 0 looks once); true when
    // the object was acquired or signalled.
    virtual bool tryWait(int milliseconds) = 0;
    virtual ~Win32SyncObject() = default;
};
