#pragma once
// Entry point of the XPM reader (XPM and XPM2).

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::xpm {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);

}  // namespace ostrel::codecs::xpm
