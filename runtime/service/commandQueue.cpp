/*
 * Codes join at the back and leave from the front under one lock that also covers the event, so
 * signal and queue contents change together.
 */
#include "runtime/service/commandQueue.h"

#include <atomic>

void commandQueue::push(const mainMsg& code)
{
    stackLock guard(m_lock);
    m_event.set();
    m_codes.push_back(code);
}

mainMsg commandQueue::pop()
{
    stackLock guard(m_lock);
    mainMsg code = 0;
    if (!m_codes.empty())
    {
        code = m_codes.front();
        m_codes.pop_front();
    }
    // This also clears the event when an append threw after setting it.
    if (m_codes.empty())
    {
        m_event.reset();
    }
    return code;
}

namespace
{

std::atomic<commandQueue*> processQueue{nullptr};

} // namespace

commandQueue* currentCommandQueue()
{
    return processQueue.load();
}

void setCurrentCommandQueue(commandQueue* queue)
{
    processQueue.store(queue);
}
