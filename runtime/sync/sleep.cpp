/*
 * Sleeps in two ways: a plain select() time-out, and a wait on a condition variable that a quit
 * request cuts short.
 */
#include "runtime/sync/sleep.h"

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"

#include <mutex>

#include <sys/select.h>

int selectSleep(long seconds, long microseconds) noexcept
{
    timeval tv{};
    // Whole seconds are carried over to keep tv_usec below one million: 0 s and 2500000 us become
    // 2 s and 500000 us.
    tv.tv_sec = seconds + microseconds / 1000000;
    tv.tv_usec = microseconds % 1000000;
    return select(0, nullptr, nullptr, nullptr, &tv);
}

void sleepUnlessQuit(int milliseconds)
{
    if (milliseconds <= 0)
    {
        return;
    }
    Zelk_namespace::mutex lock;
    conditionVariable woken;
    const quitWatch watch(lock, woken);
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    // Declared after the watch so that it unlocks first, since the watch must be destroyed without
    // the mutex held.
    std::unique_lock<Zelk_namespace::mutex> guard(lock);
    while (!quitRequested() && woken.waitUntil(lock, deadline))
    {
    }
}
