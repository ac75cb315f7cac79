#pragma once
// The exact Euclidean distance transform of a binary mask.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::algo::selection::distance {

// Distance of a pixel when the mask has no set pixel at all.
inline constexpr float FAR = 10000000000.0f;

// For every pixel of a w × h mask (1 set, 0 clear), the distance in pixels from its centre to the
// nearest set pixel's centre; 0 at set pixels. Empty when the sizes do not match the mask or
// w × h is 0 or too large.
std::vector<float> edt(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h);

}  // namespace ostrel::algo::selection::distance
