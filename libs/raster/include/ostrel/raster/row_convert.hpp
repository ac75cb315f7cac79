#pragma once
// Rows of pixels to and from straight RGBA, the format looked at once per row: for callers that
// convert whole regions and must not pay a format switch per pixel. Each pixel comes out with the
// same bits as to_rgba / from_rgba_into give it. CMYK rows follow the calling thread's CMYK space.

#include <cstddef>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::raster {

// n pixels of normalized samples (format.channels() each) to RGBA.
void to_rgba_row(const color::PixelFormat& format, const float* samples, std::size_t n, Rgba* out);
// n RGBA quadruples to samples of the format (format.channels() each).
void from_rgba_row(const color::PixelFormat& format, const Rgba* rgba, std::size_t n, float* out);

}  // namespace ostrel::raster
