#include "runtime/sync/quitFlag.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Nothing is published through the flag, so relaxed ordering is enough: a
// watched waiter looks at it under the mutex the request takes afterwards.
std::atomic<bool> quitFlag{false};

// Never destroyed, so that a watch of static lifetime may still leave the
// list at exit.
std::mutex& watchLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<quitWatch*>& watches()
{
    static auto* list = new std::vector<quitWatch*>;
    return *list;
}
} // namespace

bool quitRequested() noexcept
{
    return quitFlag.load(std::memory_order_relaxed);
}

void setQuitRequested(bool value) noexcept
{
    quitFlag.store(value, std::memory_order_relaxed);
    if (value)
    {
        std::lock_guard<std::mutex> guard(watchLock());
        for (quitWatch* watch : watches())
        {
            watch->wake();
        }
    }
}

quitWatch::quitWatch(Zelk_namespace::mutex& lock, conditionVariable& cond) : m_lock(lock), m_cond(cond)
{
    std::lock_guard<std::mutex> guard(watchLock());
    watches().push_back(this);
}

quitWatch::~quitWatch()
{
    std::lock_guard<std::mutex> guard(watchLock());
    auto& list = watches();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void quitWatch::wake()
{
    // Taking the mutex orders the wake-up after a waiter's look at the flag:
    // either it saw the request or it is asleep and hears this.
    stackLock guard(m_lock);
    m_cond.broadcast();
}
