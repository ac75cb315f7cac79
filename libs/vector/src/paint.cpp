/*
 * Turns a document fill into a paint that can be asked for its colour at a point. from_fill picks
 * a solid, a pattern tile or a gradient, and falls back to transparent when there is nothing to
 * draw. A gradient gets its stops sorted and, if linear or reflected, its ends snapped to pixels
 * before the constructor derives its frame: centre, direction and lengths. The sampler then uses
 * that frame to reduce a point to a position t from 0 to 1, looks up the stops there, adds any
 * dither and converts the colour last.
 */
#include "ostrel/vector/paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "ostrel/base/saturating.hpp"
#include "ostrel/vector/gradient_stops.hpp"

namespace ostrel::vector {
namespace {

using doc::GradientStyle;

constexpr double kPi = std::numbers::pi;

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
  // The line is cut by whichever pair of sides it reaches first: a 200 by 100 box at 45° gives
  // min(282.8, 141.4) = 141.4. The 1e-6 floor avoids dividing by zero along an axis, and the outer
  // fmax keeps the result at 1 or more, even for a NaN angle.
  return std::fmax(
      std::fmin(s.x / std::fmax(std::fabs(cos_t), 1e-6), s.y / std::fmax(std::fabs(sin_t), 1e-6)), 1.0);
}

double effective_scale(float scale) {
  // Zero, negative and NaN scales all become 0.001, since fmax ignores a NaN operand, so the
  // lengths built from the scale stay above zero.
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
  // Angles run counterclockwise while y grows downwards, hence the minus sign: at 90° the line
  // points up the canvas.
  const double dx = std::cos(theta), dy = -std::sin(theta);
  const double h = span(size, std::cos(theta), std::sin(theta)) * effective_scale(g.scale) * 0.5;
  // The small addend keeps an end that rounding left just under a whole pixel, such as 99.99999,
  // from dropping to 99.
  const double ex = std::floor(cx + h * dx + 0.0001), ey = std::floor(cy + h * dy + 0.0001);
  const bool linear = g.style == GradientStyle::Linear;
  double sx = cx, sy = cy, ncx = cx, ncy = cy;
  // A linear gradient snaps both ends and moves its centre to their midpoint. A reflected one
  // keeps its centre and snaps the one end, so its vector is half the full length and lambda
  // doubles it.
  if (linear) {
    sx = std::floor(cx - h * dx + 0.0001);
    sy = std::floor(cy - h * dy + 0.0001);
    ncx = (sx + ex) / 2;
    ncy = (sy + ey) / 2;
  }
  const double vx = ex - sx, vy = ey - sy;
  const double len = std::sqrt(vx * vx + vy * vy);
  // If the snapped ends fall together or the length is not finite, there is no usable direction,
  // and the gradient keeps its unsnapped values.
  if (!(len >= 0.5) || !std::isfinite(len)) return;
  const double theta2 = std::atan2(-vy, vx);
  const double lambda = linear ? len : 2 * len;
  g.angle = static_cast<float>(theta2 * (180.0 / kPi));
  // The scale is divided by the span at the new angle, so that frame_of multiplies back to lambda.
  // A box 99.5 wide and 50 high at x = 0, angle 0 and scale 1, has its ends snapped to 0 and 99:
  // the scale becomes 99 / 99.5 and the centre moves from 49.75 to 49.5.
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
  // Full width of the radial and diamond shapes: the box's width at 0°, its height at 90°, and a
  // blend of the two between.
  f.extent = std::fmax(std::sqrt(ax * ax + ay * ay), 1.0) * s;
  // Half a pixel in x and y, projected on the gradient line. Subtracting it makes a sample at a
  // pixel's centre count as one at its top-left corner, in step with the snapped ends.
  f.corner = (f.cos - f.sin) / 2;
  return f;
}

}  // namespace

