#pragma once
// Small geometry shared by the stroker's files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ostrel::vector::stroke::detail {

inline constexpr double kPi = std::numbers::pi;

// Clamp that sends NaN to the lower bound.
inline double clamp_nan_low(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Angle step that keeps a polygon within `tol` of the circle of radius r.
inline double angle_step(double r, double tol) {
  if (r <= tol) return kPi / 2;
  return clamp_nan_low(2 * std::acos(std::clamp(1 - tol / r, -1.0, 1.0)), 0.01, kPi / 2);
}

// Vertices of a full circle at angle step g, before any budget: at least 8.
inline std::uint64_t circle_count(double g) {
  const double n = std::ceil(2 * kPi / g);
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(n), 8);
}

}  // namespace ostrel::vector::stroke::detail
