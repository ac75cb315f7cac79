#pragma once
// Piecewise-linear tables of tone settings.

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

namespace ostrel::algo::tone {

using Knot = std::pair<float, float>;

// The line between the knots around v; the end values beyond the first and the last knot.
inline float lookup(std::span<const Knot> knots, float v) {
  if (!(v > knots.front().first)) return knots.front().second;
  for (std::size_t j = 1; j < knots.size(); ++j) {
    if (v <= knots[j].first) {
      const auto [k0, y0] = knots[j - 1];
      const auto [k1, y1] = knots[j];
      return y0 + (v - k0) * (y1 - y0) / (k1 - k0);
    }
  }
  return knots.back().second;
}

// max and min that pass over a NaN operand.
inline float max3(float a, float b, float c) {
  return std::fmax(a, std::fmax(b, c));
}
inline float min3(float a, float b, float c) {
  return std::fmin(a, std::fmin(b, c));
}

}  // namespace ostrel::algo::tone
