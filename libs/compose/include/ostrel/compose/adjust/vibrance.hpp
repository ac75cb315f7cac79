#pragma once
// Vibrance: a saturation boost that spares saturated colours and skin tones, in linear light, and
// a plain saturation around a red-green pivot.

#include <optional>

#include "ostrel/compose/adjust/rgb.hpp"

namespace ostrel::compose::adjust {

// One pixel. `vibrance` and `saturation` are fractions (the percentages / 100); channels are
// clamped to 0..limit (1 at 8/16-bit, infinity at 32-bit). Linear light is x^tone_gamma, or the
// sRGB curve when there is no tone gamma.
Rgb vibrance_px(const Rgb& rgb, std::optional<float> tone_gamma, float vibrance, float saturation,
                float limit);

// The vibrance step on linear values.
Rgb vibrance_lin(const Rgb& rgb, float vibrance);

}  // namespace ostrel::compose::adjust
