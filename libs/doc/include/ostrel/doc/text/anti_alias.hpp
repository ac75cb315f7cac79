#pragma once
// The method with which a text layer's glyph edges are rendered; None renders hard edges. How each
// method renders is the text engine's business.

#include <array>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc::text {

enum class AntiAlias : std::uint8_t { None, Sharp, Crisp, Strong, Smooth, Windows, WindowsLcd };

}  // namespace ostrel::doc::text

template <>
struct ostrel::base::EnumNames<ostrel::doc::text::AntiAlias> {
  static constexpr std::array<std::string_view, 7> names{"None",   "Sharp",   "Crisp",     "Strong",
                                                         "Smooth", "Windows", "WindowsLcd"};
};
