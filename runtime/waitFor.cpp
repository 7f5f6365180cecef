/*
 * Waits on one object or several and reports the outcome as a number, turning exceptions into -1.
 * The wait for several objects polls each without blocking and sleeps between passes.
 */
#include "runtime/waitFor.h"

#include "runtime/sleep.h"

#include <cstddef>
#include <vector>

int waitFor(Win32SyncObject& object, int milliseconds) noexcept
{
    try
    {
        return object.tryWait(milliseconds) ? 1 : 0;
    }
    catch (...)
    {
        return -1;
    }
}

int waitForMultipleObjects(int count, Win32SyncObject* const* objects, bool waitAll,
                           int milliseconds) noexcept
{
    try
    {
        // Zero and negative limits other than -1 (no limit) return before any object is tried.
        if (milliseconds <= 0 && milliseconds != -1)
        {
            return 0;
        }
        std::vector<bool> seen(static_cast<std::size_t>(count), false);
        int seenCount = 0;
        // The limit is used as a number of passes.
        for (int pass = 0; milliseconds == -1 || pass < milliseconds; ++pass)
        {
            for (int i = 0; i < count; ++i)
            {
                // An object once obtained is not tried again, so with waitAll the objects may
                // become ready in different passes.
                if (seen[static_cast<std::size_t>(i)] || !objects[i]->tryWait(0))
                {
                    continue;
                }
                if (!waitAll)
                {
                    // Counted from 1, because 0 means that the time ran out.
                    return i + 1;
                }
                seen[static_cast<std::size_t>(i)] = true;
                if (++seenCount == count)
                {
                    return 1;
                }
            }
            selectSleep(0, 1000);
        }
        return 0;
    }
    catch (...)
    {
        return -1;
    }
}
