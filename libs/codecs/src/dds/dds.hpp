#pragma once
// Entry point of the DDS reader.

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::dds {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);

}  // namespace ostrel::codecs::dds
