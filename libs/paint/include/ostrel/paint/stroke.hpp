#pragma once
// A stroke as the pen gave it (its samples and the brush) and the dabs it becomes: one stamp of
// the tip each, with every dynamic already applied.

#include <array>
#include <cstdint>
#include <vector>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/settings.hpp"

namespace ostrel::paint {

// One pen sample. Time in milliseconds, tilts and rotation in degrees, pressure and wheel 0..1.
struct StrokePoint {
  double x = 0.0;
  double y = 0.0;
  double time = 0.0;
  float pressure = 1.0f;
  float tiltX = 0.0f;
  float tiltY = 0.0f;
  float rotation = 0.0f;
  float wheel = 1.0f;
  friend bool operator==(const StrokePoint&, const StrokePoint&) = default;
};

struct Stroke {
  std::vector<StrokePoint> points;
  brush::BrushSettings brush;
};

// One stamp of the tip. Angles in radians; `opacity` is a per-dab factor, the brush's own opacity
// is applied once for the whole stroke.
struct Dab {
  double x = 0.0;
  double y = 0.0;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::uint64_t serial = 0;
  float radius = 0.5f;
  float flow = 1.0f;
  float angle = 0.0f;
  float roundness = 1.0f;
  float opacity = 1.0f;
  float depth = 1.0f;
  float tilt_angle = 0.0f;
  float tilt_squash = 1.0f;
  float wetness = 1.0f;
  float mix = 1.0f;
  bool flip_x = false;
  bool flip_y = false;
  friend bool operator==(const Dab&, const Dab&) = default;
};

// The main dabs of a whole stroke at zoom 1 (the dual brush's dabs are left out).
std::vector<Dab> dabs(const Stroke& stroke);

}  // namespace ostrel::paint

namespace ostrel::base::json {
// An object with the keys "x", "y", "time", "pressure", "tiltX", "tiltY", "rotation", "wheel" (x
// and y required), or an array in the order x, y, pressure, tiltX, tiltY, rotation, time, wheel
// whose trailing entries may be left out.
template <>
struct Codec<paint::StrokePoint> {
  static Result<paint::StrokePoint> read(const Value& v);
  static void write(Writer& w, const paint::StrokePoint& p);
  static void walk(FloatWalk& w, const paint::StrokePoint& p);
};
}  // namespace ostrel::base::json
