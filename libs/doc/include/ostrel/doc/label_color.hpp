#pragma once
// The colour tag a layer shows in the layer list. The JSON form is the capitalised variant name;
// command parameters use the lower-case ids.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc {

enum class LabelColor : std::uint8_t {
  None,
  Red,
  Orange,
  Yellow,
  Green,
  Blue,
  Violet,
  Gray,
  Seafoam,
  Indigo,
  Magenta,
  Fuchsia
};

// The variant whose lower-case id equals the text exactly ("red"); "Red" and "grey" are no ids.
std::optional<LabelColor> label_color_from_id(std::string_view id) noexcept;
// "none", "red", …
std::string_view label_color_id(LabelColor c) noexcept;

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::LabelColor> {
  static constexpr std::array<std::string_view, 12> names{"None",    "Red",    "Orange",  "Yellow",
                                                          "Green",   "Blue",   "Violet",  "Gray",
                                                          "Seafoam", "Indigo", "Magenta", "Fuchsia"};
};
