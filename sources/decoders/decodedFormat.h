#pragma once

#include <string>

// The PCM formats the audio path downstream of a decoder can take: one or two
// channels and a sample rate the resampler works with. Decoders check every
// format they are about to hand on, so that nothing later divides by a zero
// rate or meets a channel layout it cannot mix.
namespace decodedFormat
{

inline constexpr int minSampleRate = 8000;
inline constexpr int maxSampleRate = 192000;

bool acceptable(int sampleRate, int channels) noexcept;

// Throws std::runtime_error naming the value refused after the
// decoder's prefix:
// "<prefix> Unsupported channel count (6)" or
// "<prefix> Unsupported sample rate (0)".
void check(const std::string& prefix, int sampleRate, int channels);

} // namespace decodedFormat
