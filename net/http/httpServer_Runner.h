#pragma once

#include "net/fsm/fsm.h"
#include "net/http/httpServer_RunnerSettings.h"
#include "net/http/httpServer_SocketListener.h"
#include "net/fsm/refCountedTimeSlicer.h"
#include "net/sockets/socketOps.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/event.h"
#include "runtime/files/fileDescriptor.h"
#include "runtime/sync/mutex.h"
#include "runtime/buffers/refPtr.h"

#include <string>
#include <vector>

// The HTTP server: one thread that slices its listeners and their
// connections and otherwise sleeps in one wait on every socket they named
// plus two wake-up pipes. Threading: the owner thread constructs and destroys
// it and may add or remove listeners at any time (the hand-off through the
// unlock pipe and mutexes); everything else runs in the runner's thread.
class httpServer_Runner : public Tthread<vthread_stub>
{
public:
    using listenerRef = refPtr<refCountedTimeSlicer<httpServer_SocketListener, trigger>>;
    using endpointList = httpServer_SocketListener::endpointList;

    // Creates the pipes and starts the thread, which is running when the
    // constructor returns. Throws "httpServer_Runner error creating 'done'
    // pipe" or "... 'unlock' pipe".
    explicit httpServer_Runner(const httpServer_RunnerSettings& settings = httpServer_RunnerSettings());
    // Stops the thread, letting connections finish for the grace time.
    ~httpServer_Runner() override;

    // A new listener, already listening; socket errors reach the caller.
    listenerRef createListener(const socketOps::endpoint& where, const endpointList& whiteList,
                               const endpointList& blackList);
    listenerRef createListener(int port, const std::string& address, const endpointList& whiteList,
                               const endpointList& blackList);
    // Throws std::logic_error when a listener for the same address and port
    // exists.
    void addListener(listenerRef listener);
    void removeListener(listenerRef listener);
    void removeListener(const socketOps::endpoint& where);

    int operator()() override;

private:
    template <class Change> void handOff(Change change);
    bool hasListener(const socketOps::endpoint& where) const;
    // One pass over the listeners and one wait; the caller holds the work
    // mutex.
    void pass();
    void shutdown();

    fileDescriptor m_doneRead;
    fileDescriptor m_doneWrite;
    fileDescriptor m_unlockRead;
    fileDescriptor m_unlockWrite;
    Zelk_namespace::mutex m_stopLock;
    bool m_stop = false;
    Zelk_namespace::mutex m_workLock;
    Zelk_namespace::mutex m_unlockLock;
    std::vector<listenerRef> m_listeners;
    const httpServer_RunnerSettings m_settings;
    event m_threadStarted{true};
};
