/*
 * Decides whether a path and its optional stroke are cheap enough to render, returning a message
 * for the first limit broken or nothing when all hold. The knot count comes first, then
 * coordinates and the estimated point count; the dash estimate is last because it uses the length
 * and points summed before it.
 */
#include <cmath>
#include <cstdint>

#include "curve.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/vector/flatten.hpp"

namespace ostrel::vector::flatten {
namespace {

using doc::vector::Segment;

constexpr std::size_t kMaxKnots = 4096;
constexpr std::uint64_t kMaxPoints = 100000;
constexpr double kMaxDashWork = 100000;
constexpr double kMaxCoordinate = 1000000;
// Stored shapes are estimated at the finest tolerance any renderer uses, whatever this one will use.
constexpr double kEstimateTolerance = 0.01;

bool coordinate_ok(double v) {
  return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

}  // namespace

std::optional<std::string> validate_shape(const doc::vector::Path& path,
                                          const std::optional<doc::vector::ShapeStroke>& stroke) {
  std::size_t knots = 0;
  for (const auto& sp : path.subpaths) {
    if (__builtin_add_overflow(knots, sp.knots.size(), &knots)) return "too many path knots";
  }
  // Subpaths are capped as well, because empty ones add no knots.
  if (knots > kMaxKnots || path.subpaths.size() > kMaxKnots) return "shape path exceeds 4096 knots/subpaths";

  std::uint64_t points = 0;
  double total_length = 0;
  for (const auto& sp : path.subpaths) {
    for (const auto& k : sp.knots) {
      // Handles are checked like anchors, and before the segments of the same subpath are
      // measured.
      for (const auto& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        if (!coordinate_ok(p.x) || !coordinate_ok(p.y))
          return "shape coordinates must be finite and within ±1000000 px";
      }
    }
    // The extra point is the start: four straight segments count as five points.
    points = base::sat_add<std::uint64_t>(points, 1);
    detail::for_each_segment(sp, [&](const Segment& s) {
      const std::uint32_t n = detail::is_straight(s) ? 1 : detail::piece_count(s, kEstimateTolerance);
      points = base::sat_add<std::uint64_t>(points, n);
      total_length += detail::control_length(s);
    });
  }
  if (points > kMaxPoints) return "shape tessellation exceeds 100000 points";
  if (!stroke) return std::nullopt;

  if (auto err = stroke->validate()) return err;
  if (!stroke->dashes.empty() && stroke->width > 0) {
    double d = 0;
    for (float v : stroke->dashes) d += static_cast<double>(v);
    const double k = static_cast<double>(stroke->dashes.size());
    const double w = static_cast<double>(stroke->width);
    // Each repeat of the pattern costs one step per entry. A 6000 px path with width 2 and dashes
    // {2, 1} gives (6000 / 6 + 2) * 2 = 2004 steps, plus the points.
    const double work = (total_length / (d * w) + 2) * k + static_cast<double>(points);
    // A pattern that sums to 0 would make the quotient infinite or NaN, which the first test
    // rejects.
    if (!std::isfinite(work) || work > kMaxDashWork) {
      return "dash pattern is too dense for this path (100000 step budget)";
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::vector::flatten
