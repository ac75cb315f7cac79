/*
 * Moves a map by an offset into a new map of the same size, copying whole rows for whole-pixel
 * offsets and blending four source pixels otherwise.
 */
#include "effects/map.hpp"

#include <cmath>
#include <cstdint>

namespace ostrel::compose::effects {

namespace {

// The limit keeps the later conversion to a 64-bit integer in range.
float offset_of(float d) noexcept {
  if (!std::isfinite(d)) return 0.0f;
  return std::clamp(d, -1e9f, 1e9f);
}

}  // namespace

Map Map::shifted(const Map& map, float dx, float dy, float fill) {
  dx = offset_of(dx);
  dy = offset_of(dy);
  const float fx0 = std::floor(dx), fy0 = std::floor(dy);
  // Taking the floor keeps the fraction in 0..1 for negative offsets too: -2.25 splits into -3 and
  // 0.75.
  const float fx = dx - fx0, fy = dy - fy0;
  const auto tx = static_cast<std::int64_t>(fx0), ty = static_cast<std::int64_t>(fy0);
  const auto w = static_cast<std::int64_t>(map.w), h = static_cast<std::int64_t>(map.h);
  Map out(planes::take(map.w * map.h), map.w, map.h);
  // A source with too few values for its stated size is not read at all.
  if (map.data.size() < map.w * map.h) {
    std::fill(out.data.begin(), out.data.end(), fill);
    return out;
  }
  const auto V = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && x < w && y >= 0 && y < h ? map.data[static_cast<std::size_t>(y * w + x)] : fill;
  };
  if (fx == 0.0f && fy == 0.0f) {
    // A plain translation: whole rows of the source, fill where none lands.
    for (std::int64_t y = 0; y < h; ++y) {
      float* row = out.data.data() + y * w;
      const std::int64_t sy = y - ty;
      if (sy < 0 || sy >= h) {
        std::fill(row, row + w, fill);
        continue;
      }
      const float* src = map.data.data() + sy * w;
      const std::int64_t lo = std::clamp<std::int64_t>(tx, 0, w);        // first x whose source is ≥ 0
      const std::int64_t hi = std::clamp<std::int64_t>(w + tx, 0, w);    // first x whose source is ≥ w
      std::fill(row, row + lo, fill);
      // With w 10 and tx 3, columns 3 to 9 receive source columns 0 to 6; with tx 12, lo and hi
      // are both 10 and nothing is copied.
      if (hi > lo) std::copy(src + (lo - tx), src + (hi - tx), row + lo);
      std::fill(row + std::max(hi, lo), row + w, fill);
    }
    return out;
  }
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const float top = (1.0f - fx) * V(x - tx, y - ty) + fx * V(x - tx - 1, y - ty);
      const float bottom = (1.0f - fx) * V(x - tx, y - ty - 1) + fx * V(x - tx - 1, y - ty - 1);
      out.data[static_cast<std::size_t>(y * w + x)] = (1.0f - fy) * top + fy * bottom;
    }
  }
  return out;
}

}  // namespace ostrel::compose::effects
