#pragma once
// Hexadecimal text of bytes, as the manifest stores default pixels and the keys of Photoshop
// blocks: written in lower case, read in either case.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/format/error.hpp"

namespace ostrel::format::convert {

// Two digits per byte, high digit first ("00ff1a").
std::string hex(std::span<const std::uint8_t> bytes);

// The bytes of an even number of hexadecimal digits. A text of odd length is corrupt as a whole
// ("bad hex `abc`"); otherwise the first pair that is not two digits is named ("bad hex `zz`").
std::expected<std::vector<std::uint8_t>, FormatError> unhex(std::string_view text);

// Exactly four bytes of hexadecimal text ("6c6d6678"); else "bad 4-byte key `…`".
std::expected<std::array<std::uint8_t, 4>, FormatError> key4(std::string_view text);

}  // namespace ostrel::format::convert
