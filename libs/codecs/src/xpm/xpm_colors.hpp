#pragma once
// The colour-name table of XPM palettes.

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel::codecs::xpm {

struct NamedColor {
  std::string_view name;
  std::uint8_t r, g, b;
};

extern const std::array<NamedColor, 657> NAMED_COLORS;

}  // namespace ostrel::codecs::xpm
