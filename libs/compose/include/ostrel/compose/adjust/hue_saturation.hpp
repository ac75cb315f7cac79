#pragma once
// Hue/Saturation: a global hue shift, saturation and lightness (or colorizing with one hue), plus
// six hue ranges whose own shifts are weighted by where the pixel's hue falls.

#include <array>
#include <span>

#include "ostrel/compose/adjust/lut.hpp"
#include "ostrel/compose/adjust/rgb.hpp"
#include "ostrel/doc/adjust/hue_range.hpp"

namespace ostrel::compose::adjust {

// The hue of a colour in sixths of a turn, 0..6, and its chroma (largest minus smallest channel).
// The hue is meaningless when the chroma is 0.
struct HueChroma {
  float hue6 = 0.0f;
  float chroma = 0.0f;
};
HueChroma hue_chroma(const Rgb& rgb);

// Hue, saturation and lightness offsets of the ranges as 4096-entry tables over the hue 0..360
// degrees (entry i at i/4095 of a turn): hue in degrees, saturation and lightness as fractions.
std::array<Lut, 3> hue_range_tables(std::span<const doc::adjust::HueRange> ranges);

// One pixel: `hue` in degrees, `saturation` and `lightness` as fractions -1..1.
Rgb hue_saturation(const Rgb& rgb, bool colorize, float hue, float saturation, float lightness);

// hue_saturation(rgb, false, hue, -1, 0), the whole saturation taken away, without converting
// the hue when the result is the colour's lightness alone (always, for finite samples).
Rgb hue_saturation_grey(const Rgb& rgb, float hue);

// Hue (turns, 0..1), saturation and lightness to RGB.
Rgb hsl_to_rgb(float h, float s, float l);

}  // namespace ostrel::compose::adjust
