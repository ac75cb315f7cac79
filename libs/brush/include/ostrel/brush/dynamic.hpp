#pragma once
// A brush property that varies from dab to dab: random jitter, the input that drives it, how long
// a fade lasts, how low the input may push it and the response curve the input passes through.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/curve.hpp"

namespace ostrel::brush {

enum class Control : std::uint8_t { Off, Fade, PenPressure, PenTilt, StylusWheel, Rotation, InitialDirection, Direction };

struct Dynamic {
  float jitter = 0.0f;
  Control control = Control::Off;
  std::uint32_t fadeSteps = 25;
  float minimum = 0.0f;
  ResponseCurve curve;

  // The fade control's input at a dab of the stroke (0 is the first): 1 at the start, falling
  // linearly to 0 after `fadeSteps` dabs; a fade of 0 steps is already over.
  float fade_input(std::uint64_t dab) const noexcept;

  // The fraction of the property at one dab: the control's input (0..1; ignored while the control
  // is off) through the curve, scaled into minimum..1, then shrunk by a random fraction up to the
  // jitter, never below the minimum. `random` is a number in 0..1; jitter and minimum are used
  // within 0..1.
  float fraction(float input, float random) const noexcept;

  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};

}  // namespace ostrel::brush

template <>
struct ostrel::base::EnumNames<ostrel::brush::Control> {
  static constexpr std::array<std::string_view, 8> names{
      "off", "fade", "penPressure", "penTilt", "stylusWheel", "rotation", "initialDirection", "direction"};
};

namespace ostrel::base::json {
template <>
struct Codec<brush::Control> {
  static Result<brush::Control> read(const Value& v);
  static void write(Writer& w, brush::Control c);
};
template <>
struct Codec<brush::Dynamic> {
  static Result<brush::Dynamic> read(const Value& v);
  static void write(Writer& w, const brush::Dynamic& d);
};
}  // namespace ostrel::base::json
