#pragma once

#include "runtime/sync/mutex.h"

#include <pthread.h>
#include <time.h>

// A condition variable whose deadlines run on the monotonic clock, so that
// setting the wall clock neither shortens nor stretches a timed wait.
// Threading: any thread, always with the mutex it is used with held.
class conditionVariable
{
public:
    conditionVariable();
    conditionVariable(const conditionVariable&) = delete;
    conditionVariable& operator=(const conditionVariable&) = delete;
    ~conditionVariable();

    void wait(Zelk_namespace::mutex& held);
    // False once `milliseconds` have passed without a wake-up.
    bool timedWait(Zelk_namespace::mutex& held, int milliseconds);
    // False once the monotonic clock has reached `deadline` without a wake-up.
    bool waitUntil(Zelk_namespace::mutex& held, const timespec& deadline);

    void signal();
    void broadcast();

    // The monotonic time `milliseconds` from now, for waitUntil.
    static timespec deadlineAfter(int milliseconds);

private:
    pthread_cond_t m_cond;
};
