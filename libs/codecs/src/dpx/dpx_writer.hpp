#pragma once
// The DPX header under construction.

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel::codecs::dpx {

struct Writer {
  std::array<std::uint8_t, 2048> header{};
  // At most length − 1 characters, so a NUL always ends the field; anything but printable ASCII
  // (a multi-byte character counts once) becomes "?".
  void string(std::size_t offset, std::size_t length, std::string_view text);
};

}  // namespace ostrel::codecs::dpx
