#pragma once
// The ordered dither of Gradient Map and Color Lookup: a 4 × 4 Bayer offset of under half an
// 8-bit step, chosen by the pixel's document position.

#include <cstdint>

namespace ostrel::compose::adjust {

float dither_offset(std::int64_t x, std::int64_t y);

}  // namespace ostrel::compose::adjust
