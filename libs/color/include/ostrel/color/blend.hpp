#pragma once
// The 34 blend modes and their mixing formulas on straight RGB values. Only the mixed colour
// B(base, blend) is computed here; opacity, coverage and alpha compositing belong to the callers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::color::blend {

// The order is fixed: callers test sets of modes as bit masks over the index.
enum class BlendMode : std::uint8_t {
  PassThrough, Normal, Dissolve, Darken, Multiply, ColorBurn, LinearBurn, DarkerColor, Lighten, Screen,
  ColorDodge, LinearDodge, LighterColor, Overlay, SoftLight, HardLight, VividLight, LinearLight, PinLight,
  HardMix, Difference, Exclusion, Subtract, Divide, Hue, Saturation, Color, Luminosity, Reflect, Glow,
  Negation, Xor, PaintNetColorBurn, PaintNetColorDodge,
};

inline constexpr std::size_t BLEND_MODE_COUNT = 34;

// The display label ("Linear Dodge (Add)").
std::string_view label(BlendMode m) noexcept;

// The largest finite float: the ceiling that clips nothing from above.
inline constexpr float NO_CEILING = 3.4028235e38f;

// One channel of a separable mode (the blend value for the blend and whole-colour modes).
float channel(BlendMode m, float base, float blend, float ceiling) noexcept;

using Rgb = std::array<float, 3>;

// An RGB triple in any mode; whole-colour modes use `within` as their upper clip, the separable
// ones always use the ceiling 1.
Rgb blend_rgb_within(BlendMode m, const Rgb& base, const Rgb& blend, float within) noexcept;

// C moved to luminosity l and clipped into 0..within.
Rgb set_lum_within(const Rgb& c, float l, float within) noexcept;

// blend_rgb_within over `pixels` interleaved RGB triples, bit for bit, dispatching on the mode once.
// `out_rgb` may be `base_rgb` or `blend_rgb` (the same pointer, not an offset one).
void blend_rows(BlendMode m, const float* base_rgb, const float* blend_rgb, float* out_rgb, std::size_t pixels,
                float within) noexcept;

}  // namespace ostrel::color::blend

template <>
struct ostrel::base::EnumNames<ostrel::color::blend::BlendMode> {
  static constexpr std::array<std::string_view, 34> names{
      "PassThrough", "Normal",     "Dissolve",    "Darken",       "Multiply",    "ColorBurn",  "LinearBurn",
      "DarkerColor", "Lighten",    "Screen",      "ColorDodge",   "LinearDodge", "LighterColor", "Overlay",
      "SoftLight",   "HardLight",  "VividLight",  "LinearLight",  "PinLight",    "HardMix",    "Difference",
      "Exclusion",   "Subtract",   "Divide",      "Hue",          "Saturation",  "Color",      "Luminosity",
      "Reflect",     "Glow",       "Negation",    "Xor",          "PaintNetColorBurn", "PaintNetColorDodge"};
};
