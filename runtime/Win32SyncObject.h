#pragma once

// Something a thread can wait on: a mutex is acquired, an event observed.
class Win32SyncObject
{
public:
    virtual void wait() = 0;
    // Waits at most `milliseconds` (-1 without limit, 0 looks once); true when
    // the object was acquired or signalled.
    virtual bool tryWait(int milliseconds) = 0;
    virtual ~Win32SyncObject() = default;
};
