#pragma once
// Selection weights 0..1 by colour: against a Lab box built from eyedropper samples, a list of
// sampled colours, a hue family, a tonal band or the skin-tone region. One weight per input pixel,
// in input order; a pixel whose alpha is not above 0 weighs 0.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::algo::selection {

using Pixel4 = std::array<float, 4>;

// An axis-aligned box in Lab.
struct LabRange {
  float min_l = 0, min_a = 0, min_b = 0, max_l = 0, max_a = 0, max_b = 0;

  // The range with faces moved so that a minus-eyedropper colour (L, a, b) is excluded.
  LabRange subtract(const std::array<float, 3>& sample, float fuzziness) const;
  friend bool operator==(const LabRange&, const LabRange&) = default;
};

// Weights fall off with the distance from the nearest point, in the weights' pixel grid.
struct Localization {
  float radius = 0;
  std::vector<std::pair<float, float>> points;
};

struct ColorSample {
  std::optional<std::pair<float, float>> position;
  std::array<float, 3> lab{};  // normalized: L / 100, (a + 128) / 255, (b + 128) / 255
};

// Pixels are L (0..100), a, b and alpha; `quantised` says L, a and b were rounded to 8-bit steps.
// Fuzziness is in 8-bit units.
std::vector<float> color_range_lab(std::span<const Pixel4> pixels, std::size_t width, const LabRange& range,
                                   bool quantised, const Localization* localization, float fuzziness);
// Pixels are normalized Lab and alpha; the weight is the best match over the samples.
std::vector<float> color_range_samples(std::span<const Pixel4> pixels, std::size_t width,
                                       std::span<const ColorSample> samples, bool localised, float fuzziness,
                                       float radius);
// Straight RGBA pixels; the centre hue in degrees (reds 0, yellows 60, … magentas 300).
std::vector<float> hue_range(std::span<const Pixel4> pixels, float centre);
// Straight RGBA pixels; low and high are luma levels 0..255.
std::vector<float> tone_range(std::span<const Pixel4> pixels, float low, float high, float fuzziness);
// Straight RGBA pixels; fuzziness in percent.
std::vector<float> skin_tones(std::span<const Pixel4> pixels, float fuzziness);

}  // namespace ostrel::algo::selection
