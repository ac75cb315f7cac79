/*
 * Sets up the context that compositing reads from and answers whether a layer belongs to its
 * document. A Ctx keeps pointers to the patterns and the document, so both must outlive it.
 */
#include "ostrel/compose/context.hpp"

#include <span>

#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using color::ColorMode;
using color::SampleType;

namespace {

void collect_addresses(std::span<const doc::Layer> layers, std::unordered_set<const doc::Layer*>& out) {
  for (const doc::Layer& layer : layers) {
    out.insert(&layer);
    if (const auto* g = layer.content.group()) collect_addresses(g->children, out);
  }
}

}  // namespace

Ctx::Ctx(const pattern::PreparedPatterns& p, const geom::Rect& c)
    : patterns(&p), canvas(c), depth(SampleType::F32), mode(ColorMode::Rgb) {}

Ctx::Ctx(const doc::Document& document, const pattern::PreparedPatterns& p)
    : patterns(&p),
      canvas(geom::Rect::from_size(document.size.width, document.size.height)),
      global_light(document.global_light),
      doc(&document),
      depth(document.depth),
      mode(document.mode),
      colors(doc::color_intake(document)) {
  // Depth is tested first, so a 32-bit Grayscale document gets 1; a case not named here keeps the
  // member's default.
  if (document.depth == SampleType::F32) {
    tone_gamma = 1.0f;
  } else if (document.mode == ColorMode::Bitmap || document.mode == ColorMode::Grayscale ||
             document.mode == ColorMode::Duotone) {
    tone_gamma = 1.732f;
  }
}

bool Ctx::owns(const doc::Layer& layer) const {
  if (!doc) return false;
  // Collected once, on the first call: layers added or moved afterwards are not recognised.
  std::call_once(keys.addresses_once, [&] { collect_addresses(doc->layers, keys.addresses); });
  return keys.addresses.contains(&layer);
}

}  // namespace ostrel::compose
