#pragma once

#include "runtime/threads/Tthread.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/retryBackoff.h"
#include "sources/relay/microRelay.h"
#include "sources/relay/relayEntry.h"
#include "sources/relay/relayLines.h"
#include "sources/relay/sourceRelay.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

// The relay thread with its request list and the state of its connection.
class sourceRelay::impl : public Tthread<vthread_stub>
{
public:
    impl() = default;
    ~impl() override;

    int operator()() override;

    void add(const relayEntry& entry);
    bool remove(const relayEntry& entry);
    bool isActive();
    bool status(std::string& type, int& bitrate, std::string& url);
    void setReady(bool ready);
    void requestStop() { m_stop = true; }
    void dropStream() { m_dropStream = true; }

private:
    bool firstRelay(relayEntry& entry);
    bool stopRequested() const;
    bool shouldAbandon(const relayEntry& entry);
    void setRelayActive(const relayEntry& entry, const std::string& type, int bitrate);
    void clearActive();
    // One pass: open, wait for the decoder, pump until something fails.
    void relay(const relayEntry& entry, int& socket);
    // After a pass (which only ends on a failure): logs its error at the
    // first failure since the request last streamed, or when the error
    // changed, and sleeps a second before the next try.
    void afterPass(const relayEntry& entry, const std::string& error);
    void becomeActive(const relayEntry& entry, const std::string& type, int bitrate);
    void pump(const relayEntry& entry, int socket);
    // Sleeps a second, or less once stopping.
    void pause();

    // The lines the upstream causes; outlives every reader (declared before it).
    relayLines m_lines;
    Zelk_namespace::mutex m_lock;
    std::list<relayEntry> m_relays;
    std::unique_ptr<microRelay> m_protocol;
    Zelk_namespace::mutex m_readyLock;
    // Up from the start: the decoder thread is outside its relay step until
    // it first enters it, which may be a whole playlist track later.
    bool m_ready = true;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropStream{false};
    relayEntry m_current;
    bool m_active = false;
    std::string m_type;
    int m_bitrate = 0;
    // The relay thread's own: the run of failing passes of one request, the
    // request it counts for and the error last logged (without the headers
    // that change at every reply). The pause stays a second: an upstream
    // that comes back is joined at once, not a minute later.
    retryBackoff m_retries{1};
    relayEntry m_retriedEntry;
    std::string m_loggedError;
};
