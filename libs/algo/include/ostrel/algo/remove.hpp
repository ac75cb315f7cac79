#pragma once
// The pixel side of the Remove tool: a rectangle of float pixels with the hole it should lose filled
// from its surroundings by the non-local completion, compact holes in one go and scattered ones tile
// by tile, with the membrane as the fallback when nothing can be copied. Masks hold one byte per
// pixel, non-zero for a hole (or stroke) pixel.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/algo/nonlocal.hpp"

namespace ostrel::algo::remove {

using Cancelled = raster::interrupt::Cancelled;
using Callbacks = inpaint::Callbacks;

// The largest chessboard distance from a hole pixel to the nearest known pixel; 0 without a hole or
// for a mask of the wrong length, 4294967295 when every pixel is a hole.
std::uint32_t hole_radius(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask);

// Every pixel within chessboard distance `radius` of a set pixel is set (entries 0 or 1); radius 0 or
// a mask of the wrong length comes back as given.
std::vector<std::uint8_t> dilate(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask,
                                 std::uint32_t radius);

// The stroke and every pixel it encloses: what the image border cannot reach through 4-neighbour
// steps without crossing the stroke.
std::vector<std::uint8_t> close_loops(std::size_t width, std::size_t height,
                                      std::span<const std::uint8_t> stroke);

// The pixels with the hole filled; known pixels are unchanged. Inconsistent sizes or no hole give a
// copy of the pixels.
std::expected<std::vector<float>, Cancelled> remove_with(std::size_t width, std::size_t height,
                                                         std::size_t channels, std::span<const float> pixels,
                                                         std::span<const std::uint8_t> mask,
                                                         std::uint64_t seed, Callbacks callbacks);

// The completion options of the Remove fill, with the seed given.
nonlocal::CompletionOptions fill_options(std::uint64_t seed);

}  // namespace ostrel::algo::remove
