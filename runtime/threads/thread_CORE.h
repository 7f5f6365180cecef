#pragma once

#include <csignal>
#include <pthread.h>
#include <string>

// The joinable system thread behind every thread object.
// Threading: start, join and destruction are called by the owning thread only.
class thread_CORE
{
public:
    thread_CORE() = default;
    thread_CORE(const thread_CORE&) = delete;
    thread_CORE& operator=(const thread_CORE&) = delete;
    // Waits for a thread that was never joined; the owner normally joins first.
    ~thread_CORE();

    // Waits for the thread to end; returns the wait's error code (0 on success).
    int join();

    bool running() const { return m_running; }
    pthread_t nativeHandle() const { return m_handle; }

    // The name the system shows for the thread (top -H, ps -L), at most 15
    // bytes, cut there; given before start, or at once to a running thread.
    void setThreadName(const std::string& name);
    const std::string& threadName() const { return m_name; }

protected:
    // Creates the thread on entry(argument); throws on failure.
    void startThread(void* (*entry)(void*), void* argument);

private:
    bool m_running = false;
    pthread_t m_handle{};
    std::string m_name;
};

// Names the calling thread as thread_CORE::setThreadName does.
void nameThisThread(const std::string& name) noexcept;

// The signals the daemon handles, blocked in every thread and received only
// by the signal thread: SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD,
// SIGWINCH, SIGUSR1 and SIGUSR2.
sigset_t handledSignals() noexcept;

// Blocks the nine signals the daemon handles in the calling thread (adding to
// its mask); returns the mask call's result, 0 on success.
int blockSignals() noexcept;
