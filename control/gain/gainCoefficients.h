#pragma once
// The filter coefficients of the ReplayGain loudness analysis, one row per
// supported sample rate (see gainAnalyzer's rate table for the order).
// Feedback rows hold a1..aN of y[n] = sum(b[k] x[n-k]) - sum(a[k] y[n-k]).
// Threading: constant data.

#include <array>
#include <cstddef>

namespace gainCoefficients
{

constexpr std::size_t rateCount = 12;
constexpr std::size_t yuleOrder = 10;
constexpr std::size_t butterOrder = 2;

extern const std::array<std::array<float, yuleOrder + 1>, rateCount> yuleFeedForward;
extern const std::array<std::array<float, yuleOrder>, rateCount> yuleFeedback;
extern const std::array<std::array<float, butterOrder + 1>, rateCount> butterFeedForward;
extern const std::array<std::array<float, butterOrder>, rateCount> butterFeedback;

} // namespace gainCoefficients
