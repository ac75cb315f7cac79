// The look of a document in linear light on an 8-bit screen: its composite encoded through the
// sRGB curve a screen takes its samples in, grey as RGB.

#include <span>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

std::optional<color::light::Curve> light_shown(const doc::Document& document) {
  if (document.depth != color::SampleType::F32 || !document.icc_profile) return std::nullopt;
  const std::optional<color::light::Curve> curve = color::light::curve_of(document.mode);
  if (!curve || !color::light::holds_linear_light(document.mode, *document.icc_profile)) return std::nullopt;
  return color::light::UNTAGGED_CURVE;
}

void show_light(color::light::Curve curve, Buffer& composite) {
  float* samples = composite.pixels.data()->data();
  base::parallel_for_ranges(composite.pixels.size(), 16384, [&](std::size_t begin, std::size_t end) {
    color::light::encode_samples(curve, std::span<float>(samples + begin * 4, (end - begin) * 4), 4, 3,
                                 false);
  });
}

void show_light(const doc::Document& document, Buffer& composite) {
  if (const auto curve = light_shown(document)) show_light(*curve, composite);
}

}  // namespace ostrel::compose
