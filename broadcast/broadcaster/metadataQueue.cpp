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
    while (m_records.empty())
    {
        m_signal.wait(m_lock);
    }
    metadataRecord front = m_records.front();
    m_records.pop_front();
    return front;
}

bool metadataQueue::popWithin(int milliseconds, metadataRecord& out)
{
    stackLock guard(m_lock);
    const timespec deadline = conditionVariable::deadlineAfter(milliseconds);
    while (m_records.empty())
    {
        if (!m_signal.waitUntil(m_lock, deadline))
        {
            break;
        }
    }
    if (m_records.empty())
    {
        return false;
    }
    out = m_records.front();
    m_records.pop_front();
    return true;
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
    while (!m_records.empty() && m_records.front().number < dueBefore)
    {
        m_records.pop_front();
        ++dropped;
    }
    return dropped;
}
