#include "runtime/quitFlag.h"

#include <atomic>

namespace
{
// Nothing is published through the flag, so relaxed ordering is enough.
std::atomic<bool> quitFlag{false};
} // namespace

bool quitRequested() noexcept
{
    return quitFlag.load(std::memory_order_relaxed);
}

void setQuitRequested(bool value) noexcept
{
    quitFlag.store(value, std::memory_order_relaxed);
}
