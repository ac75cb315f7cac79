#pragma once
// What a glow or a stroke effect paints with: one colour, a gradient or a document pattern.

#include <string>
#include <utility>
#include <variant>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/effects/gradient.hpp"

namespace ostrel::doc::effects {

// A pattern of the document's pattern list, found by `id`; `name` is its display name.
struct PatternPaint {
  std::string name;
  std::string id;
  float scale = 1;  // 1 = 100 %

  friend bool operator==(const PatternPaint&, const PatternPaint&) = default;
};

// Variants in this order: Color, Gradient, Pattern.
class FxPaint {
 public:
  using Variant = std::variant<color::Color, Gradient, PatternPaint>;

  FxPaint() = default;
  FxPaint(color::Color c) : v_(c) {}             // NOLINT: a colour is a colour paint
  FxPaint(Gradient g) : v_(std::move(g)) {}      // NOLINT
  FxPaint(PatternPaint p) : v_(std::move(p)) {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  const color::Color* color() const noexcept { return std::get_if<color::Color>(&v_); }
  const Gradient* gradient() const noexcept { return std::get_if<Gradient>(&v_); }
  const PatternPaint* pattern() const noexcept { return std::get_if<PatternPaint>(&v_); }

  // The paint with its colours in `mode` (a pattern paint is returned unchanged).
  FxPaint in_mode(color::ColorMode mode) const;
  std::string debug_string() const;
  friend bool operator==(const FxPaint&, const FxPaint&) = default;

 private:
  Variant v_{color::Color{}};
};

}  // namespace ostrel::doc::effects