Paint::Paint(Variant v) : v_(std::move(v)) {
  // The frame depends on the gradient alone, so it is derived once instead of at each sample.
  // Angle, scale and offset must have their final values by now.
  if (const auto* g = std::get_if<Gradient>(&v_)) frame_ = frame_of(*g);
}

Paint Paint::from_fill(const doc::Fill& fill, const Box& shape_box, const Box& canvas_box,
                       const pattern::PreparedPatterns* patterns, const color::light::ColorIntake& colors) {
  if (const auto* c = fill.solid()) return Paint(Solid{rgba_of(*c)});
  if (const auto* p = fill.pattern()) {
    auto tile = patterns ? patterns->get(p->id, p->name) : nullptr;
    if (!tile) return Paint(Transparent{});
    // Linked, the tile starts at the shape's top-left pixel corner, as a fill layer's starts at its
    // frame's: moving the shape carries its pattern along.
    const auto corner = [](double v) {
      return std::isfinite(v) ? base::saturating_cast<std::int32_t>(std::floor(v)) : 0;
    };
    const std::int32_t x0 = corner(shape_box[0]), y0 = corner(shape_box[1]);
    // One pixel is enough, because Placement::make reads just the frame's corner and whether it is
    // empty.
    const geom::Rect frame{x0, y0, base::sat_add(x0, std::int32_t{1}), base::sat_add(y0, std::int32_t{1})};
    return Paint(Pattern{std::move(tile), pattern::Placement::make(frame, p->link, p->phase.first, p->phase.second,
                                                                   p->scale, p->angle)});
  }
  const auto* src = fill.gradient();
  if (!src) return Paint(Transparent{});

  Gradient g;
  g.box = src->align ? shape_box : canvas_box;
  g.stops.reserve(src->stops.size());
  for (const auto& [pos, colour] : src->stops) g.stops.emplace_back(pos, colors.shown_rgba(colour));
  g.colors = colors;
  gradient_stops::sort_by_position(g.stops);
  g.opacity_stops = src->opacity_stops;
  gradient_stops::sort_by_position(g.opacity_stops);
  g.midpoints = src->midpoints;
  g.angle = src->angle;
  g.scale = src->scale;
  g.offset = src->offset;
  g.reverse = src->reverse;
  g.dither = src->dither;
  g.style = src->style;
  // Snapping reads the box, angle, scale, offset and style, so it has to come after they are set
  // and before the constructor computes the frame.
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
      // Measured clockwise on screen from the gradient's direction: at angle 0 a point straight
      // below the centre gives 0.25 and one straight above gives -0.25, which the correction below
      // turns into 0.75.
      const double turns = (f.theta - std::atan2(-dy, dx)) / (2 * kPi);
      t = turns - std::trunc(turns);
      if (t < 0) t += 1;
      break;
    }
    case GradientStyle::Reflected:
      t = std::fabs(along - f.corner) / (f.length / 2);
      break;
    case GradientStyle::Diamond: {
      // The offset at right angles to the gradient line; the sum of both absolute offsets is
      // constant along a diamond's outline.
      const double across = f.sin * dx + f.cos * dy;
      t = (std::fabs(along) + std::fabs(across)) / (f.extent / 2);
      break;
    }
  }
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  // Reversing after the clamp swaps the end colours as well, so points beyond the ends take the
  // opposite stop.
  if (g.reverse) t = 1 - t;
  const auto tf = static_cast<float>(t);

  Rgba c = gradient_stops::sample(g.stops, g.midpoints, g.opacity_stops, tf);
  if (g.dither) {
    const float noise = gradient_stops::dither_noise(base::saturating_cast<std::int32_t>(std::floor(x)),
                                                     base::saturating_cast<std::int32_t>(std::floor(y)));
    // One noise value goes to all three colour channels and alpha is left alone; the clamp holds
    // the result within 0 to 1.
    for (int i = 0; i < 3; ++i) c[i] = std::clamp(c[i] + noise, 0.0f, 1.0f);
  }
  return g.colors.rgba(c);
}

}  // namespace ostrel::vector
