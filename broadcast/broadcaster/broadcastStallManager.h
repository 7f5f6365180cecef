#pragma once
// Decides, second by second, whether a broadcaster that lost its server
// throws away what its encoder keeps producing: yes while the content is
// live (timed) or another broadcaster still flows, no when every one is
// stalled on playlist content, so that the playlist pauses instead of
// running on unheard.
// Threading: every operation from any thread, under the manager's lock;
// the waits sleep without it and touch a ring only after releasing it.

#include "runtime/buffers/circularBuffer.h"
#include "runtime/sync/mutex.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <chrono>
#include <map>

class baseBroadcaster;

class broadcastStallManager : public stallManagerInterface
{
public:
    // tick: the length of one "second" of the waits (shorter in tests).
    explicit broadcastStallManager(std::chrono::milliseconds tick = std::chrono::seconds(1)) : m_tick(tick) {}
    broadcastStallManager(const broadcastStallManager&) = delete;
    broadcastStallManager& operator=(const broadcastStallManager&) = delete;

    void registerBroadcaster(baseBroadcaster* b);
    void unregisterBroadcaster(baseBroadcaster* b);
    void setStall(baseBroadcaster* b, bool stalled);
    // Whether the stalled broadcaster may drop its buffered data now.
    bool clearWhileWaiting(baseBroadcaster* b);
    void setTimedContent(bool timed) override;
    int registeredCount();
    int stalledCount();

    // Marks the broadcaster stalled for up to `seconds` ticks, clearing its
    // ring after each tick while clearWhileWaiting allows; ends early on quit.
    void stallWait(baseBroadcaster* b, int seconds, circularBuffer& ring) noexcept;
    // Waits up to `seconds` ticks for the ring to be half full.
    void waitForBufferFill(baseBroadcaster* b, int seconds, circularBuffer& ring) noexcept;

    std::chrono::milliseconds tick() const { return m_tick; }

private:
    void sleepTick() const;

    const std::chrono::milliseconds m_tick;
    Zelk_namespace::mutex m_lock;
    std::map<baseBroadcaster*, bool> m_broadcasters;
    bool m_timedContent = false;
    int m_stalled = 0;
};
