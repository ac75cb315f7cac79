#pragma once
// The TIFF codec's page entry points, which the codec library defines. Their public header
// (ostrel/codecs/tiff.hpp) arrives with the TIFF codec; this file goes then, and its includers
// include that header instead.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::tiff {

std::expected<Image, CodecError> decode_page(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> page,
                                             const DecodeOptions& options);
std::uint16_t orientation(std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> page);

}  // namespace ostrel::codecs::tiff
