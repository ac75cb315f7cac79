#pragma once
// Which block keys carry an 8-byte length in PSB data.

#include <array>
#include <cstdint>

namespace ostrel::psd::tiff::transcode {

bool uses_long_length_key(const std::array<std::uint8_t, 4>& key);

}  // namespace ostrel::psd::tiff::transcode
