#pragma once
// What the backward-mapping renderers (Liquify, Lens Correction) share: the Catmull-Rom weights of
// the four taps around a fraction, and positions turned into indices without overflow.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ostrel::algo::warp_support {

// Cubic convolution with a = −0.5, taps at −1, 0, 1 and 2 from the floor.
inline std::array<double, 4> catmull_rom(double t) {
  const double t2 = t * t, t3 = t2 * t;
  return {-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1, -1.5 * t3 + 2 * t2 + 0.5 * t,
          0.5 * t3 - 0.5 * t2};
}

// A whole number of a real one, clamped far inside the 64-bit range; NaN gives 0.
inline std::int64_t whole(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -4e18, 4e18));
}

}  // namespace ostrel::algo::warp_support
