#pragma once
// The edit of one hue range of Hue/Saturation (reds, yellows, greens, cyans, blues, magentas).

#include <array>

namespace ostrel::doc::adjust {

struct HueRange {
  float hue = 0;  // the units of HueSaturation's own hue, saturation and lightness
  float saturation = 0;
  float lightness = 0;
  // Hue angles in degrees: where the falloff begins, where the full range begins, where it ends
  // and where the falloff ends.
  std::array<float, 4> bounds{};

  // The bounds ascending within one turn (each at or after the one before, at most 359 degrees
  // after the first), moved by whole turns so that the full range's centre lies in -30..330.
  // Non-finite bounds give the reds' default (-45, -15, 15, 45).
  std::array<float, 4> canonical_bounds() const;

  friend bool operator==(const HueRange&, const HueRange&) = default;
};

// The six ranges with no edit, each 60 degrees after the one before, starting with the reds.
constexpr std::array<HueRange, 6> default_hue_ranges() {
  return {{{0, 0, 0, {-45, -15, 15, 45}},
           {0, 0, 0, {15, 45, 75, 105}},
           {0, 0, 0, {75, 105, 135, 165}},
           {0, 0, 0, {135, 165, 195, 225}},
           {0, 0, 0, {195, 225, 255, 285}},
           {0, 0, 0, {255, 285, 315, 345}}}};
}

}  // namespace ostrel::doc::adjust
