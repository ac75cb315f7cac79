// Masks that hide effects: the effects are built from the layer without those masks, and the masks
// then cut layer and effects together.

#include <memory>
#include <optional>
#include <vector>

#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::advanced {

namespace {

bool pixel_mask_hides(const doc::Layer& layer) {
  return layer.advanced.layer_mask_hides_effects && layer.mask && layer.mask->enabled;
}

bool vector_mask_hides(const doc::Layer& layer) {
  return layer.advanced.vector_mask_hides_effects && layer.vector_mask && layer.vector_mask->enabled;
}

bool hides_effects(const doc::Layer& layer) {
  return has_enabled_effects(layer) && (pixel_mask_hides(layer) || vector_mask_hides(layer));
}

}  // namespace

std::optional<std::vector<float>> hiding_mask(const doc::Layer& layer, const geom::Rect& rect,
                                              const Ctx& ctx) {
  if (!hides_effects(layer)) return std::nullopt;
  // The layer's own id, not a fresh one: feathered masks are cached by layer id and mask contents,
  // so every tile of the render finds the blur the first one made. The key covers the masks, so
  // this layer's full set of masks cannot be mistaken for the hiding subset.
  doc::Layer holder(layer.id, layer.name, doc::LayerContent(doc::GroupContent{}));
  if (layer.advanced.layer_mask_hides_effects) holder.mask = layer.mask;
  if (layer.advanced.vector_mask_hides_effects) holder.vector_mask = layer.vector_mask;
  return mask_vals(holder, rect, ctx);
}

EffectsSource effects_source(const doc::Layer& layer) {
  if (!hides_effects(layer)) return EffectsSource{&layer, nullptr};
  auto copy = std::make_shared<doc::Layer>(layer);
  if (layer.advanced.layer_mask_hides_effects) copy->mask.reset();
  if (layer.advanced.vector_mask_hides_effects) copy->vector_mask.reset();
  return EffectsSource{nullptr, std::move(copy)};
}

}  // namespace ostrel::compose::advanced
