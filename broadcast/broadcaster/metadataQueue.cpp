/*
 * Holds metadata records for one consumer and signals it when one is added. Operations on the
 * deque run under m_lock. takeDue, nextDue and dropDueBefore look at the front alone, so they rely
 * on records being queued in due order.
 */
#include "broadcast/broadcaster/metadataQueue.h"

void metadataQueue::push(const metadataRecord& record)
{
    stackLock guard(m_lock);
    m_records.push_back(record);
    m_signal.signal();
}

metadataRecord metadataQueue::pop()
{
    stackLock guard(m_lock);
    // Tested again after each wake-up, since a condition variable may wake without a record.
    while (m_records.empty())
    {
        m_signal.wait(m_lock);
    }
    metadataRecord front = m_records.front();
    m_records.pop_front();
    return front;
}

void metadataQueue::pushLatest(const metadataRecord& record)
{
    stackLock guard(m_lock);
    // Only the newest record is compared: pushing 101 onto 100, 101 replaces the last and the
    // length stays two.
    if (!m_records.empty() && m_records.back().number == record.number)
    {
        m_records.back() = record;
    }
    else
    {
        m_records.push_back(record);
    }
    m_signal.signal();
}

bool metadataQueue::takeDue(std::int64_t nowMilliseconds, metadataRecord& out)
{
    stackLock guard(m_lock);
    bool taken = false;
    // With records due at 1000, 2000 and 3000, a call at 2500 returns the second, discards the
    // first and leaves the third.
    while (!m_records.empty() && dueMilliseconds(m_records.front()) <= nowMilliseconds)
    {
        out = m_records.front();
        m_records.pop_front();
        taken = true;
    }
    return taken;
}

std::int64_t metadataQueue::nextDue()
{
    stackLock guard(m_lock);
    return m_records.empty() ? -1 : dueMilliseconds(m_records.front());
}

bool metadataQueue::waitNotEmpty(int milliseconds)
{
    stackLock guard(m_lock);
    // Fixed once before the loop, so early wake-ups do not lengthen the wait.
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    while (m_records.empty())
    {
        if (!m_signal.waitUntil(m_lock, deadline))
        {
            break;
        }
    }
    return !m_records.empty();
}

std::int64_t metadataQueue::dueMilliseconds(const metadataRecord& record)
{
    // Zero means no exact moment was given. The second is widened first, as epoch milliseconds do
    // not fit in 32 bits.
    return record.dueMilliseconds != 0 ? record.dueMilliseconds : std::int64_t{record.number} * 1000;
}

bool metadataQueue::empty()
{
    stackLock guard(m_lock);
    return m_records.empty();
}

bool metadataQueue::peek(metadataRecord& out)
{
    stackLock guard(m_lock);
    if (m_records.empty())
    {
        return false;
    }
    out = m_records.front();
    return true;
}

void metadataQueue::dropFront()
{
    stackLock guard(m_lock);
    if (!m_records.empty())
    {
        m_records.pop_front();
    }
}

void metadataQueue::pushFront(const metadataRecord& record)
{
    stackLock guard(m_lock);
    m_records.push_front(record);
    m_signal.signal();
}

std::size_t metadataQueue::dropDueBefore(int dueBefore)
{
    stackLock guard(m_lock);
    std::size_t dropped = 0;
    // Compares whole due seconds, not the finer moment takeDue uses.
    while (!m_records.empty() && m_records.front().number < dueBefore)
    {
        m_records.pop_front();
        ++dropped;
    }
    return dropped;
}
