#pragma once
// Red-eye correction around one click: the red patch nearest the click is found in a small window of
// straight RGBA pixels, its edge softened, and its colour pulled towards a darker neutral in place.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::redeye {

// Pixel (col, row) of the window stands at document position (ox + col, oy + row); the click is in
// document coordinates too. Pupil size is taken in 1..100 and darken in 0..100 (per cent); either
// not finite falls back to its middle setting. Alpha is never read or written. Returns how many
// pixels changed (saturating); 0 when the window is empty, smaller than width × height, or holds no
// red pupil within reach of the click.
std::uint32_t apply(std::span<raster::Rgba> pixels, std::size_t width, std::size_t height, std::int32_t cx,
                    std::int32_t cy, std::int32_t ox, std::int32_t oy, float pupil_size, float darken);

// The search radius for a pupil size, in pixels.
float search_radius(float pupil_size) noexcept;

}  // namespace ostrel::algo::redeye
