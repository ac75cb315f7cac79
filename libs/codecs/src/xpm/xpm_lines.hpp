#pragma once
// The XPM reader's steps after the lines are out of the file, open to tests.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::xpm {

// Values line, palette lines, pixel rows; lines after the rows are ignored.
std::expected<Image, CodecError> decode_lines(const std::vector<std::vector<std::uint8_t>>& lines,
                                              const Limits& limits);
// "None", "#rgb"-style hex, or an X11 colour name; none when the value is not one of these.
std::optional<std::array<std::uint8_t, 4>> color(std::string_view value);

}  // namespace ostrel::codecs::xpm
