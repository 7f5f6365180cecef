#pragma once

#include "runtime/sync/quitFlag.h"

// Sleeps by waiting on an empty descriptor set; returns select()'s result.
int selectSleep(long seconds, long microseconds) noexcept;

// Sleeps `milliseconds`, ending at once when a quit is requested (also one
// requested before the call).
void sleepUnlessQuit(int milliseconds);

// Sleeps up to `seconds` whole seconds in one-second steps, returning early
// once the quit flag is set or the predicate answers true.
template <class Predicate> void safeSleep(int seconds, Predicate stop)
{
    for (int i = 0; i < seconds; ++i)
    {
        if (quitRequested())
        {
            return;
        }
        selectSleep(1, 0);
        if (stop())
        {
            return;
        }
    }
}

inline void safeSleep(int seconds)
{
    safeSleep(seconds, [] { return false; });
}
