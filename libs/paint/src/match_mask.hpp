#pragma once
// What the colour replacement brush and the background eraser share of a dab's match mask.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::paint::detail {

// A match mask value from the largest sample difference d: 1 within the tolerance, fading to 0
// over the last quarter of it with soft edges. A NaN difference never matches.
inline float match_value(float d, float tolerance, bool soft) {
  if (!(d <= tolerance)) return 0.0f;
  if (!soft) return 1.0f;
  return std::clamp((tolerance - d) / (tolerance * 0.25f), 0.0f, 1.0f);
}

// Keeps only the mask pixels 4-connected to the seed (the area pixel nearest the dab centre) over
// mask > 0; everything when the seed does not match goes. `visited` and `stack` are reused.
inline void keep_connected(std::vector<float>& mask, const geom::Rect& area, std::int64_t cx, std::int64_t cy,
                           std::vector<std::uint8_t>& visited, std::vector<std::size_t>& stack) {
  const std::size_t w = area.width(), h = area.height();
  const auto sx = static_cast<std::size_t>(std::clamp<std::int64_t>(cx, area.x0, area.x1 - 1) - area.x0);
  const auto sy = static_cast<std::size_t>(std::clamp<std::int64_t>(cy, area.y0, area.y1 - 1) - area.y0);
  visited.assign(w * h, 0);
  stack.clear();
  const std::size_t seed = sy * w + sx;
  if (mask[seed] > 0.0f) {
    visited[seed] = 1;
    stack.push_back(seed);
  }
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t x = i % w, y = i / w;
    const auto push = [&](std::size_t j) {
      if (!visited[j] && mask[j] > 0.0f) {
        visited[j] = 1;
        stack.push_back(j);
      }
    };
    if (x > 0) push(i - 1);
    if (x + 1 < w) push(i + 1);
    if (y > 0) push(i - w);
    if (y + 1 < h) push(i + w);
  }
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (!visited[i]) mask[i] = 0.0f;
}

// floor() of a dab centre as a pixel coordinate, saturating.
inline std::int64_t centre_pixel(double v) {
  const double f = std::floor(v);
  if (!(f >= -2147483648.0)) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return static_cast<std::int64_t>(f);
}

}  // namespace ostrel::paint::detail
