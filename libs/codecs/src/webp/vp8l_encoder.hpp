#pragma once
// Our own lossless WebP (VP8L) bitstream writer, for the one size the platform encoder refuses: it
// stops at 16,383 pixels a side, while the bitstream stores a side as 14 bits plus one and so holds
// 16,384. The platform encoder writes every other lossless file; this one is simple rather than
// small: subtract green, the Select predictor over the whole image, and one set of prefix codes for
// literal pixels and runs of the pixel before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs::webp::vp8l {

// The largest side the bitstream holds.
inline constexpr std::uint32_t MAX_SIDE = 16384;

// `front` zero bytes (room for the container's headers), then the VP8L bitstream (the payload of a
// "VP8L" chunk) of an 8-bit Gray, GrayA, Rgb or Rgba image of 1 to MAX_SIDE pixels a side, the
// colour under transparent pixels kept. The caller checks the layout, the sample type and the size;
// std::bad_alloc leaves as thrown.
std::vector<std::uint8_t> encode(const Image& image, std::size_t front);

}  // namespace ostrel::codecs::webp::vp8l
