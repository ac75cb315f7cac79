#pragma once
// The channel sets that the per-channel settings of Levels and Curves address. Its JSON codec, which
// also takes {"Rgb": {}}, is in adjust/json.hpp: include that one to read or write it.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc::adjust {

// Red, green, blue; cyan, magenta, yellow (with a separate black); or lightness, a, b.
enum class ToneSpace : std::uint8_t { Rgb, Cmyk, Lab };

}  // namespace ostrel::doc::adjust

template <>
struct ostrel::base::EnumNames<ostrel::doc::adjust::ToneSpace> {
  static constexpr std::array<std::string_view, 3> names{"Rgb", "Cmyk", "Lab"};
};
