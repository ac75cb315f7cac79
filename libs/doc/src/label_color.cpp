/*
 * Maps label colours to their text ids and back.
 */
#include "ostrel/doc/label_color.hpp"

namespace ostrel::doc {
namespace {

// The position in this table is the enum's numeric value, so the order must match LabelColor:
// "orange" at index 2 reads as the value 2.
constexpr std::array<std::string_view, 12> IDS{"none",   "red",  "orange",  "yellow", "green",   "blue",
                                                "violet", "gray", "seafoam", "indigo", "magenta", "fuchsia"};

}  // namespace

std::optional<LabelColor> label_color_from_id(std::string_view id) noexcept {
  for (std::size_t i = 0; i < IDS.size(); ++i) {
    if (IDS[i] == id) return static_cast<LabelColor>(i);
  }
  return std::nullopt;
}

std::string_view label_color_id(LabelColor c) noexcept {
  return IDS[static_cast<std::size_t>(c)];
}

}  // namespace ostrel::doc
