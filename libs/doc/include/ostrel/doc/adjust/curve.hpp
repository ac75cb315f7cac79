#pragma once
// Tone curves: points in normalised levels, sampled into the 256 output levels that the renderer,
// the curve parameters and the PSD curves block use.

#include <array>
#include <span>
#include <vector>

namespace ostrel::doc::adjust {

// One point of a tone curve (also of the custom contours of layer effects and of duotone inks).
struct CurvePoint {
  float input = 0;   // 0..1
  float output = 0;  // 0..1
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// The outputs at inputs 0, 1/255, ..., 1 of the polyline through the points (in any order), flat
// before the first point and after the last, each in 0..1. Points with a non-finite coordinate are
// ignored; with fewer than two points left the curve is the identity.
std::array<float, 256> curve_map_outputs(std::span<const CurvePoint> points);

// The drawn-curve form of a list of output levels: point i has input i/255. A missing or
// non-finite level repeats the one before it (0 before the first usable level).
std::vector<CurvePoint> curve_map(std::span<const float> outputs);

}  // namespace ostrel::doc::adjust
