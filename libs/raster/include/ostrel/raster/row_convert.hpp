#pragma once
// Rows of pixels to and from straight sRGB RGBA, the format looked at once for the row rather than
// for every pixel: what pixel loops use where to_rgba and from_rgba would dispatch per pixel.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::raster {

// `samples` holds the format's channel count of values for each RGBA quadruple.
void to_rgba_row(const color::PixelFormat& format, std::span<const float> samples, std::span<Rgba> out);
void from_rgba_row(const color::PixelFormat& format, std::span<const Rgba> rgba, std::span<float> out);
// `n` pixels stored as a tile's rows store them (samples interleaved, little-endian) to straight
// RGBA, bit for bit as Surface::read_rgba_into reads them: for pixels kept outside a surface.
void read_rgba_run(const color::PixelFormat& format, const std::uint8_t* px, std::size_t n, Rgba* out);

}  // namespace ostrel::raster
