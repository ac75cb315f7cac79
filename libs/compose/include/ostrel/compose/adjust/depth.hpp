#pragma once
// The sample depth an adjustment is evaluated for, and the quantisation of its tone tables.

#include <optional>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::compose::adjust {

// The document's sample type, or none: the unquantised evaluation, which follows the 8/16-bit
// formulas with tone tables that are not rounded to any step.
using Depth = std::optional<color::SampleType>;

// How the tone tables of a depth round their values.
struct Quantisation {
  bool quantise = false;
  float steps = 0.0f;
};

// 255 steps at 8-bit, 32768 (not 65535) at 16-bit, none at 32-bit float and without a depth.
constexpr Quantisation quantisation(Depth depth) noexcept {
  if (depth == color::SampleType::U8) return {true, 255.0f};
  if (depth == color::SampleType::U16) return {true, 32768.0f};
  return {};
}

constexpr bool is_float(Depth depth) noexcept {
  return depth == color::SampleType::F32;
}

}  // namespace ostrel::compose::adjust
