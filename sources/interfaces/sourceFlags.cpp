/*
 * Defines the shared source flags and admits one pending time shift.
 */
#include "sources/interfaces/sourceFlags.h"

#include <cmath>

std::atomic<int> nextTrackFlag{0};
std::atomic<double> timeShiftSeconds{0.0};
std::atomic<bool> captureActiveFlag{false};

bool requestTimeShift(double seconds) noexcept
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxTimeShiftSeconds)
    {
        return false;
    }
    double none = 0.0;
    // Stores only over 0.0, so of two racing callers one wins.
    return timeShiftSeconds.compare_exchange_strong(none, seconds);
}
