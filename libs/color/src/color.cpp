/*
 * Converts a single colour between document modes with RGB as the meeting point: to_rgb reads the
 * channels by the class of the mode, and in_mode writes them for the target. Modes of one class
 * share a channel layout. CMYK goes through the space active on the calling thread, so its results
 * depend on that state.
 */
#include "ostrel/color/color.hpp"

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/color/convert.hpp"

namespace ostrel::color {
namespace {

enum class ModeClass { Grey, Rgb, Cmyk, Lab };

constexpr ModeClass class_of(ColorMode m) {
  switch (m) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return ModeClass::Grey;
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      return ModeClass::Rgb;
    case ColorMode::Cmyk:
      return ModeClass::Cmyk;
    case ColorMode::Lab:
      return ModeClass::Lab;
  }
  return ModeClass::Rgb;
}

}  // namespace

std::array<float, 3> Color::to_rgb() const {
  switch (class_of(mode)) {
    case ModeClass::Grey:
      return {c[0], c[0], c[0]};
    case ModeClass::Rgb:
      return {c[0], c[1], c[2]};
    case ModeClass::Cmyk:
      return convert::cmyk_to_rgb(c[0], c[1], c[2], c[3]);
    case ModeClass::Lab:
      // Lab channels are stored as 0..1: L is scaled by 100, a and b are offset by 128, so a
      // stored 128/255 is the neutral 0.
      return convert::lab_to_srgb(c[0] * 100.0f, c[1] * 255.0f - 128.0f, c[2] * 255.0f - 128.0f);
  }
  return {c[0], c[1], c[2]};
}

Color Color::in_mode(ColorMode target) const {
  const ModeClass to = class_of(target);
  // An RGB-class colour keeps its own tag here: an Indexed colour asked for as Rgb stays Indexed.
  if (mode == target || (class_of(mode) == ModeClass::Rgb && to == ModeClass::Rgb)) return *this;
  const auto [r, g, b] = to_rgb();
  switch (to) {
    case ModeClass::Grey:
      // The weights add up to 1, so a grey taken to another grey mode keeps its level, within
      // rounding.
      return {target, {0.299f * r + 0.587f * g + 0.114f * b, 0.0f, 0.0f, 0.0f}, alpha};
    case ModeClass::Rgb:
      // Tagged Rgb even when the target is Indexed or Multichannel, while a grey result takes the
      // target's tag.
      return {ColorMode::Rgb, {r, g, b, 0.0f}, alpha};
    case ModeClass::Cmyk:
      return {ColorMode::Cmyk, convert::rgb_to_cmyk(r, g, b), alpha};
    case ModeClass::Lab: {
      const auto [l, a, bb] = convert::srgb_to_lab(r, g, b);
      return {ColorMode::Lab, {l / 100.0f, (a + 128.0f) / 255.0f, (bb + 128.0f) / 255.0f, 0.0f}, alpha};
    }
  }
  return *this;
}

std::string Color::debug_string() const {
  return fmt::format("Color {{ mode: {}, c: [{}, {}, {}, {}], alpha: {} }}", base::enum_name(mode),
                     base::format_debug(c[0]), base::format_debug(c[1]), base::format_debug(c[2]),
                     base::format_debug(c[3]), base::format_debug(alpha));
}

}  // namespace ostrel::color
