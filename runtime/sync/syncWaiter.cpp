/*
 * Keeps a wake-up as a flag under the mutex, so that one coming between arm and waitUntil still
 * ends the wait.
 */
#include "runtime/sync/syncWaiter.h"

#include "runtime/sync/mutex.h"

void syncWaiter::arm()
{
    stackLock guard(m_lock);
    m_woken = false;
}

void syncWaiter::wake()
{
    stackLock guard(m_lock);
    m_woken = true;
    m_cond.broadcast();
}

bool syncWaiter::waitUntil(const timespec* deadline)
{
    stackLock guard(m_lock);
    // A return from the condition variable without the flag set only goes round again.
    while (!m_woken)
    {
        if (deadline == nullptr)
        {
            m_cond.wait(m_lock);
        }
        else if (!m_cond.waitUntil(m_lock, *deadline))
        {
            // Reads the flag once more, as a wake-up may have come just as the deadline passed.
            return m_woken;
        }
    }
    return true;
}
