#pragma once
// The direction in which a text layer's lines run.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc::text {

enum class Orientation : std::uint8_t { Horizontal, Vertical };

}  // namespace ostrel::doc::text

template <>
struct ostrel::base::EnumNames<ostrel::doc::text::Orientation> {
  static constexpr std::array<std::string_view, 2> names{"Horizontal", "Vertical"};
};
