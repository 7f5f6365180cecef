/*
 * Runs the HTTP listeners on one thread, which slices them under the work mutex and then waits for
 * the descriptors and times they asked for. Other threads change the listener list through
 * handOff, which ends that wait with a pipe byte and uses a second mutex to get its turn. The
 * destructor signals a stop and joins the thread, which first gives the listeners a limited grace
 * time in shutdown.
 */
#include "net/http/httpServer_Runner.h"

#include "net/sockets/socketWait.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace
{

const char wakeByte = 0x13;
const char* const listenerRefText = "refPtr<refCountedTimeSlicer<httpServer_SocketListener, trigger> >";

void openPipe(fileDescriptor& readEnd, fileDescriptor& writeEnd, const char* what)
{
    int ends[2];
    // Non-blocking, so a full pipe does not stall a writer and the read in handOff cannot hang.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        throw std::runtime_error(std::string("httpServer_Runner error creating '") + what + "' pipe");
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
}

void writeWakeByte(const fileDescriptor& pipeEnd)
{
    // The result does not matter: if the pipe is full it is already readable, and the wait ends
    // anyway.
    const ssize_t written = ::write(pipeEnd.get(), &wakeByte, 1);
    static_cast<void>(written);
}

std::string listenerText(const socketOps::endpoint& where)
{
    return " Listener for " + where.address + ":" + std::to_string(where.port);
}

} // namespace

httpServer_Runner::httpServer_Runner(const httpServer_RunnerSettings& settings) : m_settings(settings)
{
    // Both pipes must exist before start(), because the new thread's first pass already waits on
    // them.
    openPipe(m_doneRead, m_doneWrite, "done");
    openPipe(m_unlockRead, m_unlockWrite, "unlock");
    start();
    // A derived constructor must not run while the new thread still looks
    // its body up.
    m_threadStarted.blockingWait();
}

httpServer_Runner::~httpServer_Runner()
{
    // This byte is not read back, so the done pipe stays readable and later waits return at once.
    // That lets it precede the flag: a thread waking in between finds m_stop false, makes another
    // pass and looks again.
    writeWakeByte(m_doneWrite);
    {
        stackLock guard(m_stopLock);
        m_stop = true;
    }
    // The thread uses this object's members until it ends, so they must outlive it; the join can
    // last as long as the grace time.
    join();
}

httpServer_Runner::listenerRef httpServer_Runner::createListener(const socketOps::endpoint& where,
                                                                 const endpointList& whiteList,
                                                                 const endpointList& blackList)
{
    listenerRef listener(new refCountedTimeSlicer<httpServer_SocketListener, trigger>(where, whiteList,
                                                                                      blackList, m_settings));
    addListener(listener);
    return listener;
}

httpServer_Runner::listenerRef httpServer_Runner::createListener(int port, const std::string& address,
                                                                 const endpointList& whiteList,
                                                                 const endpointList& blackList)
{
    return createListener(socketOps::endpoint{address, port}, whiteList, blackList);
}

// Runs change on the calling thread while the runner thread is kept out of its passes. The byte
// comes first because the runner holds the work mutex while it waits. Holding the unlock mutex
// then stops the runner at its turnstile, so it cannot retake the work mutex ahead of this thread.
// An exception from change reaches the caller, and the guards release both mutexes.
template <class Change> void httpServer_Runner::handOff(Change change)
{
    writeWakeByte(m_unlockWrite);
    stackLock unlockGuard(m_unlockLock);
    stackLock workGuard(m_workLock);
    char byte = 0;
    // Takes one byte out for the one written above, so it does not cut short a later wait.
    const ssize_t got = ::read(m_unlockRead.get(), &byte, 1);
    static_cast<void>(got);
    change();
}

// Reads the list without locking, so the caller must hold the work mutex, as addListener does
// through handOff.
bool httpServer_Runner::hasListener(const socketOps::endpoint& where) const
{
    return std::any_of(m_listeners.begin(), m_listeners.end(),
                       [&where](const listenerRef& l) { return l->getEndpoint() == where; });
}

