#pragma once
// The paint of fill layers, shape fills and shape strokes: a solid colour, a gradient or a
// reference to a document pattern. A plain value: copies are deep, equality is field by field.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/gradient_style.hpp"

namespace ostrel::doc {

struct GradientFill {
  std::vector<std::pair<float, color::Color>> stops;  // stored order; positions 0..1
  float angle = 0;                                     // degrees
  float scale = 1;                                     // 1 = the natural length
  GradientStyle style = GradientStyle::Linear;
  bool reverse = false;
  std::vector<std::pair<float, float>> opacity_stops;  // (position, opacity 0..1)
  std::vector<float> midpoints;                        // one per interval; 0.5 = halfway
  std::pair<float, float> offset{0, 0};                // fractions of the layout box
  bool dither = false;
  bool align = true;  // true: laid out in the layer's own frame; false: over the canvas
  friend bool operator==(const GradientFill&, const GradientFill&) = default;
};

struct PatternFill {
  std::string name;
  float scale = 1;
  std::string id;
  float angle = 0;
  bool link = true;
  std::pair<float, float> phase{0, 0};
  friend bool operator==(const PatternFill&, const PatternFill&) = default;
};

// Variants in this order: Solid, Gradient, Pattern.
class Fill {
 public:
  using Variant = std::variant<color::Color, GradientFill, PatternFill>;

  Fill() = default;
  Fill(color::Color solid) : v_(solid) {}  // NOLINT: a colour is a solid fill
  Fill(GradientFill g) : v_(std::move(g)) {}  // NOLINT
  Fill(PatternFill p) : v_(std::move(p)) {}   // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  const color::Color* solid() const noexcept { return std::get_if<color::Color>(&v_); }
  const GradientFill* gradient() const noexcept { return std::get_if<GradientFill>(&v_); }
  const PatternFill* pattern() const noexcept { return std::get_if<PatternFill>(&v_); }

  // The fill with its colours expressed in another mode (a pattern fill is returned unchanged).
  Fill in_mode(color::ColorMode mode) const;
  // A deterministic text that reflects every field (it feeds cache fingerprints).
  std::string debug_string() const;

  friend bool operator==(const Fill&, const Fill&) = default;

 private:
  Variant v_{color::Color{}};
};

}  // namespace ostrel::doc
