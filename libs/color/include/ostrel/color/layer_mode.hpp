#pragma once

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::color {

// The mode layers and composites of a document in `m` work in: modes without pixels of their own
// borrow grey (Bitmap, Duotone) or RGB (Indexed, Multichannel).
constexpr ColorMode layer_mode(ColorMode m) noexcept {
  switch (m) {
    case ColorMode::Bitmap:
    case ColorMode::Duotone:
      return ColorMode::Grayscale;
    case ColorMode::Indexed:
    case ColorMode::Multichannel:
      return ColorMode::Rgb;
    default:
      return m;
  }
}

}  // namespace ostrel::color
