#pragma once
// Color Lookup: sampling a 3D table of RGB triples.

#include <cstdint>
#include <span>

#include "ostrel/compose/adjust/rgb.hpp"

namespace ostrel::compose::adjust {

// Whether `data` holds a full grid of `size` points per axis (at least 2), red varying fastest.
bool lut3d_usable(std::span<const float> data, std::uint64_t size);

// The table at a colour (each channel clamped to 0..1), trilinear or tetrahedral. An unusable table
// gives the colour unchanged.
Rgb lut3d_sample(std::span<const float> data, std::uint64_t size, const Rgb& rgb, bool tetrahedral);

}  // namespace ostrel::compose::adjust
