#pragma once
// Rows of pixels to and from straight RGBA: the mode is looked at once per row, not per pixel.

#include <cstddef>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::raster::detail {

// n pixels of normalized samples (format.channels() each) to RGBA.
void to_rgba_row(const color::PixelFormat& format, const float* samples, std::size_t n, Rgba* out);
// n RGBA quadruples to samples of the format (format.channels() each).
void from_rgba_row(const color::PixelFormat& format, const Rgba* rgba, std::size_t n, float* out);
// n pixels from one format's samples to another's, as convert_pixel converts each; `scratch` holds
// n quadruples.
void convert_row(const color::PixelFormat& source, const color::PixelFormat& target, const float* in,
                 std::size_t n, float* out, Rgba* scratch);

}  // namespace ostrel::raster::detail
