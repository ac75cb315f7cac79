// Which documents render band by band from their bands' pixels alone.

#include <algorithm>

#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

bool band_local(const doc::Layer& layer) {
  if (has_enabled_effects(layer) || !layer.effects.items.empty() || layer.effects.psd_raw) return false;
  if (layer.advanced.knockout != doc::Knockout::None || layer.video) return false;
  const bool vector_mask = layer.vector_mask && layer.vector_mask->enabled;
  if (layer.mask) {
    // A feathered mask, alone or with a vector mask, is blurred once over the canvas.
    if (masks::feather_of(layer.mask->feather) > 0.0f || vector_mask) return false;
  }
  switch (layer.content.kind()) {
    case doc::LayerKind::Raster:
    case doc::LayerKind::Adjustment:
    case doc::LayerKind::Text:
      return true;
    case doc::LayerKind::Group:
      return std::ranges::all_of(layer.content.group()->children,
                                 [](const doc::Layer& child) { return band_local(child); });
    case doc::LayerKind::Fill:
      // A masked fill is framed by the extent of its mask.
      return !(layer.mask && layer.mask->enabled);
    case doc::LayerKind::Shape:
    case doc::LayerKind::Smart:
      return false;
  }
  return false;
}

bool band_local(const doc::Document& document) {
  if (document.mode != color::ColorMode::Rgb && document.mode != color::ColorMode::Grayscale) return false;
  return std::ranges::all_of(document.layers, [](const doc::Layer& l) { return band_local(l); });
}

}  // namespace ostrel::compose
