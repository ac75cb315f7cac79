#pragma once
// The Gradient tool's pixels: the parameter t of a pixel centre for each gradient shape, the colour
// at t between straight RGBA stops, and whole rows of it for blend_into.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::fill {

using raster::Rgba;

enum class GradientShape : std::uint8_t { Linear, Radial, Angle, Reflected, Diamond };

struct GradientStop {
  float t = 0;
  Rgba color{};
};

struct Gradient {
  float from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  GradientShape shape = GradientShape::Linear;
  std::vector<GradientStop> stops;  // sorted by t
  bool reverse = false;
  bool dither = false;

  // t of the pixel centre (x + 0.5, y + 0.5), clamped to 0..1 and reversed when asked.
  float t_at(std::int32_t x, std::int32_t y) const noexcept;
  // The colour at t: the first stop's before it, the last's after it, linear between.
  Rgba color_at(float t) const noexcept;
  // Pixels (x0 + i, y), dithered when asked.
  void row(std::int32_t x0, std::int32_t y, std::span<Rgba> out) const noexcept;
};

}  // namespace ostrel::algo::fill
