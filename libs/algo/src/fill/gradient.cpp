/*
 * Colours a run of pixels in one row: each pixel centre becomes a position from 0 to 1 along the
 * gradient, the stops are blended there, and optional dither noise is added. A pixel depends only
 * on its coordinates and the gradient's fields, so a row split into several calls gives the same
 * result.
 */
#include "ostrel/algo/fill/gradient.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::fill {
namespace {

// At most half an 8-bit step, the same for red, green and blue, from the position alone: dithering
// that repeats exactly.
float dither_noise(std::int32_t x, std::int32_t y) noexcept {
  std::uint32_t h = (static_cast<std::uint32_t>(y) * 0x85EBCA77u) ^ (static_cast<std::uint32_t>(x) * 0x9E3779B1u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return (static_cast<float>(h & 0xFFFFu) / 65535.0f - 0.5f) / 255.0f;
}

inline float fraction(float v) noexcept {
  const float f = v - std::trunc(v);
  return f < 0.0f ? f + 1.0f : f;
}

}  // namespace

float Gradient::t_at(std::int32_t x, std::int32_t y) const noexcept {
  const float dx = to_x - from_x, dy = to_y - from_y;
  // The floor avoids dividing by zero when both end points coincide; the direction is then (0, 0)
  // and Linear gives 0 everywhere.
  const float len = std::max(std::sqrt(dx * dx + dy * dy), 0.000001f);
  const float ux = dx / len, uy = dy / len;
  const float px = static_cast<float>(x) + 0.5f - from_x, py = static_cast<float>(y) + 0.5f - from_y;
  const float along = px * ux + py * uy;
  const float across = py * ux - px * uy;
  float t = 0;
  switch (shape) {
    case GradientShape::Linear: t = along / len; break;
    case GradientShape::Radial: t = std::sqrt(px * px + py * py) / len; break;
    // atan2 spans -π to π, so a quarter turn backwards is -0.25, which fraction wraps to 0.75.
    case GradientShape::Angle: t = fraction(std::atan2(across, along) / 6.2831855f); break;
    case GradientShape::Reflected: t = std::abs(along) / len; break;
    case GradientShape::Diamond: t = (std::abs(along) + std::abs(across)) / len; break;
  }
  // NaN is tested first because clamp would let it through.
  const float f = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  return reverse ? 1.0f - f : f;
}

// Stops must be in ascending t. The early returns leave t strictly between the first and last
// stop, which keeps the search in range. With stops at 0.2 and 0.6, t = 0.3 gives u = 0.25.
Rgba Gradient::color_at(float t) const noexcept {
  if (stops.empty()) return {0, 0, 0, 0};
  if (t <= stops.front().t) return stops.front().color;
  if (t >= stops.back().t) return stops.back().color;
  // Stops are few; the first stop beyond t bounds the segment.
  std::size_t i = 1;
  while (i < stops.size() && stops[i].t < t) ++i;
  const GradientStop& a = stops[i - 1];
  const GradientStop& b = stops[i];
  const float span = b.t - a.t;
  const float u = span > 0 ? (t - a.t) / span : 0.0f;
  Rgba out;
  for (int k = 0; k < 4; ++k) out[k] = a.color[k] + (b.color[k] - a.color[k]) * u;
  return out;
}

void Gradient::row(std::int32_t x0, std::int32_t y, std::span<Rgba> out) const noexcept {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int32_t x = x0 + static_cast<std::int32_t>(i);
    Rgba c = color_at(t_at(x, y));
    if (dither) {
      const float n = dither_noise(x, y);
      // Alpha, channel 3, gets no noise.
      for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + n, 0.0f, 1.0f);
    }
    out[i] = c;
  }
}

}  // namespace ostrel::algo::fill
