#include "ostrel/algo/fill/gradient.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::algo::fill {
namespace {

// A small, fixed per-pixel noise in -0.5..0.5 of one 8-bit step: dithering that repeats exactly.
float dither_noise(std::int32_t x, std::int32_t y, std::uint32_t salt) noexcept {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u ^ salt;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (static_cast<float>(h & 0xffffu) / 65535.0f - 0.5f) / 255.0f;
}

}  // namespace

float Gradient::t_at(std::int32_t x, std::int32_t y) const noexcept {
  const double dx = static_cast<double>(to_x) - from_x, dy = static_cast<double>(to_y) - from_y;
  const double len = std::max(std::hypot(dx, dy), 1e-9);
  const double ux = dx / len, uy = dy / len;
  const double nx = x + 0.5 - from_x, ny = y + 0.5 - from_y;
  const double a = nx * ux + ny * uy;
  const double c = ny * ux - nx * uy;
  double t = 0;
  switch (shape) {
    case GradientShape::Linear: t = a / len; break;
    case GradientShape::Radial: t = std::hypot(nx, ny) / len; break;
    case GradientShape::Angle: {
      double turn = std::atan2(c, a) / (2.0 * std::numbers::pi);
      if (turn < 0) turn += 1.0;
      t = turn;
      break;
    }
    case GradientShape::Reflected: t = std::abs(a) / len; break;
    case GradientShape::Diamond: t = (std::abs(a) + std::abs(c)) / len; break;
  }
  float f = std::isfinite(t) ? static_cast<float>(std::clamp(t, 0.0, 1.0)) : 0.0f;
  return reverse ? 1.0f - f : f;
}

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
      for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + dither_noise(x, y, 0x9e3779b9u * (k + 1)), 0.0f, 1.0f);
    }
    out[i] = c;
  }
}

}  // namespace ostrel::algo::fill
