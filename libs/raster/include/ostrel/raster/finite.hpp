#pragma once
// A float surface holds numbers only. Arithmetic that overshoots makes the largest float an
// infinity again and infinity less infinity a NaN; kept, either spreads through every filter that
// mixes neighbours and reaches the files written from the surface. So a float sample is stored as
// the readers take one from a file: a NaN as 0, an infinity as the largest float of its sign.
// Samples written as values keep the rule where they are encoded (encode.hpp); this is the same
// rule for a tile whose bytes were made otherwise, applied on the thread that made it.

#include <bit>
#include <cstdint>
#include <memory>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::raster {

// The rule on a sample's bits: an infinity's bits less one are the largest float of its sign.
inline std::uint32_t finite_bits(std::uint32_t b) noexcept {
  if ((b & 0x7F800000u) != 0x7F800000u) [[likely]]
    return b;
  return (b & 0x007FFFFFu) != 0 ? 0u : b - 1u;
}

// One sample as a float surface stores it.
inline float finite_sample(float v) noexcept {
  return std::bit_cast<float>(finite_bits(std::bit_cast<std::uint32_t>(v)));
}

// Replaces the samples of a tile of `format` that are not finite, where its samples are floats.
// A shared tile is never written: `tile` then becomes a copy that holds the replacements. A tile
// of numbers only is read once and left as it is. Throws std::bad_alloc when the copy cannot be
// made.
void make_finite(std::shared_ptr<Tile>& tile, const color::PixelFormat& format);

}  // namespace ostrel::raster
