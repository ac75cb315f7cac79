/*
 * Maps a colour mode to the colour space its ICC profile has to describe, and checks embedded
 * profile bytes against that space.
 */
#include "ostrel/color/mode_profile.hpp"

#include "ostrel/cms/embedded_profile.hpp"

namespace ostrel::color {

cms::ColorSpace::Kind profile_space(ColorMode mode) noexcept {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return cms::ColorSpace::Gray;
    case ColorMode::Cmyk:
      return cms::ColorSpace::Cmyk;
    case ColorMode::Lab:
      return cms::ColorSpace::Lab;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      // Breaking out gives these three modes Rgb, the same answer a value outside the enumeration
      // gets.
      break;
  }
  return cms::ColorSpace::Rgb;
}

bool embedded_profile_fits(std::span<const std::uint8_t> bytes, ColorMode mode) noexcept {
  return cms::embedded_profile_fits(bytes, profile_space(mode));
}

}  // namespace ostrel::color
