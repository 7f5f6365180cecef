#pragma once

#include "runtime/sync/mutex.h"
#include "sources/interfaces/processWidePointer.h"

#include <memory>
#include <string>

// The source relay: relay requests (a URL and a priority, added and removed
// by calendar relay events) wait in a list ordered by priority, and one relay
// thread always relays the first: it opens the stream over HTTP, pumps it
// through the protocol object the reply chose into the relay live ring, and
// retries every failure after a second for as long as the request stays
// first. While a stream flows the relay is active and ranks below capture and
// the DJ and above the playlist. The decoder thread's ready flag lets a relay
// become active only while the decoder is outside its relay step.
// Threading: every operation is called from threads other than the relay
// thread: create, destroy, addRelay, removeRelay by the main thread, the
// ready flag and status by the decoder thread, isActive by any.
class sourceRelay
{
public:
    sourceRelay();
    sourceRelay(const sourceRelay&) = delete;
    sourceRelay& operator=(const sourceRelay&) = delete;
    // Destroys a relay thread that is still running.
    ~sourceRelay();

    // Starts a relay thread with an empty list.
    void create();
    // Stops and joins the relay thread.
    void destroy();
    bool isCreated() const;

    // Lists a request, behind those of equal or higher priority. Throws
    // std::runtime_error "Url is empty" (and for URLs the relay refuses).
    void addRelay(const std::string& url, int priority);
    // Removes the first equal request; a request not listed is only logged.
    void removeRelay(const std::string& url, int priority);

    bool isActive();
    // The stream's type name, bitrate and URL of the current or last
    // connection; answers whether it is active now.
    bool status(std::string& type, int& bitrate, std::string& url);
    // Ends the stream now flowing, as a stalled one ends; the request stays.
    void dropStream();
    void setReady();
    void clearReady();

    class impl;

private:
    impl& running() const;

    // Guards m_impl against destroy while other threads ask the relay.
    mutable Zelk_namespace::mutex m_implLock;
    std::unique_ptr<impl> m_impl;
};

extern processWide<sourceRelay> theSourceRelay;
