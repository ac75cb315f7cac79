// The look of a document in linear light on an 8-bit screen: its composite encoded through the
// curve its samples entered linear light by.

#include <span>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

void show_light(const doc::Document& document, Buffer& composite) {
  if (document.depth != color::SampleType::F32 || !document.icc_profile) return;
  const std::optional<color::light::Curve> curve = color::light::curve_of(document.mode);
  if (!curve || !color::light::holds_linear_light(document.mode, *document.icc_profile)) return;
  float* samples = composite.pixels.data()->data();
  base::parallel_for_ranges(composite.pixels.size(), 16384, [&](std::size_t begin, std::size_t end) {
    color::light::encode_samples(*curve, std::span<float>(samples + begin * 4, (end - begin) * 4), 4, 3, false);
  });
}

}  // namespace ostrel::compose
