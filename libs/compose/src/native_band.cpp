/*
 * Decides which layers and groups the CMYK and Lab stacks can composite themselves. The collect
 * template asks simple about visible raster and adjustment layers and group_pass about visible
 * groups, and a single refusal fails the whole collection. Opacity and an unfeathered pixel mask
 * travel with the item, so simple lets them pass. note_content runs later, on the raster items of
 * a finished list.
 */
#include "native_band.hpp"

#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"

namespace ostrel::compose {

namespace native_lab {

bool simple(const doc::Layer& layer) {
  if (layer.blend != color::blend::BlendMode::Normal || layer.clipped) return false;
  if (layer.mask && layer.mask->enabled && masks::feather_of(layer.mask->feather) > 0.0f) return false;
  if (layer.vector_mask && layer.vector_mask->enabled) return false;
  if (has_enabled_effects(layer)) return false;
  if (layer.excluded_channels != 0) return false;
  if (!layer.blend_if.all_full()) return false;
  if (layer.advanced != doc::AdvancedBlending{}) return false;
  return !layer.video.has_value();
}

}  // namespace native_lab

namespace native_band {

GroupPass group_pass(const doc::Layer& group) {
  const doc::GroupContent* g = group.content.group();
  if (!g || g->artboard) return GroupPass::Refuse;
  if (group.mask && group.mask->enabled) return GroupPass::Refuse;
  if (group.vector_mask && group.vector_mask->enabled) return GroupPass::Refuse;
  // A group leaves no item of its own in the stack, so nothing could carry its opacity: even 0.99
  // is refused.
  if (!(group.opacity >= 1.0f) || group.clipped || has_enabled_effects(group)) return GroupPass::Refuse;
  if (group.excluded_channels != 0 || !group.blend_if.all_full() ||
      group.advanced != doc::AdvancedBlending{}) {
    return GroupPass::Refuse;
  }
  switch (group.blend) {
    case color::blend::BlendMode::PassThrough:
      return GroupPass::Inherit;
    case color::blend::BlendMode::Normal:
      return GroupPass::RastersOnly;
    default:
      return GroupPass::Refuse;
  }
}

float item_opacity(const doc::Layer& layer) noexcept {
  return std::clamp(layer.opacity * layer.fill_opacity, 0.0f, 1.0f);
}

const doc::LayerMask* item_mask(const doc::Layer& layer) noexcept {
  return layer.mask && layer.mask->enabled ? &*layer.mask : nullptr;
}

void note_content(NativeRaster& raster) {
  const raster::Surface& s = *raster.surface;
  raster.content = bounds::content_bounds(s);
  // Without an alpha channel the flag stays false, and composite_raster then reads the surface
  // even outside its content bounds.
  raster.clear_default = s.format().alpha && !(s.default_pixel().back() > 0.0f);
}

}  // namespace native_band

}  // namespace ostrel::compose
