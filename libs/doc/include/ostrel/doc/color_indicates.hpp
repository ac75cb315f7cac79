#pragma once
// Whether an alpha channel's overlay colour marks the masked or the selected areas.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc {

enum class ColorIndicates : std::uint8_t { MaskedAreas, SelectedAreas };

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::ColorIndicates> {
  static constexpr std::array<std::string_view, 2> names{"maskedAreas", "selectedAreas"};
};
