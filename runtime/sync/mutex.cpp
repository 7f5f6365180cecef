/*
 * Wraps a pthread mutex and turns error codes into exceptions. The timed lock polls with trylock
 * and sleeps between tries, so it can miss a short release.
 */
#include "runtime/sync/mutex.h"

#include "runtime/sync/sleep.h"

#include <cerrno>
#include <stdexcept>

namespace Zelk_namespace
{

mutex::mutex()
{
    if (pthread_mutex_init(&m_mutex, nullptr) != 0)
    {
        throw std::runtime_error("Could not create mutex");
    }
}

mutex::~mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void mutex::lock()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
    {
        throw std::runtime_error("Could not lock mutex");
    }
}

void mutex::unlock()
{
    if (pthread_mutex_unlock(&m_mutex) != 0)
    {
        throw std::runtime_error("Could not unlock mutex");
    }
}

bool mutex::timedLock(int milliseconds)
{
    if (milliseconds == -1)
    {
        lock();
        return true;
    }
    if (milliseconds == 0)
    {
        const int rc = pthread_mutex_trylock(&m_mutex);
        if (rc == 0)
        {
            return true;
        }
        // EBUSY only means that the mutex is held, which is a normal false.
        if (rc == EBUSY)
        {
            return false;
        }
        throw std::runtime_error("Could not trylock mutex");
    }
    // The division drops the remainder: 250 gives 2 tries over about 200 ms, and 1 to 99 give
    // none, so the answer is false without a try.
    const int attempts = milliseconds / 100;
    for (int i = 0; i < attempts; ++i)
    {
        const int rc = pthread_mutex_trylock(&m_mutex);
        if (rc == 0)
        {
            return true;
        }
        // The pause follows the last failed try too.
        selectSleep(0, 100000);
        if (rc != EBUSY)
        {
            throw std::runtime_error("Could not trylock mutex");
        }
    }
    return false;
}

} // namespace Zelk_namespace
