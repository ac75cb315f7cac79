#include "ostrel/compose/context.hpp"

#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

using color::ColorMode;
using color::SampleType;

Ctx::Ctx(const pattern::PreparedPatterns& p, const geom::Rect& c)
    : patterns(&p), canvas(c), depth(SampleType::F32), mode(ColorMode::Rgb) {}

Ctx::Ctx(const doc::Document& document, const pattern::PreparedPatterns& p)
    : patterns(&p),
      canvas(geom::Rect::from_size(document.size.width, document.size.height)),
      global_light(document.global_light),
      doc(&document),
      depth(document.depth),
      mode(document.mode) {
  if (document.depth == SampleType::F32) {
    tone_gamma = 1.0f;
  } else if (document.mode == ColorMode::Bitmap || document.mode == ColorMode::Grayscale ||
             document.mode == ColorMode::Duotone) {
    tone_gamma = 1.732f;
  }
}

}  // namespace ostrel::compose
