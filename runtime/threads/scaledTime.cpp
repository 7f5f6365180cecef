/*
 * Reads the wall clock in whole milliseconds and scales it by a shared multiplier that is loaded
 * anew on each call.
 */
#include "runtime/threads/scaledTime.h"

#include <sys/time.h>

std::atomic<std::int64_t> timeMultiplier{1};

std::int64_t scaledTimeMs()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const std::int64_t ms =
        static_cast<std::int64_t>(now.tv_sec) * 1000 + static_cast<std::int64_t>(now.tv_usec) / 1000;
    return ms * timeMultiplier.load(std::memory_order_relaxed);
}
