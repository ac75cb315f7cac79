#pragma once
// The gradient of gradient paints and of the gradient overlay: a colour ramp, its own opacity ramp
// and its placement. Stops keep the order and values they were given; nothing is sorted or clamped.

#include <string>
#include <utility>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/gradient_style.hpp"

namespace ostrel::doc::effects {

struct Gradient {
  std::vector<std::pair<float, color::Color>> stops;   // (position 0..1, colour)
  std::vector<std::pair<float, float>> opacity_stops;  // (position 0..1, opacity 0..1)
  GradientStyle style = GradientStyle::Linear;
  float angle = 0;  // degrees
  float scale = 1;  // 1 = 100 %
  bool reverse = false;
  bool align = true;                     // aligned with the layer
  std::pair<float, float> offset{0, 0};  // fractions, horizontal then vertical

  // The gradient with every colour stop's colour in `mode`; positions and opacities unchanged.
  Gradient in_mode(color::ColorMode mode) const;
  std::string debug_string() const;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

}  // namespace ostrel::doc::effects
