/*
 * Locks in the constructor and unlocks in the destructor, so an early return cannot leave the
 * mutex held.
 */
#pragma once

#include "net/pagelo/pageloServer.h"

#include <pthread.h>

// Holds the server mutex for a scope.
class pageloLock
{
public:
    explicit pageloLock(pageloServer* s) : m_mutex(&s->mutex) { pthread_mutex_lock(m_mutex); }
    // A copy would unlock the same mutex twice.
    pageloLock(const pageloLock&) = delete;
    pageloLock& operator=(const pageloLock&) = delete;
    ~pageloLock() { pthread_mutex_unlock(m_mutex); }

private:
    pthread_mutex_t* m_mutex;
};
