#pragma once
// The shape of a gradient, shared by gradient fills and the gradient effects.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc {

enum class GradientStyle : std::uint8_t { Linear, Radial, Angle, Reflected, Diamond };

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::GradientStyle> {
  static constexpr std::array<std::string_view, 5> names{"Linear", "Radial", "Angle", "Reflected", "Diamond"};
};
