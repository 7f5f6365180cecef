/*
 * Keeps one flag under a mutex and wakes sleepers through the condition variable and the attached
 * waiters. Waits loop on the flag and then consume it through takeSignal, so of several threads
 * woken by an auto-reset event one gets the signal and the others sleep on.
 */
#include "runtime/sync/event.h"

#include "runtime/sync/syncWaiter.h"

#include <algorithm>

event::event(bool manualReset) : m_manualReset(manualReset) {}

void event::set()
{
    stackLock guard(m_lock);
    m_signalled = true;
    m_cond.broadcast();
    // Lock order: the event, then its waiters.
    for (syncWaiter* waiter : m_waiters)
    {
        waiter->wake();
    }
}

bool event::attachWaiter(syncWaiter& waiter)
{
    stackLock guard(m_lock);
    // A signal already set is not reported here, so the waiter must still look at the event
    // itself.
    m_waiters.push_back(&waiter);
    return true;
}

void event::detachWaiter(syncWaiter& waiter)
{
    stackLock guard(m_lock);
    // set wakes waiters under this same lock, so once this returns the event no longer touches the
    // waiter.
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), &waiter), m_waiters.end());
}

void event::reset()
{
    stackLock guard(m_lock);
    m_signalled = false;
}

bool event::takeSignal()
{
    if (!m_signalled)
    {
        return false;
    }
    if (!m_manualReset)
    {
        m_signalled = false;
    }
    return true;
}

void event::blockingWait()
{
    stackLock guard(m_lock);
    while (!m_signalled)
    {
        m_cond.wait(m_lock);
    }
    takeSignal();
}

bool event::timedWait(int milliseconds)
{
    if (milliseconds == -1)
    {
        // blockingWait takes the non-recursive lock itself, so this must come before the guard.
        blockingWait();
        return true;
    }
    stackLock guard(m_lock);
    if (milliseconds == 0)
    {
        return takeSignal();
    }
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    while (!m_signalled)
    {
        if (!m_cond.waitUntil(m_lock, deadline))
        {
            return false;
        }
    }
    return takeSignal();
}
