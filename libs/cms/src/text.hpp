#pragma once
// The bits of Unicode text handling that profile descriptions and LUT files need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cms::detail {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without White_Space at either end (valid UTF-8 in).
std::string_view trim(std::string_view text);
// The first code point of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text);
// Big-endian UTF-16 code units as UTF-8, an unpaired surrogate becoming U+FFFD.
std::string utf16be_to_utf8(const std::uint8_t* bytes, std::size_t units);
// UTF-8 as UTF-16 code units.
std::vector<std::uint16_t> utf8_to_utf16(std::string_view text);

// Equal lengths and equal bytes, ASCII letters compared without regard to case.
bool ascii_iequal(std::string_view a, std::string_view b);
// The key users' identifiers are matched by: ASCII capitals lowered, every character that is not
// an ASCII letter or digit dropped.
std::string identifier_key(std::string_view text);

}  // namespace ostrel::cms::detail
