#pragma once
// Trapping: each ink of a CMYK image spread by a few pixels, so that neighbouring colour areas
// overlap and paper does not show between them when the printing plates are slightly misaligned.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::algo::trap {

// Each of the first four channels grown by the maximum over the square of side 2 × width + 1 around
// a pixel (clipped to the image) and laid under every pixel that carries some ink; paper pixels and
// further channels stay. Nothing happens when width, columns or rows is 0, when there are fewer than
// four channels, or when the buffer does not hold columns × rows pixels.
void trap(std::span<float> pixels, std::size_t columns, std::size_t rows, std::size_t channels, std::uint32_t width);

}  // namespace ostrel::algo::trap
