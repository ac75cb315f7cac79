#pragma once
// Which colour profiles a document mode's pixels are read through, and the check of a profile
// found embedded in a layered file against the mode it opens in.

#include <cstdint>
#include <span>

#include "ostrel/cms/types.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::color {

// The ICC colour space of a mode's pixels: Gray for Bitmap, Grayscale and Duotone, Cmyk for CMYK,
// Lab for Lab, Rgb for Indexed, RGB and Multichannel.
cms::ColorSpace::Kind profile_space(ColorMode mode) noexcept;

// cms::embedded_profile_fits for the colour space of the mode.
bool embedded_profile_fits(std::span<const std::uint8_t> bytes, ColorMode mode) noexcept;

}  // namespace ostrel::color
