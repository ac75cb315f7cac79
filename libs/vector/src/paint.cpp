#include "ostrel/vector/paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "ostrel/base/saturating.hpp"

namespace ostrel::vector {
namespace {

using doc::GradientStyle;

constexpr double kPi = std::numbers::pi;

// The IEEE total order: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

template <class T>
void sort_by_position(std::vector<std::pair<float, T>>& stops) {
  std::ranges::stable_sort(stops, [](const auto& a, const auto& b) {
    return total_order_key(a.first) < total_order_key(b.first);
  });
}

Rgba rgba_of(const color::Color& c) {
  const auto rgb = c.to_rgb();
  return {rgb[0], rgb[1], rgb[2], c.alpha};
}

struct Size {
  double x, y;
};

// A box narrower or lower than one pixel counts as one pixel.
Size layout_size(const Box& box) {
  return {std::fmax(box[2] - box[0], 1.0), std::fmax(box[3] - box[1], 1.0)};
}

// The length of the gradient line across a box of the given size in direction θ (before scaling).
double span(const Size& s, double cos_t, double sin_t) {
  return std::fmax(
      std::fmin(s.x / std::fmax(std::fabs(cos_t), 1e-6), s.y / std::fmax(std::fabs(sin_t), 1e-6)), 1.0);
}

double effective_scale(float scale) {
  return std::fmax(static_cast<double>(scale), 0.001);
}

// Moves the end points of a linear or reflected gradient onto whole pixels, so that its bands line
// up with the pixel grid however the box and angle fall.
void snap_to_pixels(Paint::Gradient& g) {
  if (!std::isfinite(g.angle) || !std::isfinite(g.scale) || !std::isfinite(g.offset.first) ||
      !std::isfinite(g.offset.second)) {
    return;
  }
  const Size size = layout_size(g.box);
  const double cx = g.box[0] + size.x / 2 + size.x * static_cast<double>(g.offset.first);
  const double cy = g.box[1] + size.y / 2 + size.y * static_cast<double>(g.offset.second);
  const double theta = static_cast<double>(g.angle) * (kPi / 180.0);
  const double dx = std::cos(theta), dy = -std::sin(theta);
  const double h = span(size, std::cos(theta), std::sin(theta)) * effective_scale(g.scale) * 0.5;
  const double ex = std::floor(cx + h * dx + 0.0001), ey = std::floor(cy + h * dy + 0.0001);
  const bool linear = g.style == GradientStyle::Linear;
  double sx = cx, sy = cy, ncx = cx, ncy = cy;
  if (linear) {
    sx = std::floor(cx - h * dx + 0.0001);
    sy = std::floor(cy - h * dy + 0.0001);
    ncx = (sx + ex) / 2;
    ncy = (sy + ey) / 2;
  }
  const double vx = ex - sx, vy = ey - sy;
  const double len = std::sqrt(vx * vx + vy * vy);
  if (!(len >= 0.5) || !std::isfinite(len)) return;
  const double theta2 = std::atan2(-vy, vx);
  const double lambda = linear ? len : 2 * len;
  g.angle = static_cast<float>(theta2 * (180.0 / kPi));
  g.scale = static_cast<float>(lambda / span(size, std::cos(theta2), std::sin(theta2)));
  g.offset.first = g.offset.first + static_cast<float>((ncx - cx) / size.x);
  g.offset.second = g.offset.second + static_cast<float>((ncy - cy) / size.y);
}

Paint::Frame frame_of(const Paint::Gradient& g) {
  Paint::Frame f;
  const Size size = layout_size(g.box);
  f.cx = g.box[0] + size.x / 2 + size.x * static_cast<double>(g.offset.first);
  f.cy = g.box[1] + size.y / 2 + size.y * static_cast<double>(g.offset.second);
  f.theta = static_cast<double>(g.angle) * (kPi / 180.0);
  f.cos = std::cos(f.theta);
  f.sin = std::sin(f.theta);
  const double s = effective_scale(g.scale);
  f.length = span(size, f.cos, f.sin) * s;
  const double ax = f.cos * size.x, ay = f.sin * size.y;
  f.extent = std::fmax(std::sqrt(ax * ax + ay * ay), 1.0) * s;
  f.corner = (f.cos - f.sin) / 2;
  return f;
}

// Index of the interval holding t: the first i with t <= position of stop i + 1; none when t lies
// beyond the last stop. The caller has handled t at or before the first stop.
template <class T>
std::optional<std::size_t> interval_of(const std::vector<std::pair<float, T>>& stops, float t) {
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    if (t <= stops[i + 1].first) return i;
  }
  return std::nullopt;
}

float fraction(float t, float p0, float p1) {
  return p1 > p0 ? (t - p0) / (p1 - p0) : 0.0f;
}

Rgba colour_at(const Paint::Gradient& g, float t) {
  const auto& stops = g.stops;
  if (stops.empty()) return {0, 0, 0, 0};
  if (t <= stops.front().first) return stops.front().second;
  const auto i = interval_of(stops, t);
  if (!i) return stops.back().second;
  const auto& [p0, a] = stops[*i];
  const auto& [p1, b] = stops[*i + 1];
  float f = fraction(t, p0, p1);
  const float m = std::clamp(*i < g.midpoints.size() ? g.midpoints[*i] : 0.5f, 0.05f, 0.95f);
  if (!(std::fabs(m - 0.5f) < 1e-6f)) f = f <= m ? f * 0.5f / m : (f - m) * 0.5f / (1.0f - m) + 0.5f;
  return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
          a[3] + (b[3] - a[3]) * f};
}

