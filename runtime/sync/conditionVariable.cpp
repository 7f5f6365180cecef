/*
 * Wraps a pthread condition variable and turns failed waits and wake-ups into exceptions. The
 * caller's mutex is released while it sleeps and held again on return. Wake-ups can be spurious,
 * so callers loop on their own condition and reuse one deadline across the rounds.
 */
#include "runtime/sync/conditionVariable.h"

#include <cerrno>
#include <stdexcept>

conditionVariable::conditionVariable()
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
    {
        throw std::runtime_error("Could not create conditionVariable");
    }
    // The clock must be set before init and match the one deadlineAfter reads, or deadlines would
    // be compared with unrelated times.
    const bool ok =
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&m_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok)
    {
        throw std::runtime_error("Could not create conditionVariable");
    }
}

conditionVariable::~conditionVariable()
{
    pthread_cond_destroy(&m_cond);
}

void conditionVariable::wait(Zelk_namespace::mutex& held)
{
    if (pthread_cond_wait(&m_cond, held.native()) != 0)
    {
        throw std::runtime_error("Could not wait on condition variable");
    }
}

bool conditionVariable::timedWait(Zelk_namespace::mutex& held, int milliseconds)
{
    return waitUntil(held, deadlineAfter(milliseconds));
}

bool conditionVariable::waitUntil(Zelk_namespace::mutex& held, const timespec& deadline)
{
    const int rc = pthread_cond_timedwait(&m_cond, held.native(), &deadline);
    if (rc == 0)
    {
        return true;
    }
    // A timeout is an ordinary result, not an error.
    if (rc == ETIMEDOUT)
    {
        return false;
    }
    throw std::runtime_error("timedWait error");
}

void conditionVariable::signal()
{
    if (pthread_cond_signal(&m_cond) != 0)
    {
        throw std::runtime_error("Could not signal condition variable");
    }
}

void conditionVariable::broadcast()
{
    if (pthread_cond_broadcast(&m_cond) != 0)
    {
        throw std::runtime_error("Could not broadcast on condition variable");
    }
}

timespec conditionVariable::deadlineAfter(int milliseconds)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // With 2500 ms and tv_nsec at 700000000, ns is 1200000000: the seconds grow by 2 + 1 and
    // tv_nsec becomes 200000000.
    const long long ns =
        static_cast<long long>(t.tv_nsec) + static_cast<long long>(milliseconds % 1000) * 1000000LL;
    t.tv_sec += milliseconds / 1000 + static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    // Negative milliseconds can leave a negative remainder: -200000000 becomes 800000000 with one
    // second taken back, as tv_nsec must not be negative.
    if (t.tv_nsec < 0)
    {
        t.tv_nsec += 1000000000L;
        t.tv_sec -= 1;
    }
    return t;
}
