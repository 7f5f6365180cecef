#pragma once

#include "runtime/threads/thread_CORE.h"

#include <utility>

// A thread object whose body is T's operator(). Threading: the owner starts
// and joins it; T's own members are shared with the body as T documents.
template <class T> class Tthread : public thread_CORE, public T
{
public:
    template <class... Args> explicit Tthread(Args&&... args) : thread_CORE(), T(std::forward<Args>(args)...)
    {
    }

    // Throws "thread::start() - Already exists" while running, "thread::start()
    // - Could not start thread" when the system refuses; returns 0.
    int start()
    {
        startThread(&Tthread::entry, this);
        return 0;
    }

private:
    static void* entry(void* self) noexcept
    {
        blockSignals();
        try
        {
            (*static_cast<T*>(static_cast<Tthread*>(self)))();
        }
        catch (...)
        {
            // Bodies report their own failures; nothing may leave the thread.
        }
        return nullptr;
    }
};

// Body base for classes that implement their thread as a virtual operation.
class vthread_stub
{
public:
    virtual int operator()() = 0;
    virtual ~vthread_stub() = default;
};
