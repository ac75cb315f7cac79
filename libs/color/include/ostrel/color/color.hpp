#pragma once
// The colour value of the whole system: a colour mode, four channel values in that mode's layout
// and an alpha. sRGB is the hub: every conversion between two modes passes through it.
//
// Channel layout of `c`: grey class (Bitmap, Grayscale, Duotone) c[0] grey; RGB class (Indexed,
// Rgb, Multichannel) c[0..2] sRGB; Cmyk c[0..3] inks; Lab c[0] = L / 100, c[1] = (a + 128) / 255,
// c[2] = (b + 128) / 255. Unused channels are 0 in every colour produced here.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::color {

struct Color {
  ColorMode mode = ColorMode::Rgb;
  std::array<float, 4> c{0, 0, 0, 0};
  float alpha = 1.0f;

  // sRGB red, green, blue; nothing clamped but what the Lab conversion clamps itself.
  std::array<float, 3> to_rgb() const;
  // The colour in another mode (an RGB-class colour asked for another RGB-class mode is returned
  // unchanged, its mode included; an RGB-class target gives mode Rgb).
  Color in_mode(ColorMode target) const;

  // "Color { mode: Rgb, c: [1.0, 0.5, 0.0, 0.0], alpha: 1.0 }"
  std::string debug_string() const;
  friend bool operator==(const Color&, const Color&) = default;
};

// A gradient's colour stops: (position 0..1 along the gradient, colour) in stored order.
using GradientStops = std::vector<std::pair<float, Color>>;
// An optional colour with an amount (a spot channel's ink and its solidity).
using ColorWithAmount = std::optional<std::pair<Color, float>>;

}  // namespace ostrel::color
