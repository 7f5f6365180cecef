#pragma once

#include <atomic>

// Process-wide flags of the audio sources.
// Threading: atomics; any thread may read or write them.

// Set to 1 by SIGWINCH, "/nextsong" and the API's nexttrack; read and cleared
// only by the decoder thread's file step, which then ends the playing file.
extern std::atomic<int> nextTrackFlag;

// The pending time shift in seconds, 0 when none: positive drops that much
// audio, negative inserts that much silence. Consumed by
// decodedData::setDecodedData.
extern std::atomic<double> timeShiftSeconds;

// True while the sound card is being captured; set and cleared by capture.
extern std::atomic<bool> captureActiveFlag;

// The largest shift accepted either way.
inline constexpr double maxTimeShiftSeconds = 3600.0;

// Stores a new shift only while none is pending and only when it is finite
// and within maxTimeShiftSeconds either way; answers whether it was stored.
bool requestTimeShift(double seconds) noexcept;
