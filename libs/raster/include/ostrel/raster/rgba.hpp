#pragma once
// One pixel of any format to straight sRGB RGBA and back, and from one format to another. Sample
// vectors are normalized floats in the format's channel order and are never clamped here. CMYK
// pixels follow the calling thread's current CMYK space.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::raster {

using Rgba = std::array<float, 4>;

// Needs at least the format's channel count of samples; alpha is 1 without an alpha channel.
Rgba to_rgba(const color::PixelFormat& format, std::span<const float> samples);
// Exactly the format's channel count of samples.
std::vector<float> from_rgba(const color::PixelFormat& format, const Rgba& rgba);
// from_rgba into the caller's buffer; returns how many leading entries were written.
std::size_t from_rgba_into(const color::PixelFormat& format, const Rgba& rgba, std::span<float> out);
// The same colour mode copies the colour samples; otherwise the pixel goes through RGBA. The
// sample types play no part.
std::vector<float> convert_pixel(const color::PixelFormat& source, const color::PixelFormat& target,
                                 std::span<const float> samples);

}  // namespace ostrel::raster
