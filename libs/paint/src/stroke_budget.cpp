// Upper bounds of a stroke's work before it starts. The points are smoothed exactly as the stroke
// will smooth them (cheap: at most 64 points per sample, no dabs), then each walked segment is
// bounded by the smallest spacing and the largest dab its pen values allow. Sizes only shrink under
// jitter, spacing never drops below half a pixel, and scattering only moves dabs, so no dab is
// missed; the bounds are loose only where pressure or another control varies along a segment.

#include "ostrel/paint/stroke_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "float_ops.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "soft_profile.hpp"
#include "tip_shape.hpp"

namespace ostrel::paint {
namespace {

using brush::Control;

struct Range {
  float lo = 1.0f;
  float hi = 1.0f;
};

// A control input over a straight segment between two pen states: the inputs that interpolate
// linearly are monotone along it; the others are bounded by what they can reach.
Range input_range(Control c, const StrokePoint& a, const StrokePoint& b) {
  const auto unit = [](float v) {
    return std::isnan(v) ? Range{0.0f, 1.0f} : Range{clampf(v, 0.0f, 1.0f), clampf(v, 0.0f, 1.0f)};
  };
  const auto span = [&](float x, float y) {
    const Range ra = unit(x), rb = unit(y);
    return Range{std::min(ra.lo, rb.lo), std::max(ra.hi, rb.hi)};
  };
  switch (c) {
    case Control::PenPressure:
      return span(a.pressure, b.pressure);
    case Control::StylusWheel:
      return span(a.wheel, b.wheel);
    case Control::PenTilt: {
      // The tilt's length is largest at an end of the segment and may reach 0 between.
      const float h = std::max(std::hypot(a.tiltX, a.tiltY), std::hypot(b.tiltX, b.tiltY));
      if (std::isnan(h)) return {0.0f, 1.0f};
      return {1.0f - clampf(h / 90.0f, 0.0f, 1.0f), 1.0f};
    }
    case Control::Rotation: {
      if (std::floor(a.rotation / 360.0f) != std::floor(b.rotation / 360.0f) || !std::isfinite(a.rotation) ||
          !std::isfinite(b.rotation)) {
        return {0.0f, 1.0f};
      }
      StepInput sa, sb;
      sa.point = a;
      sb.point = b;
      const float va = control_value(c, 0, sa), vb = control_value(c, 0, sb);
      return {std::min(va, vb), std::max(va, vb)};
    }
    case Control::Fade:
      return {0.0f, 1.0f};
    default:
      return {1.0f, 1.0f};
  }
}

struct SizeRanges {
  Range spacing;  // the factor spacing is computed with
  Range size;     // the factor dabs are drawn with
};

SizeRanges size_ranges(const brush::BrushSettings& b, const StrokePoint& p, const StrokePoint& q) {
  const brush::Dynamic& d = b.shapeDynamics.size;
  if (b.shapeDynamics.enabled && d.control != Control::Off) {
    if (d.control == Control::InitialDirection || d.control == Control::Direction) return {};
    const float m = clampf(d.minimum, 0.0f, 1.0f);
    const auto f = [&](float v) { return m + (1.0f - m) * d.curve.eval(v); };
    const Range in = input_range(d.control, p, q);
    const Range size{f(in.lo), f(in.hi)};
    // Spacing reads a fade at its first step.
    const Range spacing = d.control == Control::Fade ? Range{f(1.0f), f(1.0f)} : size;
    return {spacing, size};
  }
  if (b.pressureSize) {
    const Range in = input_range(Control::PenPressure, p, q);
    return {in, in};
  }
  return {};
}

// Pixels a dab of this radius reaches from its centre, as dab_rect measures it.
double reach_of(float radius, bool sampled, bool aliased_round, float hardness) {
  float e;
  if (sampled) {
    e = radius * 1.41421354f;
  } else if (aliased_round) {
    e = radius;
  } else {
    e = maxf(SoftProfile(radius, hardness).extent, radius);
  }
  return std::ceil(static_cast<double>(e)) + 1.0;
}

double side_of(double reach) {
  return 2.0 * reach + 1.0;
}

std::uint64_t saturate(double v) {
  if (!(v >= 0.0)) return 0;
  if (v >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

struct Box {
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
  void add(const Box& o) {
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
};

// 64 × 64 tiles a box of pixels touches.
double tiles_of(const Box& b) {
  if (b.empty()) return 0.0;
  const double cols = std::floor(b.x1 / 64.0) - std::floor(b.x0 / 64.0) + 1.0;
  const double rows = std::floor(b.y1 / 64.0) - std::floor(b.y0 / 64.0) + 1.0;
  return cols * rows;
}

class Estimator {
 public:
  explicit Estimator(const brush::BrushSettings& brush) : b_(sanitised(brush)) {
    main_sampled_ = usable_tip(b_.tip) != nullptr;
    dual_sampled_ = usable_tip(b_.dualBrush.tip) != nullptr;
    per_step_ = b_.scattering.enabled
                    ? static_cast<double>(std::clamp<std::uint32_t>(b_.scattering.count, 1, 16))
                    : 1.0;
    if (b_.buildUp) interval_ = 1000.0 / static_cast<double>(clampf(b_.buildUpRate, 0.1f, 1000.0f));
    snap_ = b_.aliased && b_.size * maxf(b_.spacing, 0.01f) <= 1.0f;
    if (b_.dualBrush.enabled) {
      const brush::DualBrush& d = b_.dualBrush;
      dual_per_step_ = static_cast<double>(std::clamp<std::uint32_t>(d.count, 1, 16));
      dual_spacing_ = std::max(static_cast<double>(maxf(d.size, 1.0f) * maxf(d.spacing, 0.01f)), 0.5);
      const float radius = maxf(d.size * 0.5f, 0.5f);
      dual_reach_ = reach_of(radius, dual_sampled_, false, d.hardness);
      dual_inflate_ = dual_reach_ + std::ceil(static_cast<double>(d.scatter * radius)) + 1.0;
    }
  }

  void walk(StrokePoint p) {
    const brush::Pose& pose = b_.pose;
    if (pose.enabled) {
      if (pose.overridePressure) p.pressure = pose.pressure;
      if (pose.overrideTilt) {
        p.tiltX = pose.tiltX;
        p.tiltY = pose.tiltY;
      }
      if (pose.overrideRotation) p.rotation = pose.rotation;
    }
    if (!last_) {
      // The first dab of each tip, whenever it is placed.
      segment(p, p, 1.0, b_.dualBrush.enabled ? 1.0 : 0.0);
      last_ = p;
      return;
    }
    const StrokePoint l = *last_;
    const double dx = p.x - l.x;
    const double dy = p.y - l.y;
    const double dist = std::sqrt(dx * dx + dy * dy);
    const double dt = p.time - l.time;
    const bool timed = dt > 0.0 && std::isfinite(dt);
    double steps = 0.0;
    double dual_steps = 0.0;
    const SizeRanges f = size_ranges(b_, l, p);
    if (!std::isfinite(dist)) {
      // Coordinates are finite wherever points are read; a stroke to infinity is never cheap.
      steps = std::numeric_limits<double>::infinity();
      dual_steps = b_.dualBrush.enabled ? steps : 0.0;
    } else if (dist > 1e-9) {
      const double spacing = min_spacing(f.spacing.lo);
      const double by_distance = std::floor((dist + 1e-9) / spacing) + 1.0;
      if (!b_.spacingEnabled && timed) {
        steps += std::min(std::max(std::ceil(2.0 * dist), 1.0), std::floor(dt / 8.0) + 1.0);
      } else if (snap_) {
        steps += dist <= 9'999'990.0 ? std::ceil(dist) + 1.0 : by_distance;
      } else {
        steps += by_distance;
      }
      if (b_.dualBrush.enabled) dual_steps = std::floor((dist + 1e-9) / dual_spacing_) + 1.0;
    }
    if (interval_ && timed)
      steps += dt > 4.0 * *interval_ ? 1.0 : std::min(512.0, std::floor(dt / *interval_) + 1.0);
    segment(l, p, steps, dual_steps);
    last_ = p;
  }

  StrokeEstimate result() const {
    StrokeEstimate e;
    e.dabs = saturate(dabs_);
    e.dab_area = saturate(area_);
    if (!bounds_.empty()) {
      e.bounds = {base::saturating_cast<std::int32_t>(bounds_.x0),
                  base::saturating_cast<std::int32_t>(bounds_.y0),
                  base::saturating_cast<std::int32_t>(bounds_.x1 + 1.0),
                  base::saturating_cast<std::int32_t>(bounds_.y1 + 1.0)};
    }
    const double box_tiles = tiles_of(bounds_) * (b_.dualBrush.enabled ? 2.0 : 1.0);
    e.coverage_tiles = saturate(std::min(tiles_, box_tiles));
    return e;
  }

 private:
  double min_spacing(float f) const {
    const float s = maxf(f * b_.size, 1.0f) * maxf(b_.spacing, 0.01f);
    return std::max(static_cast<double>(s), 0.5);
  }

  // Adds the dabs of a segment walked from a to b: their count, their area and the tiles and
  // bounds of the band they can cover.
  void segment(const StrokePoint& a, const StrokePoint& p, double steps, double dual_steps) {
    const SizeRanges f = size_ranges(b_, a, p);
    const float radius = maxf(f.size.hi * b_.size * 0.5f, 0.5f);
    const double reach = reach_of(radius, main_sampled_, b_.aliased && !main_sampled_, b_.hardness);
    double inflate = reach + 1.0;
    if (b_.scattering.enabled && b_.scattering.scatter.jitter > 0.0f) {
      inflate += std::ceil(static_cast<double>(b_.scattering.scatter.jitter * radius));
    }
    dabs_ += steps * per_step_ + dual_steps * dual_per_step_;
    area_ += steps * per_step_ * side_of(reach) * side_of(reach) +
             dual_steps * dual_per_step_ * side_of(dual_reach_) * side_of(dual_reach_);
    if (steps > 0.0) band(a, p, inflate);
    if (dual_steps > 0.0) band(a, p, dual_inflate_);
  }

  // The tiles along a segment, in pieces so that a long diagonal does not count its whole box.
  void band(const StrokePoint& a, const StrokePoint& p, double inflate) {
    const double dist = std::hypot(p.x - a.x, p.y - a.y);
    const double pieces = std::isfinite(dist) ? std::clamp(std::ceil(dist / 256.0), 1.0, 256.0) : 1.0;
    const int n = static_cast<int>(pieces);
    for (int i = 0; i < n; ++i) {
      const double t0 = i / pieces, t1 = (i + 1) / pieces;
      const double xa = a.x + (p.x - a.x) * t0, xb = a.x + (p.x - a.x) * t1;
      const double ya = a.y + (p.y - a.y) * t0, yb = a.y + (p.y - a.y) * t1;
      const Box box{std::floor(std::min(xa, xb)) - inflate, std::floor(std::min(ya, yb)) - inflate,
                    std::floor(std::max(xa, xb)) + inflate, std::floor(std::max(ya, yb)) + inflate};
      tiles_ += tiles_of(box);
      bounds_.add(box);
    }
  }

  brush::BrushSettings b_;
  bool main_sampled_ = false;
  bool dual_sampled_ = false;
  double per_step_ = 1.0;
  std::optional<double> interval_;
  bool snap_ = false;
  double dual_per_step_ = 0.0;
  double dual_spacing_ = 1.0;
  double dual_reach_ = 0.0;
  double dual_inflate_ = 0.0;
  std::optional<StrokePoint> last_;
  double dabs_ = 0.0;
  double area_ = 0.0;
  double tiles_ = 0.0;
  Box bounds_;
};

}  // namespace

StrokeEstimate estimate_stroke(const brush::BrushSettings& brush, std::span<const StrokePoint> points,
                               float zoom) {
  if (points.empty()) return {};
  Estimator est(brush);
  Smoother smoother(brush.smoothing, zoom);
  std::vector<StrokePoint> smoothed;
  for (const StrokePoint& p : points) {
    smoothed.clear();
    smoother.push(p, smoothed);
    for (const StrokePoint& q : smoothed) est.walk(q);
  }
  if (auto p = smoother.catch_up_on_end()) est.walk(*p);
  return est.result();
}

}  // namespace ostrel::paint
