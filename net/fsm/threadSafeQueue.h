#pragma once

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/buffers/refPtr.h"

#include <deque>
#include <queue>

// A first-in first-out queue of shared objects; a push signals the condition
// variable. Threading: any thread; each operation holds the queue's mutex.
template <class T> class threadSafeQueue
{
public:
    void push(const refPtr<T>& item)
    {
        stackLock guard(m_lock);
        m_items.push(item);
        m_cond.signal();
    }

    // The queue must not be empty.
    refPtr<T> front()
    {
        stackLock guard(m_lock);
        return m_items.front();
    }

    // Leaves item as it was when the queue is empty.
    void tryFront(refPtr<T>& item, bool& found)
    {
        stackLock guard(m_lock);
        found = !m_items.empty();
        if (found)
        {
            item = m_items.front();
        }
    }

    void pop()
    {
        stackLock guard(m_lock);
        if (!m_items.empty())
        {
            m_items.pop();
        }
    }

    bool empty()
    {
        stackLock guard(m_lock);
        return m_items.empty();
    }

private:
    std::queue<refPtr<T>, std::deque<refPtr<T>>> m_items;
    Zelk_namespace::mutex m_lock;
    conditionVariable m_cond;
};
