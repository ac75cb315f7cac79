/*
 * Converts between a gradient's stored settings (angle, scale, offset) and positions in the frame.
 * One function reports the layout the paint code arrives at, by building a probe and reading its
 * values back. The other two are a pair: handles() places two points from the settings, and
 * from_handles() recovers the settings from two points. The pair shares the same length helpers,
 * so a change to how length is measured must reach both.
 */
#include "ostrel/compose/gradient_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "gradient_probe.hpp"

namespace ostrel::compose {

using doc::GradientStyle;

namespace fill_layout {

GradientLayout gradient_layout(GradientStyle style, const geom::Rect& frame, float angle, float scale,
                               float offset_x, float offset_y) {
  doc::GradientFill g;
  g.style = style;
  g.angle = angle;
  g.scale = scale;
  g.offset = {offset_x, offset_y};
  const vector::Paint probe = gradient_probe::make(g, frame);
  // Only the laid-out geometry is read. std::get throws if the probe's paint does not hold a
  // Gradient.
  const auto& laid = std::get<vector::Paint::Gradient>(probe.variant());
  return {laid.angle, laid.scale, laid.offset.first, laid.offset.second};
}

}  // namespace fill_layout

namespace gradient_fill {
namespace {

struct Frame {
  double x0, y0, w, h;
};

// Sides are at least 1, so an empty frame still has a size that offsets can be divided by.
// Converting to double before subtracting avoids integer overflow.
Frame frame_of(const geom::Rect& r) {
  return {static_cast<double>(r.x0), static_cast<double>(r.y0),
          std::fmax(static_cast<double>(r.x1) - r.x0, 1.0), std::fmax(static_cast<double>(r.y1) - r.y0, 1.0)};
}

bool measured_across(GradientStyle style) {
  return style == GradientStyle::Linear || style == GradientStyle::Reflected;
}

// The length of the line through the frame in the direction (cos, sin).
double line_length(const Frame& f, double cos_a, double sin_a) {
  // For a 200 × 100 frame, 0° gives 200 and 45° gives min(282.8, 141.4) = 141.4. The 1e-6 floor
  // keeps axis-aligned directions from dividing by zero.
  return std::fmax(
      std::fmin(f.w / std::fmax(std::fabs(cos_a), 1e-6), f.h / std::fmax(std::fabs(sin_a), 1e-6)), 1.0);
}

// The extent of radial, angle and diamond gradients.
double radial_length(const Frame& f, double cos_a, double sin_a) {
  // For a 200 × 100 frame this is 200 at 0°, 100 at 90° and about 158 at 45°.
  const double ax = cos_a * f.w, ay = sin_a * f.h;
  return std::fmax(std::sqrt(ax * ax + ay * ay), 1.0);
}

}  // namespace

Handles handles(GradientStyle style, const geom::Rect& frame, float angle, float scale, float offset_x,
                float offset_y) {
  const Frame f = frame_of(frame);
  const double a = static_cast<double>(angle) * (std::numbers::pi / 180.0);
  const double cos_a = std::cos(a), sin_a = std::sin(a);
  const double cx = f.x0 + f.w / 2 + static_cast<double>(offset_x) * f.w;
  const double cy = f.y0 + f.h / 2 + static_cast<double>(offset_y) * f.h;
  const double len = measured_across(style) ? line_length(f, cos_a, sin_a) : radial_length(f, cos_a, sin_a);
  const double half = std::fmax(static_cast<double>(scale), 0.001) * len * 0.5;
  // Angles turn counter-clockwise while y grows downwards, so the sine is negated.
  const double hx = half * cos_a, hy = -half * sin_a;
  const auto point = [](double x, double y) {
    return HandlePoint{static_cast<float>(x), static_cast<float>(y)};
  };
  // Linear handles lie on either side of the centre; the other styles run from the centre
  // outwards. A 200 × 100 frame at the origin with angle 0, scale 1 and no offset gives (0, 50)
  // and (200, 50) for Linear, (100, 50) and (200, 50) otherwise.
  if (style == GradientStyle::Linear) return {point(cx - hx, cy - hy), point(cx + hx, cy + hy)};
  return {point(cx, cy), point(cx + hx, cy + hy)};
}

GradientLayout from_handles(GradientStyle style, const HandlePoint& start, const HandlePoint& end,
                            const geom::Rect& frame, float current_angle) {
  const float dx = end[0] - start[0], dy = end[1] - start[1];
  const float dist = std::sqrt(dx * dx + dy * dy);
  float angle = current_angle;
  // Handles that practically coincide have no direction, so the current angle is kept.
  if (dist > 0.0001f) angle = std::atan2(-dy, dx) * 57.29578f;

  const Frame f = frame_of(frame);
  const double a = static_cast<double>(angle) * (std::numbers::pi / 180.0);
  const double cos_a = std::cos(a), sin_a = std::sin(a);
  double reference = 0;
  // The reference is the handle distance at scale 1: the full length for Linear, half of it for
  // styles whose first handle is the centre.
  switch (style) {
    case GradientStyle::Linear:
      reference = line_length(f, cos_a, sin_a);
      break;
    case GradientStyle::Reflected:
      reference = line_length(f, cos_a, sin_a) / 2;
      break;
    default:
      reference = radial_length(f, cos_a, sin_a) / 2;
      break;
  }
  // Distances below 0.5 count as 0.5, which keeps the scale above zero. A Radial drag of 50 along
  // x in a 200 × 100 frame has reference 100 and gives scale 0.5.
  const float scale = static_cast<float>(std::fmax(static_cast<double>(dist), 0.5) / reference);

  double cx = start[0], cy = start[1];
  if (style == GradientStyle::Linear) {
    cx = (static_cast<double>(start[0]) + end[0]) / 2;
    cy = (static_cast<double>(start[1]) + end[1]) / 2;
  }
  return {angle, scale, static_cast<float>((cx - f.x0 - f.w / 2) / f.w),
          static_cast<float>((cy - f.y0 - f.h / 2) / f.h)};
}

}  // namespace gradient_fill
}  // namespace ostrel::compose
