/*
 * Mirrors a stroke across axes through a centre point: directions() turns the mode and rotation
 * into unit axis vectors, and reflected_passes() makes one mirrored copy of the points for each.
 */
#include "ostrel/paint/symmetry.hpp"

#include <cmath>

namespace ostrel::paint {
namespace {

constexpr double DEGREES = 0.017453292519943295;

std::array<double, 2> at_angle(double radians) {
  return {std::cos(radians), std::sin(radians)};
}

}  // namespace

std::vector<std::array<double, 2>> PresetSymmetry::directions() const {
  const double theta = rotation * DEGREES;
  switch (mode) {
    case SymmetryMode::Vertical:
      return {at_angle(theta + 90.0 * DEGREES)};
    case SymmetryMode::Horizontal:
      return {at_angle(theta)};
    case SymmetryMode::Dual: {
      const auto first = at_angle(theta + 90.0 * DEGREES);
      // The second axis is the first turned a quarter: (x, y) becomes (−y, x).
      return {first, {-first[1], first[0]}};
    }
    case SymmetryMode::Diagonal:
      return {at_angle(theta + 45.0 * DEGREES)};
  }
  return {};
}

std::vector<std::vector<StrokePoint>> PresetSymmetry::reflected_passes(
    std::span<const StrokePoint> points) const {
  std::vector<std::vector<StrokePoint>> passes;
  for (const auto& d : directions()) {
    std::vector<StrokePoint>& pass = passes.emplace_back(points.begin(), points.end());
    for (StrokePoint& p : pass) {
      const double rx = p.x - center[0], ry = p.y - center[1];
      // d has unit length, so no division is needed. With centre (0, 0) and d = (1, 0), the point
      // (3, 2) lands on (3, −2).
      const double along = d[0] * rx + d[1] * ry;
      p.x = center[0] + 2.0 * along * d[0] - rx;
      p.y = center[1] + 2.0 * along * d[1] - ry;
    }
  }
  return passes;
}

}  // namespace ostrel::paint
