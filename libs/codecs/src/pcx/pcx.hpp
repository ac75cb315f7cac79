#pragma once
// Entry points of the PCX reader. looks_like_pcx is also the hub's detection test.

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::pcx {

bool looks_like_pcx(std::span<const std::uint8_t> bytes);
std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);

}  // namespace ostrel::codecs::pcx
