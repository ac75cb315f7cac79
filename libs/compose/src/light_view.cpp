// The look of a document on an 8-bit sRGB screen: what a reader that manages colour shows of it.
// Linear light is encoded through the sRGB tone curve; colours of another profile are converted
// into sRGB, grey ones into sGray; untagged samples are sRGB (sGray) already.

#include <span>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

ScreenView::ScreenView(const doc::Document& document) {
  // Duotone composites are the inks' RGB (show_inks), Multichannel ones plates shown as they are;
  // CMYK and Lab documents are rendered into sRGB already.
  if (document.mode == color::ColorMode::Duotone || document.mode == color::ColorMode::Multichannel ||
      !document.icc_profile)
    return;
  const color::ColorMode space = color::layer_mode(document.mode);
  const std::optional<color::light::Curve> curve = color::light::curve_of(space);
  const std::span<const std::uint8_t> icc(*document.icc_profile);
  if (!curve || !color::embedded_profile_fits(icc, space)) return;
  if (color::light::holds_linear_light(space, icc)) {
    curve_ = true;
    return;
  }
  auto profile = cms::Profile::parse(icc);
  if (!profile) return;
  grey_ = *curve == color::light::Curve::Gray;
  const cms::Profile& screen = *color::light::encoded_profile(*curve);
  if (cms::Profile::same_colors(*profile, screen)) return;
  // A profile that cannot be linked is shown as its samples are, as a damaged one is.
  auto made =
      cms::transform::cached(*profile, screen, cms::TransformOptions{cms::Intent::RelativeColorimetric});
  if (made) transform_ = std::move(*made);
}

void ScreenView::apply(Buffer& composite) const {
  if (!changes()) return;
  float* samples = composite.pixels.data()->data();
  base::parallel_for_ranges(composite.pixels.size(), 16384, [&](std::size_t begin, std::size_t end) {
    const std::span<float> band(samples + begin * 4, (end - begin) * 4);
    if (curve_) {
      color::light::encode_samples(color::light::Curve::Srgb, band, 4, 3, false);
      return;
    }
    transform_->apply(band, 4);
    // Grey composites are grey in RGB: the first sample, converted, is the other two.
    if (grey_)
      for (std::size_t at = 0; at < band.size(); at += 4) band[at + 1] = band[at + 2] = band[at];
  });
}

void show_on_screen(const doc::Document& document, Buffer& composite) {
  ScreenView(document).apply(composite);
}

}  // namespace ostrel::compose
