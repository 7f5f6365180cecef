#pragma once

#include "runtime/sync/Win32SyncObject.h"

// 1 when the object's tryWait answered true, 0 when false, -1 when it threw.
int waitFor(Win32SyncObject& object, int milliseconds) noexcept;

// Looks at the objects in array order for at most `milliseconds` (-1:
// without end): between looks it sleeps until one of them is set when every
// object can wake it (events), else for a millisecond. Without waitAll it answers 1 + the
// index of the first signalled object; with waitAll 1 once every object has
// been seen; 0 on time-out (at once for 0 or less); -1 when a poll threw.
// Polling consumes auto-reset events and acquires mutexes.
int waitForMultipleObjects(int count, Win32SyncObject* const* objects, bool waitAll,
                           int milliseconds) noexcept;
