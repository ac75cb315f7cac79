#pragma once
// Painting symmetry of a preset: one or two mirror axes through a centre, turned by a rotation.
// Every stroke is repeated once per axis, mirrored; the stroke itself is not one of the copies, and
// the pen data (pressure, tilt, rotation, wheel, time) is carried over unmirrored.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::paint {

enum class SymmetryMode : std::uint8_t { Vertical, Horizontal, Dual, Diagonal };

struct PresetSymmetry {
  std::array<double, 2> center{0.0, 0.0};  // document pixels
  double rotation = 0.0;                   // degrees
  SymmetryMode mode = SymmetryMode::Vertical;

  // Unit directions of the mirror axes: two for Dual (the second perpendicular to the first),
  // else one.
  std::vector<std::array<double, 2>> directions() const;
  // One mirrored copy of the whole point list per axis, in the order of directions().
  std::vector<std::vector<StrokePoint>> reflected_passes(std::span<const StrokePoint> points) const;

  friend bool operator==(const PresetSymmetry&, const PresetSymmetry&) = default;
};

}  // namespace ostrel::paint

template <>
struct ostrel::base::EnumNames<ostrel::paint::SymmetryMode> {
  static constexpr std::array<std::string_view, 4> names{"vertical", "horizontal", "dual", "diagonal"};
};
