#pragma once

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"

// The process-wide request that every worker loop end.
// Threading: any thread reads or writes it.
bool quitRequested() noexcept;
void setQuitRequested(bool value) noexcept;

// While it lives, a quit request wakes every waiter of the condition
// variable (under its mutex), so that a wait may sleep until its own
// condition changes and still end at once on a quit, instead of looking at
// the flag every few milliseconds.
// Lock order: the list of watches, then the watched mutex; so nobody may
// request a quit while holding a watched mutex, and a watch is made and
// destroyed without it.
class quitWatch
{
public:
    quitWatch(Zelk_namespace::mutex& lock, conditionVariable& cond);
    quitWatch(const quitWatch&) = delete;
    quitWatch& operator=(const quitWatch&) = delete;
    ~quitWatch();

    void wake();

private:
    Zelk_namespace::mutex& m_lock;
    conditionVariable& m_cond;
};
