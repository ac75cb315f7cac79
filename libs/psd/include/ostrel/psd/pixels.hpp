#pragma once
// Channel planes to 8-bit samples and to RGBA pixels, for the flat composite.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ostrel/psd/header.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd::pixels {

// One plane (big-endian samples of `depth` bits) as 8-bit samples.
Result<Bytes> plane_to_u8(ByteView plane, std::uint16_t depth, std::uint64_t width, std::uint64_t height);
// RGBA pixels from the colour planes of `mode` (8-bit), an optional alpha plane and the palette.
Result<Bytes> interleave(ColorMode mode, std::span<const ByteView> planes, std::optional<ByteView> alpha,
                         ByteView color_mode_data, std::uint64_t pixel_count);
// Row a (alpha), column c (stored colour): the colour before it was composited over white.
const std::array<std::uint8_t, 65536>& unmatte_u8_table();

}  // namespace ostrel::psd::pixels
