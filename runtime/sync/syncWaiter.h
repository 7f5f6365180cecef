#pragma once

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"

#include <time.h>

// One thread's wait on several objects at once: the objects it is attached
// to wake it when they may have become signalled, so that it sleeps until
// then instead of looking at them again and again.
// Threading: the waiting thread arms and waits; any thread wakes.
class syncWaiter
{
public:
    syncWaiter() = default;
    syncWaiter(const syncWaiter&) = delete;
    syncWaiter& operator=(const syncWaiter&) = delete;

    // Forgets earlier wake-ups; the caller then looks at the objects.
    void arm();
    void wake();
    // Until a wake-up since arm, or the monotonic deadline (null: none);
    // false when the deadline came first.
    bool waitUntil(const timespec* deadline);

private:
    Zelk_namespace::mutex m_lock;
    conditionVariable m_cond;
    bool m_woken = false;
};
