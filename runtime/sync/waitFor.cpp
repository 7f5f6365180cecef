/*
 * Waits for one or several objects by calling their tryWait, and turns exceptions into -1. For
 * several objects it first tries to attach one syncWaiter to all of them. If each accepts, it
 * sleeps between looks until one wakes the waiter; if one refuses, it looks about once a
 * millisecond instead. Both ways share the same look, which remembers the objects already seen
 * when all are wanted.
 */
#include "runtime/sync/waitFor.h"

#include "runtime/sync/sleep.h"
#include "runtime/sync/syncWaiter.h"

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

namespace
{
// Detaches the waiter from every object it was attached to.
class attachment
{
public:
    attachment(syncWaiter& waiter, int count, Win32SyncObject* const* objects) : m_waiter(waiter)
    {
        // Reserved up front so that push_back cannot throw after an object was attached: the
        // destructor does not run when the constructor throws, and that object would keep its
        // waiter.
        m_objects.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            if (!objects[i]->attachWaiter(waiter))
            {
                m_all = false;
                // One refusal is enough to fall back to polling; the objects attached so far are
                // still detached by the destructor.
                break;
            }
            m_objects.push_back(objects[i]);
        }
    }
    attachment(const attachment&) = delete;
    attachment& operator=(const attachment&) = delete;
    ~attachment()
    {
        for (Win32SyncObject* object : m_objects)
        {
            object->detachWaiter(m_waiter);
        }
    }
    // Whether every object wakes the waiter.
    bool all() const { return m_all; }

private:
    syncWaiter& m_waiter;
    std::vector<Win32SyncObject*> m_objects;
    bool m_all = true;
};
} // namespace

int waitForMultipleObjects(int count, Win32SyncObject* const* objects, bool waitAll,
                           int milliseconds) noexcept
{
    try
    {
        if (milliseconds <= 0 && milliseconds != -1)
        {
            return 0;
        }
        std::vector<bool> seen(static_cast<std::size_t>(count), false);
        int seenCount = 0;
        // One look at every object not yet seen: 1 + index, 1 for all seen,
        // or 0 to go on.
        auto look = [&]() -> int
        {
            for (int i = 0; i < count; ++i)
            {
                // An object already seen is skipped, because another tryWait could consume a
                // second signal or acquire a mutex twice. With a count of 0 nothing is ever found,
                // even with waitAll.
                if (seen[static_cast<std::size_t>(i)] || !objects[i]->tryWait(0))
                {
                    continue;
                }
                if (!waitAll)
                {
                    return i + 1;
                }
                seen[static_cast<std::size_t>(i)] = true;
                if (++seenCount == count)
                {
                    return 1;
                }
            }
            return 0;
        };
        syncWaiter waiter;
        // Declared after the waiter so that it is destroyed first and detaches while the waiter
        // still exists.
        const attachment attached(waiter, count, objects);
        if (attached.all())
        {
            // Every object wakes the waiter: sleep between looks until one
            // may have changed, within the same time-out.
            const timespec deadline = conditionVariable::deadlineAfter(milliseconds == -1 ? 0 : milliseconds);
            for (;;)
            {
                // Arming must come before the look: an object set after it was looked at then
                // leaves the flag set, and waitUntil returns at once. Arming after the look would
                // erase that wake-up and sleep on.
                waiter.arm();
                if (const int found = look())
                {
                    return found;
                }
                if (!waiter.waitUntil(milliseconds == -1 ? nullptr : &deadline))
                {
                    return 0;
                }
            }
        }
        // Time is counted in passes, not read from a clock: 50 gives up to 50 looks, each followed
        // by a sleep of 1 ms.
        for (int pass = 0; milliseconds == -1 || pass < milliseconds; ++pass)
        {
            if (const int found = look())
            {
                return found;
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
