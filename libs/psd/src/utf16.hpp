#pragma once
// UTF-16 code units to and from UTF-8 text, as the Photoshop structures store names and texts.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::psd::utf16 {

// Broken UTF-8 sequences become U+FFFD.
std::vector<std::uint16_t> encode(std::string_view text);
// Unpaired surrogates become U+FFFD; every unit is decoded, NUL units included.
std::string decode_lossy(std::span<const std::uint16_t> units);

}  // namespace ostrel::psd::utf16
