/*
 * Carries messages from any thread to the sinks through one queue. log appends under m_queueLock,
 * and the thread running operator() pops one message at a time and has dispatch pass it to each
 * sink after the lock is released, so a slow sink does not block callers.
 */
#include "runtime/logging/logger.h"

#include <exception>

namespace Zelk_logger
{

logger::~logger()
{
    m_queue.clear();
    for (auto& sink : m_elements)
    {
        sink->close();
    }
    m_elements.clear();
}

void logger::addElement(std::unique_ptr<element> sink)
{
    sink->open();
    m_elements.push_back(std::move(sink));
}

void logger::queuePush(const message& m)
{
    stackLock guard(m_queueLock);
    m_queue.push_back(m);
    m_queueSignal.signal();
}

message logger::queuePop()
{
    stackLock guard(m_queueLock);
    // Checked again after each wake-up, since front and pop_front need a queue that is not empty.
    while (m_queue.empty())
    {
        m_queueSignal.wait(m_queueLock);
    }
    message front = m_queue.front();
    m_queue.pop_front();
    return front;
}

bool logger::dispatch(const message& m)
{
    // The stop message waits its turn, so messages queued before it have already been dispatched.
    if (m.typeCode() == 0)
    {
        return false;
    }
    const bool rotating = m.typeCode() == 1;
    for (auto& sink : m_elements)
    {
        uniString::utf8 failure;
        try
        {
            if (rotating)
            {
                sink->rotate();
            }
            else
            {
                sink->log(m);
            }
            continue;
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
        catch (...)
        {
            failure = "Zelk_logger::logger Unknown exception";
        }
        // Every sink hears about the failure, so that it shows wherever the
        // other lines still go.
        const message report = makeErrorMessage(failure);
        // logNoThrow keeps a failing report from causing another one. The failing sink is told as
        // well, and the outer loop then goes on to the next sink with m.
        for (auto& other : m_elements)
        {
            other->logNoThrow(report);
        }
    }
    return true;
}

int logger::operator()()
{
    try
    {
        while (dispatch(queuePop()))
        {
        }
        return 0;
    }
    catch (...)
    {
        return -1;
    }
}

} // namespace Zelk_logger
