/*
 * Tracks which broadcasters are stalled and tells a stalled one whether it may empty its ring.
 * m_stalled equals the number of true flags in m_broadcasters, so both change together under
 * m_lock. stallWait runs the cycle of marking, sleeping, asking and clearing, then takes the mark
 * away. A broadcaster must be registered before it is marked, and marked before clearWhileWaiting
 * is asked; otherwise they throw std::logic_error.
 */
#include "broadcast/broadcaster/broadcastStallManager.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"

#include <stdexcept>
#include <thread>

void broadcastStallManager::registerBroadcaster(baseBroadcaster* b)
{
    stackLock guard(m_lock);
    // A duplicate leaves the existing entry and its stalled flag as they were.
    if (!m_broadcasters.emplace(b, false).second)
    {
        throw std::logic_error("registerBroadcaster broadcaster already registered");
    }
}

void broadcastStallManager::unregisterBroadcaster(baseBroadcaster* b)
{
    stackLock guard(m_lock);
    const auto found = m_broadcasters.find(b);
    if (found == m_broadcasters.end())
    {
        throw std::logic_error("unregisterBroadcaster broadcaster not registered");
    }
    // One that leaves while stalled takes its count along. With two registered and one stalled, a
    // leftover 1 against a size of 1 would look as if the remaining one had stalled.
    if (found->second)
    {
        --m_stalled;
    }
    m_broadcasters.erase(found);
}

void broadcastStallManager::setStall(baseBroadcaster* b, bool stalled)
{
    stackLock guard(m_lock);
    const auto found = m_broadcasters.find(b);
    if (found == m_broadcasters.end())
    {
        throw std::logic_error("setStall broadcaster not registered");
    }
    // Only a change moves the count, so repeating a mark does not count it twice.
    if (found->second != stalled)
    {
        found->second = stalled;
        m_stalled += stalled ? 1 : -1;
    }
}

bool broadcastStallManager::clearWhileWaiting(baseBroadcaster* b)
{
    stackLock guard(m_lock);
    const auto found = m_broadcasters.find(b);
    if (found == m_broadcasters.end())
    {
        throw std::logic_error("clearWhileWaiting broadcaster not registered");
    }
    if (!found->second)
    {
        throw std::logic_error("clearWhileWaiting broadcaster is not marked as stalled");
    }
    // With three registered and two stalled, 2 < 3 lets the data go; with all three stalled, 3 < 3
    // keeps it. A lone stalled broadcaster therefore keeps its data unless the content is timed.
    return m_timedContent || m_stalled < static_cast<int>(m_broadcasters.size());
}

void broadcastStallManager::setTimedContent(bool timed)
{
    stackLock guard(m_lock);
    if (timed != m_timedContent)
    {
        processLog(makeInfoMessage(std::string("[BROADCASTSTALLMANAGER] Timed content set to ") +
                                   (timed ? "TRUE" : "FALSE")));
    }
    m_timedContent = timed;
}

int broadcastStallManager::registeredCount()
{
    stackLock guard(m_lock);
    return static_cast<int>(m_broadcasters.size());
}

int broadcastStallManager::stalledCount()
{
    stackLock guard(m_lock);
    return m_stalled;
}

void broadcastStallManager::sleepTick() const
{
    std::this_thread::sleep_for(m_tick);
}

void broadcastStallManager::stallWait(baseBroadcaster* b, int seconds, circularBuffer& ring) noexcept
{
    try
    {
        setStall(b, true);
        for (int i = 0; i < seconds && !quitRequested(); ++i)
        {
            sleepTick();
            // Asked afresh after each tick, since others may stall or recover during the sleep.
            if (clearWhileWaiting(b))
            {
                ring.clear();
            }
        }
        setStall(b, false);
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(std::string("[BROADCASTSTALLMANAGER] stallWait ") + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("[BROADCASTSTALLMANAGER] stallWait Unknown exception"));
    }
}

void broadcastStallManager::waitForBufferFill(baseBroadcaster*, int seconds, circularBuffer& ring) noexcept
{
    try
    {
        for (int i = 0; i < seconds && !quitRequested(); ++i)
        {
            // The sleep comes before the test, so even a full ring costs one tick.
            sleepTick();
            if (ring.dataSizeLocked() >= ring.capacity() / 2)
            {
                return;
            }
        }
    }
    catch (...)
    {
        // A lock failure only shortens the wait.
    }
}
