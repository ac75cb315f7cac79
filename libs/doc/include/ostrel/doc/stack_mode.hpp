#pragma once
// The statistic a smart object computes per pixel across the layers of its contents.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc {

enum class StackMode : std::uint8_t {
  Entropy,
  Kurtosis,
  Maximum,
  Mean,
  Median,
  Minimum,
  Range,
  Skewness,
  StandardDeviation,
  Summation,
  Variance
};

// "None", or "Some(Median)": part of the smart-object render cache key, so it must stay stable.
std::string stack_mode_debug_string(std::optional<StackMode> mode);

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::StackMode> {
  static constexpr std::array<std::string_view, 11> names{
      "Entropy", "Kurtosis", "Maximum",           "Mean",      "Median",  "Minimum",
      "Range",   "Skewness", "StandardDeviation", "Summation", "Variance"};
};
