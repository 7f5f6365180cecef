#pragma once

#include "runtime/sync/Win32SyncObject.h"
#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"

#include <vector>

// A manual-reset event stays signalled until reset; an auto-reset event is
// cleared by the one wait or poll that observes it. Threading: any thread.
class event : public Win32SyncObject
{
public:
    explicit event(bool manualReset);
    ~event() override = default;

    void set();
    void reset();
    void blockingWait();
    // -1 waits without limit, 0 polls; otherwise gives up after `milliseconds`
    // measured once from the call, however often the waiter is woken.
    bool timedWait(int milliseconds);

    void wait() override { blockingWait(); }
    bool tryWait(int milliseconds) override { return timedWait(milliseconds); }
    // Each set wakes the attached waiters.
    bool attachWaiter(syncWaiter& waiter) override;
    void detachWaiter(syncWaiter& waiter) override;

private:
    bool takeSignal(); // caller holds m_lock

    const bool m_manualReset;
    bool m_signalled = false;
    // Declared in this order so that the condition variable goes first.
    Zelk_namespace::mutex m_lock;
    conditionVariable m_cond;
    std::vector<syncWaiter*> m_waiters;
};
