#pragma once

#include "runtime/sync/mutex.h"

// Base of objects shared between threads through refPtr: a count under the
// object's own mutex. Threading: any thread may add or drop references.
class refCountBaseMT
{
public:
    refCountBaseMT() = default;
    refCountBaseMT(const refCountBaseMT&) = delete;
    refCountBaseMT& operator=(const refCountBaseMT&) = delete;
    virtual ~refCountBaseMT() = default;

    void addRef();
    // The count after the decrement.
    int decRef();

private:
    int m_count = 0;
    Zelk_namespace::mutex m_lock;
};
