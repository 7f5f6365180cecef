/*
 * Counts references under a mutex, so only one thread sees the count reach zero.
 */
#include "runtime/buffers/refCountBaseMT.h"

void refCountBaseMT::addRef()
{
    stackLock guard(m_lock);
    ++m_count;
}

int refCountBaseMT::decRef()
{
    stackLock guard(m_lock);
    return --m_count;
}
