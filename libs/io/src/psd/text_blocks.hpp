#pragma once
// The plain reading of a type block that the import falls back on when its descriptor is not one
// the type mapping reads: the text and the transform alone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::io::blocks {

struct PlainTySh {
  std::string text;  // carriage returns as stored
  std::array<double, 6> transform{1, 0, 0, 1, 0, 0};
};

// Nothing for a block too short to hold a transform; an unreadable descriptor gives empty text.
std::optional<PlainTySh> parse_tysh(std::span<const std::uint8_t> block);

}  // namespace ostrel::io::blocks
