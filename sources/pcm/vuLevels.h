#pragma once

#include <cstdint>

// The VU meter levels (0 to 102) of one block of interleaved 16-bit samples:
// the mean amplitude of each channel on a logarithmic scale where 100 is 90%
// of full scale. With one channel the right level is 0; any other count is
// read as stereo. The sample rate plays no part.
// Threading: a pure function.
void computeVULevels(int sampleRate, int channels, const std::int16_t* samples, unsigned sampleCount,
                     int& left, int& right);