float opacity_at(const std::vector<std::pair<float, float>>& stops, float t) {
  if (t <= stops.front().first) return stops.front().second;
  const auto i = interval_of(stops, t);
  if (!i) return stops.back().second;
  const auto& [p0, a] = stops[*i];
  const auto& [p1, b] = stops[*i + 1];
  return a + (b - a) * fraction(t, p0, p1);
}

// Noise of about ±half a level of 8 bits, fixed per pixel so that a render repeats exactly.
float dither_noise(double x, double y) {
  const auto ix = static_cast<std::uint32_t>(base::saturating_cast<std::int32_t>(std::floor(x)));
  const auto iy = static_cast<std::uint32_t>(base::saturating_cast<std::int32_t>(std::floor(y)));
  std::uint32_t h = (ix * 0x9E3779B1u) ^ (iy * 0x85EBCA77u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return (static_cast<float>(h & 0xFFFFu) / 65535.0f - 0.5f) / 255.0f;
}

}  // namespace

Paint::Paint(Variant v) : v_(std::move(v)) {
  if (const auto* g = std::get_if<Gradient>(&v_)) frame_ = frame_of(*g);
}

Paint Paint::from_fill(const doc::Fill& fill, const Box& shape_box, const Box& canvas_box) {
  if (const auto* c = fill.solid()) return Paint(Solid{rgba_of(*c)});
  const auto* src = fill.gradient();
  if (!src) return Paint(Transparent{});

  Gradient g;
  g.box = src->align ? shape_box : canvas_box;
  g.stops.reserve(src->stops.size());
  for (const auto& [pos, colour] : src->stops) g.stops.emplace_back(pos, rgba_of(colour));
  sort_by_position(g.stops);
  g.opacity_stops = src->opacity_stops;
  sort_by_position(g.opacity_stops);
  g.midpoints = src->midpoints;
  g.angle = src->angle;
  g.scale = src->scale;
  g.offset = src->offset;
  g.reverse = src->reverse;
  g.dither = src->dither;
  g.style = src->style;
  if (g.style == GradientStyle::Linear || g.style == GradientStyle::Reflected) snap_to_pixels(g);
  return Paint(std::move(g));
}

Rgba Paint::at(double x, double y) const {
  return visit([x, y](const auto& p) { return p.at(x, y); });
}

Rgba Paint::GradientSampler::at(double x, double y) const {
  const Gradient& g = *g_;
  const Frame& f = *f_;
  const double dx = x - f.cx, dy = y - f.cy;
  const double along = f.cos * dx - f.sin * dy;
  double t = 0;
  switch (g.style) {
    case GradientStyle::Linear:
      t = (along - f.corner) / f.length + 0.5;
      break;
    case GradientStyle::Radial:
      t = std::sqrt(dx * dx + dy * dy) / (f.extent / 2);
      break;
    case GradientStyle::Angle: {
      const double turns = (f.theta - std::atan2(-dy, dx)) / (2 * kPi);
      t = turns - std::trunc(turns);
      if (t < 0) t += 1;
      break;
    }
    case GradientStyle::Reflected:
      t = std::fabs(along - f.corner) / (f.length / 2);
      break;
    case GradientStyle::Diamond: {
      const double across = f.sin * dx + f.cos * dy;
      t = (std::fabs(along) + std::fabs(across)) / (f.extent / 2);
      break;
    }
  }
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  if (g.reverse) t = 1 - t;
  const auto tf = static_cast<float>(t);

  Rgba c = colour_at(g, tf);
  if (!g.opacity_stops.empty()) c[3] *= opacity_at(g.opacity_stops, tf);
  if (g.dither) {
    const float noise = dither_noise(x, y);
    for (int i = 0; i < 3; ++i) c[i] = std::clamp(c[i] + noise, 0.0f, 1.0f);
  }
  return c;
}

}  // namespace ostrel::vector
