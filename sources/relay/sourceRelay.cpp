/*
 * Runs one relay thread that connects to the request at the front of a priority list and pumps its
 * stream. The public methods take m_implLock and pass the call on to the impl, which guards its
 * list and reported state with a lock of its own. In the thread, operator() picks the request,
 * relay() opens it, becomeActive() waits for the ready flag and pump() moves the data. A pass ends
 * by an exception, whose text afterPass() logs before it sleeps. shouldAbandon() is asked along
 * the way, so that a stop or a changed front request ends the pass.
 */
#include "sources/relay/sourceRelay.h"

#include "net/sockets/socketOps.h"
#include "net/sockets/socketWait.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"
#include "sources/relay/relayOpening.h"
#include "sources/relay/serverText.h"
#include "sources/relay/sourceRelayImpl.h"

#include <chrono>
#include <exception>
#include <stdexcept>

processWide<sourceRelay> theSourceRelay("the source relay");

namespace
{
constexpr int pumpWaitSeconds = 15;

void info(const std::string& text)
{
    processLog(makeInfoMessage("[SOURCERELAY] " + text));
}

// Taken from the steady clock, so setting the system time does not disturb the retry bookkeeping.
std::int64_t steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

sourceRelay::sourceRelay() = default;

sourceRelay::~sourceRelay()
{
    destroy();
}

bool sourceRelay::isCreated() const
{
    stackLock guard(m_implLock);
    return m_impl != nullptr;
}

void sourceRelay::create()
{
    stackLock guard(m_implLock);
    if (m_impl)
    {
        throw std::logic_error("sourceRelay::create - a relay thread is running");
    }
    // Stored after start() has returned: if that throws, m_impl stays null and create can be
    // called again.
    auto fresh = std::make_unique<impl>();
    fresh->setThreadName("relay");
    fresh->start();
    m_impl = std::move(fresh);
}

void sourceRelay::destroy()
{
    impl* running = nullptr;
    {
        stackLock guard(m_implLock);
        running = m_impl.get();
    }
    if (running == nullptr)
    {
        return;
    }
    // Joined without the lock: the other threads keep asking meanwhile.
    running->requestStop();
    running->join();
    // Declared outside the block, so the impl is deleted after the lock is released. Moving it out
    // under the lock waits for a query that is still inside the impl; later queries find null.
    std::unique_ptr<impl> ended;
    {
        stackLock guard(m_implLock);
        ended = std::move(m_impl);
    }
}

// The list operations run on the main thread, as create and destroy do.
sourceRelay::impl& sourceRelay::running() const
{
    stackLock guard(m_implLock);
    if (!m_impl)
    {
        throw std::logic_error("the source relay has no thread");
    }
    // The reference is used after the lock is gone. That holds because destroy, which takes the
    // impl away, runs on the same thread as the callers of this method.
    return *m_impl;
}

void sourceRelay::addRelay(const std::string& url, int priority)
{
    running().add(checkedRelayEntry(url, priority));
}

void sourceRelay::removeRelay(const std::string& url, int priority)
{
    const relayEntry entry(url, priority);
    if (!running().remove(entry))
    {
        processLog(makeWarningMessage("[SOURCERELAY] Could not disable relay event " + entry.displayText()));
    }
}

bool sourceRelay::isActive()
{
    stackLock guard(m_implLock);
    return m_impl && m_impl->isActive();
}

bool sourceRelay::status(std::string& type, int& bitrate, std::string& url)
{
    stackLock guard(m_implLock);
    if (!m_impl)
    {
        // The outputs are cleared so that the caller does not go on showing values from an earlier
        // relay.
        type.clear();
        bitrate = 0;
        url.clear();
        return false;
    }
    return m_impl->status(type, bitrate, url);
}

void sourceRelay::dropStream()
{
    stackLock guard(m_implLock);
    if (m_impl)
    {
        m_impl->dropStream();
    }
}

void sourceRelay::setReady()
{
    stackLock guard(m_implLock);
    if (m_impl)
    {
        m_impl->setReady(true);
    }
}

void sourceRelay::clearReady()
{
    stackLock guard(m_implLock);
    if (m_impl)
    {
        m_impl->setReady(false);
    }
}

sourceRelay::impl::~impl() = default;

void sourceRelay::impl::add(const relayEntry& entry)
{
    stackLock guard(m_lock);
    auto at = m_relays.begin();
    // Passing over equal priorities keeps them in order of arrival: adding 3 to 5, 3, 1 gives 5,
    // 3, 3, 1. A new highest priority lands at the front, which makes shouldAbandon() true for the
    // request being relayed.
    while (at != m_relays.end() && at->priority >= entry.priority)
    {
        ++at;
    }
    m_relays.insert(at, entry);
}

bool sourceRelay::impl::remove(const relayEntry& entry)
{
    stackLock guard(m_lock);
    for (auto at = m_relays.begin(); at != m_relays.end(); ++at)
    {
        if (*at == entry)
        {
            // One entry goes per call, so a request listed twice stays listed until it is removed
            // twice.
            m_relays.erase(at);
            return true;
        }
    }
    return false;
}

bool sourceRelay::impl::isActive()
{
    stackLock guard(m_lock);
    return m_active;
}

bool sourceRelay::impl::status(std::string& type, int& bitrate, std::string& url)
{
    stackLock guard(m_lock);
    // Type, bitrate and URL are left in place by clearActive(), so after a stream has ended they
    // still describe it while the answer is false.
    type = m_type;
    bitrate = m_bitrate;
    url = m_current.url;
    return m_active;
}

void sourceRelay::impl::setReady(bool ready)
{
    stackLock guard(m_readyLock);
    m_ready = ready;
}

bool sourceRelay::impl::firstRelay(relayEntry& entry)
{
    stackLock guard(m_lock);
    if (m_relays.empty())
    {
        return false;
    }
    entry = m_relays.front();
    return true;
}

bool sourceRelay::impl::stopRequested() const
{
    return quitRequested() || m_stop;
}

bool sourceRelay::impl::shouldAbandon(const relayEntry& entry)
{
    if (stopRequested())
    {
        return true;
    }
    stackLock guard(m_lock);
    // Compares by value with the front of the list, so removing the current request or placing a
    // higher one before it both count as abandoning.
    return m_relays.empty() || m_relays.front() != entry;
}

void sourceRelay::impl::setRelayActive(const relayEntry& entry, const std::string& type, int bitrate)
{
    stackLock guard(m_lock);
    if (m_active)
    {
        throw std::logic_error("setRelayActive Internal error, relay active");
    }
    m_active = true;
    m_current = entry;
    m_type = type;
    m_bitrate = bitrate;
}

void sourceRelay::impl::clearActive()
{
    stackLock guard(m_lock);
    m_active = false;
}

void sourceRelay::impl::pause()
{
    safeSleep(1, [this] { return stopRequested(); });
}

int sourceRelay::impl::operator()()
{
    info("Thread starting");
    int socket = -1;
    for (;;)
    {
        if (stopRequested())
        {
            socketOps::closeSocket(socket);
            info("Thread exiting");
            return 0;
        }
        relayEntry entry;
        while (!firstRelay(entry))
        {
            pause();
            if (stopRequested())
            {
                return 0;
            }
        }
        // The run of failures belongs to one request. When another comes to the front the run is
        // reset, so that its first failure is logged and not taken for a repeat.
        if (entry != m_retriedEntry)
        {
            m_retries.succeeded();
            m_retriedEntry = entry;
        }
        std::string error;
        try
        {
            // The socket is passed by reference, so that one opened before an exception is still
            // closed below.
            relay(entry, socket);
        }
        catch (const std::exception& e)
        {
            error = e.what();
            // A send or receive error knows no peer: name the relay it ended.
            if (error.rfind("Socket error ", 0) == 0)
            {
                error += " (relay of " + entry.displayText() + ")";
            }
        }
        catch (...)
        {
            error = "Unknown exception";
        }
        // Reached after a failure of any kind. If the relay were left active, the next
        // setRelayActive() would throw its internal error.
        clearActive();
        m_protocol.reset();
        socketOps::closeSocket(socket);
        afterPass(entry, error);
    }
}

void sourceRelay::impl::afterPass(const relayEntry& entry, const std::string& error)
{
    if (shouldAbandon(entry))
    {
        // Stopped or replaced, not failed: the next request starts afresh.
        m_lines.error(error);
        m_retries.succeeded();
        pause();
        return;
    }
    const std::int64_t now = steadySeconds();
    // Asked before failed() below counts this failure; afterwards the first one could not be told
    // from a repeat.
    const bool firstFailure = !m_retries.failing();
    const std::string lasting = lastingErrorText(error);
    // The stripped text is compared but the full one is logged. Two replies that differ just in
    // their Date: line therefore give one log entry, while a change from 404 to 503 gives a
    // second.
    if (!error.empty() && (firstFailure || lasting != m_loggedError))
    {
        m_lines.error(error);
        m_loggedError = lasting;
    }
    if (m_retries.failed(now))
    {
        m_lines.log(makeWarningMessage("[SOURCERELAY] Relay of " + entry.displayText() +
                                       " failed; retrying every second, logging only a changed error"),
                    "[SOURCERELAY] Relay failed; retrying every second");
    }
    // The sleep is cut short when the request is abandoned, so a new front request need not wait
    // out the pause of the old one.
    safeSleep(static_cast<int>(m_retries.pauseSeconds()), [this, entry] { return shouldAbandon(entry); });
}

void sourceRelay::impl::relay(const relayEntry& entry, int& socket)
{
    relayOpening opening(socket, entry, [this, entry] { return shouldAbandon(entry); }, m_lines);
    // Set before open(), so that it already applies to the first lines of a repeated try.
    opening.setQuiet(m_retries.failing());
    openedRelayStream opened = opening.open();
    m_protocol = std::move(opened.protocol);
    becomeActive(entry, opened.type, opened.bitrate);
    // Clears a drop request left over from before this stream; otherwise pump() would end the new
    // stream in its first round.
    m_dropStream = false;
    // Read before succeeded() ends the run that it counts.
    const int failures = m_retries.failures();
    if (m_retries.succeeded())
    {
        m_lines.log(makeInfoMessage("[SOURCERELAY] Relaying " + entry.displayText() + " again after " +
                                    std::to_string(failures) + " failed tries"),
                    "[SOURCERELAY] Relaying again after failed tries");
    }
    pump(entry, socket);
}

void sourceRelay::impl::becomeActive(const relayEntry& entry, const std::string& type, int bitrate)
{
    while (!shouldAbandon(entry))
    {
        {
            // The flag is tested and the relay made active under the same lock that setReady()
            // takes. Once clearReady() has returned, no relay can become active until the flag is
            // set again. The lock is released before pausing, so the decoder thread is not held
            // up.
            stackLock guard(m_readyLock);
            if (m_ready)
            {
                setRelayActive(entry, type, bitrate);
                return;
            }
        }
        pause();
    }
    throw std::runtime_error("Connection aborted for " + entry.displayText());
}

void sourceRelay::impl::pump(const relayEntry& entry, int socket)
{
    for (;;)
    {
        if (shouldAbandon(entry))
        {
            throw std::runtime_error("Connection aborted for " + entry.displayText());
        }
        // Reads and clears the flag in one step, so one request ends one stream.
        if (m_dropStream.exchange(false))
        {
            throw std::runtime_error("Stream of " + entry.displayText() + " delivered less than real time");
        }
        const relayResult result = m_protocol->timeSlice(socket);
        if (result.error)
        {
            throw std::runtime_error(result.message);
        }
        // The protocol object says which direction it is waiting for; when it names neither, the
        // loop goes straight on. A silent socket can hold back the checks at the top of the loop,
        // and so a stop, for up to pumpWaitSeconds.
        if (result.read || result.write)
        {
            const std::vector<int> one{socket};
            const timespec limit{pumpWaitSeconds, 0};
            if (waitForSockets(result.read ? one : std::vector<int>{}, result.write ? one : std::vector<int>{},
                               &limit) == 0)
            {
                throw std::runtime_error("Timeout while waiting for data");
            }
        }
    }
}
