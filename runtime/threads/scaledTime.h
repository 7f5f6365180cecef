#pragma once
// The scaled millisecond clock of the byte-credit limiters.
// Threading: timeMultiplier is set by the main thread before the
// broadcasters start; scaledTimeMs may be called from any thread.

#include <atomic>
#include <cstdint>

// 1 at start; set from the option timemultiplier.
extern std::atomic<std::int64_t> timeMultiplier;

// Wall clock in milliseconds, multiplied by timeMultiplier.
std::int64_t scaledTimeMs();
