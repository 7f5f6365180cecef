#pragma once

#include "runtime/sync/Win32SyncObject.h"

#include <pthread.h>

namespace Zelk_namespace
{

// A plain (non-recursive) system mutex. Threading: any thread.
class mutex : public Win32SyncObject
{
public:
    mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;
    ~mutex() override;

    void lock();
    void unlock();
    // -1 locks without limit, 0 tries once, otherwise ms/100 tries 100 ms apart.
    bool timedLock(int milliseconds);

    void wait() override { lock(); }
    bool tryWait(int milliseconds) override { return timedLock(milliseconds); }

    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

} // namespace Zelk_namespace

// Holds a mutex for the enclosing scope.
class stackLock
{
public:
    explicit stackLock(Zelk_namespace::mutex& m) : m_mutex(m) { m_mutex.lock(); }
    stackLock(const stackLock&) = delete;
    stackLock& operator=(const stackLock&) = delete;
    ~stackLock()
    {
        try
        {
            m_mutex.unlock();
        }
        catch (...)
        {
            // Unlocking a mutex this scope holds does not fail in practice, and
            // a destructor must not throw.
        }
    }

private:
    Zelk_namespace::mutex& m_mutex;
};