void httpServer_Runner::addListener(listenerRef listener)
{
    handOff(
        [&]
        {
            if (hasListener(listener->getEndpoint()))
            {
                throw std::logic_error(std::string("void httpServer_Runner::addListener(") + listenerRefText +
                                       ")" + " - " + listenerText(listener->getEndpoint()) +
                                       " already exists");
            }
            listener->closeSocket();
            // Created before the listener joins the list, so a failure here leaves the list as it
            // was.
            listener->createSocket();
            m_listeners.push_back(listener);
        });
}

void httpServer_Runner::removeListener(listenerRef listener)
{
    handOff(
        [&]
        {
            const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
            if (found == m_listeners.end())
            {
                throw std::logic_error(std::string("void httpServer_Runner::removeListener(") +
                                       listenerRefText + ")" + " - " + listenerText(listener->getEndpoint()) +
                                       " does not exist");
            }
            (*found)->closeSocket();
            // The socket is closed explicitly first, because the caller still holds a reference
            // and erasing alone would not destroy the listener.
            m_listeners.erase(found);
        });
}

void httpServer_Runner::removeListener(const socketOps::endpoint& where)
{
    handOff(
        [&]
        {
            const auto found =
                std::find_if(m_listeners.begin(), m_listeners.end(),
                             [&where](const listenerRef& l) { return l->getEndpoint() == where; });
            if (found == m_listeners.end())
            {
                throw std::logic_error(
                    std::string("void httpServer_Runner::removeListener(const socketOps::endpoint&)") +
                    " - " + listenerText(where) + " does not exist");
            }
            (*found)->closeSocket();
            m_listeners.erase(found);
        });
}

int httpServer_Runner::operator()()
{
    // Releases the constructor, which waits for this before it returns.
    m_threadStarted.set();
    for (;;)
    {
        {
            stackLock guard(m_stopLock);
            if (m_stop)
            {
                break;
            }
        }
        {
            stackLock work(m_workLock);
            pass();
        }
        // Lets a thread waiting to change the listeners in before the next
        // pass takes the work mutex again.
        stackLock turnstile(m_unlockLock);
    }
    shutdown();
    return 0;
}

void httpServer_Runner::pass()
{
    trigger waits;
    waits.readFds = {m_doneRead.get(), m_unlockRead.get()};
    sliceEach(m_listeners, waits);
    // max() means nobody asked for a wake time, so the wait gets no timeout and ends only through
    // a descriptor.
    if (waits.wakeBy == trigger::clock::time_point::max())
    {
        waitForSockets(waits.readFds, waits.writeFds, nullptr);
        return;
    }
    // A wake time already past becomes zero rather than a negative timeout. With 2.5 s left, ns is
    // 2500000000, which splits into 2 s and 500000000 ns.
    const auto left = std::max(waits.wakeBy - trigger::clock::now(), trigger::clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    waitForSockets(waits.readFds, waits.writeFds, &timeout);
}

void httpServer_Runner::shutdown()
{
    {
        stackLock work(m_workLock);
        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
        {
            if (m_listeners[i]->dispatch(fsmMessage::stop()).done)
            {
                finished.push_back(i);
            }
        }
        // Erased from the back so the remaining indices stay right: with 1 and 3 finished, erasing
        // 1 first would move the listener at 3 to 2.
        for (auto i = finished.rbegin(); i != finished.rend(); ++i)
        {
            m_listeners.erase(m_listeners.begin() + static_cast<std::ptrdiff_t>(*i));
        }
    }
    // A monotonic clock: setting the wall clock neither ends the grace time
    // early nor stretches it.
    const auto start = trigger::clock::now();
    const auto grace = std::chrono::milliseconds(m_settings.graceTimeMs());
    while (trigger::clock::now() - start < grace)
    {
        // Taken anew for each pass. Listeners still present when the grace time runs out are left
        // in the list.
        stackLock work(m_workLock);
        pass();
        if (m_listeners.empty())
        {
            return;
        }
    }
}
