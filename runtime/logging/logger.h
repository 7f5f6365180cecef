#pragma once

#include "runtime/threads/Tthread.h"
#include "runtime/sync/conditionVariable.h"
#include "runtime/logging/logger_element.h"
#include "runtime/logging/message.h"
#include "runtime/sync/mutex.h"

#include <deque>
#include <memory>
#include <vector>

namespace Zelk_logger
{

using element = logger_element<message>;

// The queue and the sinks behind the logger thread. Threading: any thread
// calls log; sinks are added and removed only while the thread is not running.
class logger
{
public:
    logger() = default;
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;
    // Drops what is still queued, closes every sink, then deletes them.
    ~logger();

    void log(const message& m) { queuePush(m); }

    // Opens the sink and takes it; a failing open passes on and drops it.
    void addElement(std::unique_ptr<element> sink);

    // Closes and deletes every sink of type Sink.
    template <class Sink> void removeElements()
    {
        for (auto it = m_elements.begin(); it != m_elements.end();)
        {
            if (dynamic_cast<Sink*>(it->get()) == nullptr)
            {
                ++it;
                continue;
            }
            (*it)->close();
            it = m_elements.erase(it);
        }
    }

    std::size_t elementCount() const { return m_elements.size(); }

    // The thread body: writes messages in queue order until a stop message.
    int operator()();

private:
    void queuePush(const message& m);
    message queuePop();
    bool dispatch(const message& m);

    std::vector<std::unique_ptr<element>> m_elements;
    std::deque<message> m_queue;
    Zelk_namespace::mutex m_queueLock;
    conditionVariable m_queueSignal;
};

} // namespace Zelk_logger

using loggerThread = Tthread<Zelk_logger::logger>;
