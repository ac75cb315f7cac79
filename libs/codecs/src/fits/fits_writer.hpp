#pragma once
// FITS card writing, open to tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::codecs::fits {

// Printable ASCII only: each other character (a multi-byte one counts once) becomes "?".
std::string ascii(std::string_view text);
// "T", "F", or a finite number written with 0-9, signs, point and E or D exponents.
bool literal(std::string_view text);

struct Writer {
  std::vector<std::uint8_t> out;
  void card(std::string_view text);
  void value(std::string_view keyword, std::string_view text);
  void commentary(std::string_view keyword, std::string_view text);
};

}  // namespace ostrel::codecs::fits
