#include "ostrel/doc/adjust/hue_range.hpp"

#include <cmath>

namespace ostrel::doc::adjust {
namespace {

// v modulo one turn, in 0..360.
float wrap(float v) {
  float r = std::fmod(v, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r;
}

}  // namespace

std::array<float, 4> HueRange::canonical_bounds() const {
  const auto [b0, b1, b2, b3] = bounds;
  if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(b2) || !std::isfinite(b3)) {
    return {-45.0f, -15.0f, 15.0f, 45.0f};
  }
  // Each bound moves to the first angle at or after the previous one that points the same way,
  // but never past b0 + 359: a range cannot cover the whole circle. fmin keeps the cap when a
  // difference of huge bounds overflows and wraps to NaN.
  const float cap = b0 + 359.0f;
  const float c1 = std::fmin(b0 + wrap(b1 - b0), cap);
  const float c2 = std::fmin(c1 + wrap(b2 - c1), cap);
  const float c3 = std::fmin(c2 + wrap(b3 - c2), cap);
  // The centre of the full range. Two huge bounds overflow their sum: halving first keeps the
  // result finite there and is the same number wherever the sum does not overflow.
  const float sum = c1 + c2;
  const float centre = std::isfinite(sum) ? sum * 0.5f : c1 * 0.5f + c2 * 0.5f;
  const float shift = wrap(centre + 30.0f) - 30.0f - centre;
  return {b0 + shift, c1 + shift, c2 + shift, c3 + shift};
}

}  // namespace ostrel::doc::adjust
