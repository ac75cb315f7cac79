#pragma once
// The palette of an Indexed document. The commands that set a table hold it to 1..256 entries; the
// record itself takes any length and any transparent index.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::doc {

struct ColorTable {
  std::vector<std::array<std::uint8_t, 3>> colors;  // red, green, blue; entry 0 first
  std::optional<std::uint8_t> transparent;          // the entry shown as transparent
  friend bool operator==(const ColorTable&, const ColorTable&) = default;
};

}  // namespace ostrel::doc
