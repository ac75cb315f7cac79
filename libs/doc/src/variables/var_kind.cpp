/*
 * Gives a pixel alignment its display name from a table indexed by the enum's value, so the table
 * must follow the enum's order and cover all its values.
 */
#include "ostrel/doc/variables/var_kind.hpp"

namespace ostrel::doc::variables {

std::string_view display_name(PixelAlign align) noexcept {
  static constexpr std::array<std::string_view, 9> names{"TopLeft",    "TopCenter",    "TopRight",
                                                         "CenterLeft", "Center",       "CenterRight",
                                                         "BottomLeft", "BottomCenter", "BottomRight"};
  return names[static_cast<std::size_t>(align)];
}

}  // namespace ostrel::doc::variables
