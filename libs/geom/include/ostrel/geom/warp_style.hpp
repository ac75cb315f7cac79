#pragma once
// The named envelope-warp styles. The JSON form and the name table are the ids ("arcLower"); the
// debug text is the enumerator's own name ("ArcLower"); Photoshop files and the text engine use the
// keyword ("warpArcLower").

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::geom {

// The order is fixed: it is the ordinal, and the order of every list and search.
enum class WarpStyle : std::uint8_t {
  None,
  Custom,
  Arc,
  ArcLower,
  ArcUpper,
  Arch,
  Bulge,
  ShellLower,
  ShellUpper,
  Flag,
  Wave,
  Fish,
  Rise,
  Fisheye,
  Inflate,
  Squeeze,
  Twist,
};

inline constexpr std::size_t WARP_STYLE_COUNT = 17;

// "arcLower"
std::string_view warp_style_id(WarpStyle style) noexcept;
// "warpArcLower"
std::string_view warp_style_keyword(WarpStyle style) noexcept;
// "ArcLower"
std::string_view warp_style_debug_name(WarpStyle style) noexcept;

// Lenient reading of a user- or file-supplied name: white space anywhere is dropped and ASCII case
// ignored, and either the id or the keyword matches ("Arc Lower", "WARPARCLOWER").
std::optional<WarpStyle> parse_warp_style(std::string_view text);

}  // namespace ostrel::geom

template <>
struct ostrel::base::EnumNames<ostrel::geom::WarpStyle> {
  static constexpr std::array<std::string_view, 17> names = {
      "none", "custom", "arc",  "arcLower", "arcUpper", "arch",    "bulge",   "shellLower", "shellUpper",
      "flag", "wave",   "fish", "rise",     "fisheye",  "inflate", "squeeze", "twist"};
};
