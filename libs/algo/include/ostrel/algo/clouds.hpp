#pragma once
// Seeded fractal value noise for the Clouds filters: eight octaves of hashed lattice values with
// smoothstep interpolation, the mean stretched about the middle. The pattern depends only on the
// seed, the cell size and the canvas position, so it does not move with the selection.

#include <cstdint>
#include <span>

namespace ostrel::algo::clouds {

// The lattice spacing of the first octave: the larger canvas side over 4, clamped to 16..512.
float cell_size(std::uint32_t width, std::uint32_t height) noexcept;
// The noise value 0..1 of canvas pixel (x, y).
float noise(std::int32_t x, std::int32_t y, std::uint32_t seed, float cell) noexcept;
// noise for the pixels (x0 + i, y) of `out`.
void noise_row(std::int32_t x0, std::int32_t y, std::uint32_t seed, float cell,
               std::span<float> out) noexcept;

}  // namespace ostrel::algo::clouds
