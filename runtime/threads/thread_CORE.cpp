#include "runtime/threads/thread_CORE.h"

#include <csignal>
#include <stdexcept>

thread_CORE::~thread_CORE()
{
    if (m_running)
    {
        join();
    }
}

int thread_CORE::join()
{
    const int rc = pthread_join(m_handle, nullptr);
    m_running = false;
    return rc;
}

void thread_CORE::startThread(void* (*entry)(void*), void* argument)
{
    if (m_running)
    {
        throw std::runtime_error("thread::start() - Already exists");
    }
    if (pthread_create(&m_handle, nullptr, entry, argument) != 0)
    {
        throw std::runtime_error("thread::start() - Could not start thread");
    }
    m_running = true;
}

sigset_t handledSignals() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2})
    {
        sigaddset(&set, sig);
    }
    return set;
}

int blockSignals() noexcept
{
    const sigset_t set = handledSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
