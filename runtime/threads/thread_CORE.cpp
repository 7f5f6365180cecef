#include "runtime/threads/thread_CORE.h"

#include <csignal>
#include <stdexcept>

namespace
{
// The system keeps 15 bytes and the terminating zero; a longer name is
// refused, so it is cut, on a character's boundary.
std::string systemName(const std::string& name)
{
    constexpr std::size_t limit = 15;
    if (name.size() <= limit)
    {
        return name;
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    {
        --cut;
    }
    return name.substr(0, cut);
}
} // namespace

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
    if (!m_name.empty())
    {
        // Only the name is lost when the system refuses it.
        static_cast<void>(pthread_setname_np(m_handle, m_name.c_str()));
    }
}

void thread_CORE::setThreadName(const std::string& name)
{
    m_name = systemName(name);
    if (m_running)
    {
        static_cast<void>(pthread_setname_np(m_handle, m_name.c_str()));
    }
}

void nameThisThread(const std::string& name) noexcept
{
    try
    {
        static_cast<void>(pthread_setname_np(pthread_self(), systemName(name).c_str()));
    }
    catch (...)
    {
        // Only the name is lost.
    }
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
