#pragma once
// The transfer curve that reshapes how a shadow, glow, satin or bevel fades out.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/doc/adjust/curve.hpp"

namespace ostrel::doc::effects {

// The identity curve.
struct LinearContour {
  friend bool operator==(const LinearContour&, const LinearContour&) = default;
};

// A named curve through `points` (input and output 0..1). A true flag at place i of `corners` makes
// point i a corner; points past the end of `corners` are smooth. Lists keep the order given.
struct CustomContour {
  std::string name;
  std::vector<adjust::CurvePoint> points;
  std::vector<bool> corners;

  friend bool operator==(const CustomContour&, const CustomContour&) = default;
};

// Variants in this order: Linear, Custom.
class Contour {
 public:
  using Variant = std::variant<LinearContour, CustomContour>;

  Contour() = default;
  Contour(LinearContour l) : v_(l) {}             // NOLINT
  Contour(CustomContour c) : v_(std::move(c)) {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  bool is_linear() const noexcept { return v_.index() == 0; }
  const CustomContour* custom() const noexcept { return std::get_if<CustomContour>(&v_); }

  std::string debug_string() const;
  friend bool operator==(const Contour&, const Contour&) = default;

 private:
  Variant v_;
};

}  // namespace ostrel::doc::effects
