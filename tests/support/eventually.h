#pragma once

#include <chrono>
#include <thread>

namespace testSupport
{

// Polls `condition` until it holds or `limit` has passed; answers whether it
// held. For state that another thread reaches in its own time: the limit is
// generous, since a busy machine may be slow to get there.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testSupport
