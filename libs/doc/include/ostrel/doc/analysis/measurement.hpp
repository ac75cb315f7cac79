#pragma once
// The document's measurement record: the scale from pixels to logical units, the count groups
// with their markers, and the ruler line. Plain values: copies are deep, equality is field by
// field. Nothing is checked across fields: the measurement commands decide what an active group
// past the end of the list or a zero length means.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::doc::analysis {

// pixel_length pixels measure logical_length units.
struct MeasurementScale {
  double pixel_length = 1.0;
  double logical_length = 1.0;
  std::string units = "pixels";
  friend bool operator==(const MeasurementScale&, const MeasurementScale&) = default;
};

struct CountGroup {
  std::string name = "Count Group 1";
  color::Color color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  std::uint32_t marker_size = 1;  // the commands set 1..10
  std::uint32_t label_size = 8;   // the commands set 8..72
  bool visible = true;
  std::vector<geom::Point> points;  // document pixels
  friend bool operator==(const CountGroup&, const CountGroup&) = default;
};

// Points are document pixels, not clamped to the canvas.
struct Ruler {
  geom::Point start;  // with a protractor, where both arms meet
  geom::Point end;
  std::optional<geom::Point> protractor;  // end of the second arm, which runs from start
  friend bool operator==(const Ruler&, const Ruler&) = default;
};

struct Measurement {
  MeasurementScale scale;
  std::vector<CountGroup> count_groups;
  std::uint64_t active_count_group = 0;  // index into count_groups
  std::optional<Ruler> ruler;
  friend bool operator==(const Measurement&, const Measurement&) = default;
};

}  // namespace ostrel::doc::analysis
