#pragma once
// Brightness/Contrast: the modern curve (a brightness curve followed by a contrast S-curve) and
// the legacy linear mapping around a pivot.

#include "ostrel/compose/adjust/lut.hpp"

namespace ostrel::compose::adjust {

// The legacy pivot of 8/16-bit RGB and of stored Lab lightness, and the one of 32-bit RGB and of
// ink tables.
inline constexpr float PIVOT_128 = 128.0f / 255.0f;
inline constexpr float PIVOT_127 = 127.0f / 255.0f;

// The modern curve as a 4096-entry table.
Lut modern_lut(float brightness, float contrast);

// The modern brightness curve alone at one value, exactly (negative brightness inverts the curve
// by bisection); x unchanged for a zero or non-finite brightness.
float modern_brightness(float x, float brightness);

// The contrast S-curve of the modern form at one value, clamped to 0..1.
float modern_contrast(float y, float contrast);

// The legacy mapping, not clamped: contrast in -100..99 stretches around the pivot, brightness is
// added before the stretch for positive contrast and after it for negative.
float legacy_brightness_contrast(float x, float brightness, float contrast, float pivot);

// The table applied to ink amounts (as 1 - table(1 - ink)): the legacy mapping with pivot 127/255,
// clamped, or the modern table.
Lut ink_brightness_contrast_lut(bool legacy, float brightness, float contrast);

}  // namespace ostrel::compose::adjust
