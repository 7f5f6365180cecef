/*
 * Keeps non-owning pointers in insertion order and waits on them all at once, so every object must
 * outlive its entry. The position decides the number a wait reports.
 */
#include "control/loop/controlArray.h"

#include "runtime/logging/processLogger.h"
#include "runtime/sync/waitFor.h"

void controlArray::append(Win32SyncObject& object)
{
    m_entries.push_back(&object);
}

void controlArray::placeAdminEvent(Win32SyncObject& object)
{
    if (m_adminIndex == noAdminEntry)
    {
        m_adminIndex = m_entries.size();
        m_entries.push_back(&object);
    }
    else if (m_adminIndex < m_entries.size())
    {
        // Overwriting in place keeps the size and later positions: index 5 still answers as result
        // 6.
        m_entries[m_adminIndex] = &object;
    }
    else
    {
        processLog(makeErrorMessage(
            "[MAIN] Admin server restart error. Event index is creater than the control array"));
    }
}

void controlArray::parkAdminEntry()
{
    placeAdminEvent(m_neverSet);
}

void controlArray::clear()
{
    m_entries.clear();
    m_adminIndex = noAdminEntry;
}

int controlArray::wait(int milliseconds) const
{
    return waitForMultipleObjects(static_cast<int>(m_entries.size()), m_entries.data(), false, milliseconds);
}
