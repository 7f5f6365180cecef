#pragma once

#include "net/httpClient/httpClient_Connection.h"
#include "net/fsm/refCountedTimeSlicer.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/mutex.h"

#include <atomic>
#include <vector>

// How long the client runner waits on its sockets, in microseconds: after
// activity the shortest wait, growing by the step after every idle wait up
// to the longest.
struct httpClient_RunnerSettings
{
    int longestWait = 1000;
    int shortestWait = 100;
    int waitStep = 100;
};

using httpClientMachine = refCountedTimeSlicer<httpClient_Connection, trigger>;

// The thread that drives HTTP client connections: each pass slices every
// connection (at most five times) and waits on the sockets they named. The
// thread starts with the object and stops when it goes; connections still
// held are dropped without any callback.
// Threading: addConnection, removeConnection and newConnection may be called
// from any thread; they take the connection list when the runner lets go of
// it between passes.
class httpClient_Runner : public Tthread<vthread_stub>
{
public:
    explicit httpClient_Runner(const httpClient_RunnerSettings& settings = {});
    ~httpClient_Runner() override;

    int operator()() override;

    void addConnection(const refPtr<httpClientMachine>& connection);
    refPtr<httpClientMachine> newConnection(const socketOps::resolvedHost& address);
    // Throws std::logic_error for a connection the runner does not hold.
    void removeConnection(const refPtr<httpClientMachine>& connection);

    // The current wait in microseconds, for inspection.
    int currentWait() const { return m_waitMicroseconds; }
    // Adapts the wait to what select answered.
    void waitAnswered(int result);

private:
    std::atomic<bool> m_stop{false};
    httpClient_RunnerSettings m_settings;
    std::atomic<int> m_waitMicroseconds;
    std::vector<refPtr<httpClientMachine>> m_connections;
    Zelk_namespace::mutex m_machineLock;
    Zelk_namespace::mutex m_turnstile;
};
