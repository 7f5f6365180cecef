#pragma once
// The objects the main thread's control loop waits on, in the order the
// loop's results are numbered: stop, SIGWINCH, SIGHUP, SIGUSR1, SIGUSR2, the
// admin server's request event, the command queue. The admin entry keeps its
// place across restarts of the admin server. Threading: main thread only.

#include "runtime/sync/Win32SyncObject.h"
#include "runtime/sync/event.h"

#include <cstddef>
#include <vector>

class controlArray
{
public:
    // The admin entry's index while none is placed.
    static constexpr std::size_t noAdminEntry = 99999;

    controlArray() = default;
    controlArray(const controlArray&) = delete;
    controlArray& operator=(const controlArray&) = delete;

    void append(Win32SyncObject& object);
    // Appends the admin server's event the first time; afterwards replaces
    // the entry at its index. An index past the end is logged and nothing is
    // placed.
    void placeAdminEvent(Win32SyncObject& object);
    // While no admin server runs its entry holds an event that is never set,
    // so that the array never refers to a deleted server and the entries
    // after it keep their numbers.
    void parkAdminEntry();
    // Forgets the admin entry's index (the shutdown of the admin server).
    void forgetAdminEntry() { m_adminIndex = noAdminEntry; }
    void clear();

    std::size_t size() const { return m_entries.size(); }
    std::size_t adminIndex() const { return m_adminIndex; }
    Win32SyncObject* at(std::size_t index) const { return m_entries.at(index); }

    // 1 + the index of the first signalled entry, 0 on time-out, -1 when a
    // poll throws.
    int wait(int milliseconds) const;

private:
    std::vector<Win32SyncObject*> m_entries;
    std::size_t m_adminIndex = noAdminEntry;
    event m_neverSet{true};
};
