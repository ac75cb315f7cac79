#include "plain_layer.hpp"

#include <algorithm>

#include "ostrel/doc/document.hpp"

namespace ostrel::cmds::plain_layer {

const raster::Surface* of(const doc::Document& d, color::ColorMode mode) {
  if (d.layers.size() != 1) return nullptr;
  const doc::Layer& layer = d.layers.front();
  const bool effects = layer.effects.enabled && std::ranges::any_of(layer.effects.items, [](const doc::effects::Effect& e) {
                         return e.enabled();
                       });
  // Beyond what leaves a lone layer's pixels unchanged on an empty canvas: Dissolve scatters, a
  // clipped layer has no base, Blend If and excluded channels drop pixels, knockout reaches down.
  if (!layer.visible || !(layer.opacity >= 1.0f) || !(layer.fill_opacity >= 1.0f) || layer.mask ||
      layer.vector_mask || effects || layer.clipped || layer.blend != color::blend::BlendMode::Normal ||
      layer.blend_if != doc::BlendIf{} || layer.excluded_channels != 0 || layer.advanced != doc::AdvancedBlending{})
    return nullptr;
  const raster::Surface* s = layer.content.raster();
  if (!s || s->format().mode != mode) return nullptr;
  return s;
}

}  // namespace ostrel::cmds::plain_layer
