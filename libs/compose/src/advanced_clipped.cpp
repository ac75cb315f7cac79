// Clipped layers blended as a group: each one goes onto its base's own pixels, never widening the
// base, and a knockout among them reveals the base as it was before the first clipped layer.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/compose/stack_mix.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using doc::Knockout;
using doc::Layer;

namespace {

Buffer opaque_copy(const Buffer& b) {
  Buffer c = b;
  for (Rgba& p : c.pixels) p[3] = 1.0f;
  return c;
}

void composite_atop_adjustment(const Layer& layer, const doc::adjust::Adjustment& adjustment, Buffer& content,
                               const Ctx& ctx) {
  const float op = layer.opacity * layer.fill_opacity;
  const auto mv = mask_vals(layer, content.rect, ctx);
  // Without a mask and with no weight the mix changes nothing; skip the evaluation too.
  if (!mv && !(op > 0.0f)) return;
  Buffer adjusted = content;
  apply_adjustment_layer(adjustment, adjusted, ctx);
  const float* mask = mv && mv->size() == content.pixels.size() ? mv->data() : nullptr;
  psblend::mix_adjusted_rows(content.pixels, adjusted.pixels, layer.blend, op, mask);
}

// The layer with its effects painted over the base taken as opaque; only the base's colour takes the
// result.
void composite_atop_effects(const Layer& layer, Buffer& content, const Ctx& ctx) {
  const geom::Rect& rect = content.rect;
  const auto hiding = advanced::hiding_mask(layer, rect, ctx);
  const advanced::EffectsSource source = advanced::effects_source(layer);
  const Layer& src = source.get();

  std::optional<SplitParts> parts;
  if (const auto* shape = src.content.shape(); shape && shape->stroke) parts = split_parts(src, rect, ctx);
  std::optional<Buffer> own;
  if (parts) {
    own = std::move(parts->fill);
  } else {
    own = render_content(src, rect, ctx);
  }
  if (!own) return;

  Buffer work = opaque_copy(content);
  const EffectsRenderer& fx = effects_renderer();
  const auto maps = fx.effect_maps(src, rect, ctx);
  // Masks do not bound a layer's extent, so the copy without the effect-hiding masks has the
  // original's, which the render finds once rather than once per tile.
  const std::optional<geom::Rect> painted = paint_bounds(src);
  const geom::Rect paint = painted ? *painted : layer_bounds(layer, ctx);
  std::optional<StrokePart> stroke;
  if (parts) stroke = StrokePart{&parts->stroke, parts->mask ? &*parts->mask : nullptr};
  fx.composite_with_effects_prepared(src, *own, work, maps, paint, *ctx.patterns, ctx.colors, stroke);

  if (hiding && hiding->size() == work.pixels.size()) {
    const Buffer plain = opaque_copy(content);
    for (std::size_t i = 0; i < work.pixels.size(); ++i) {
      const float h = (*hiding)[i];
      if (h < 1.0f) work.pixels[i] = interpolate_clamped(plain.pixels[i], work.pixels[i], std::max(h, 0.0f));
    }
  }
  for (std::size_t i = 0; i < content.pixels.size() && i < work.pixels.size(); ++i) {
    Rgba& b = content.pixels[i];
    if (!(b[3] > 0.0f)) continue;
    const Rgba& w = work.pixels[i];
    b[0] = w[0], b[1] = w[1], b[2] = w[2];
  }
}

// Where the knockout shape is above 0 the content goes back toward the base's own pixels, never
// gaining alpha it did not have.
void knock_to_snapshot(Buffer& content, const Buffer& snapshot, const std::vector<float>& shape) {
  for (std::size_t i = 0; i < content.pixels.size(); ++i) {
    const float s = shape[i];
    if (!(s > 0.0f)) continue;
    Rgba& c = content.pixels[i];
    const float limit = c[3];
    c = interpolate_clamped(c, snapshot.pixels[i], std::min(s, 1.0f));
    if (c[3] > limit) c[3] = limit;
  }
}

}  // namespace

void composite_atop(const Layer& layer, Buffer& content, const Ctx& ctx) {
  const auto weights = channel_weights(layer, ctx.mode);
  const bool blend_if = blend_if_active(layer, ctx.mode);
  std::optional<Buffer> saved;
  if (weights || blend_if) saved = content;

  if (const auto* adjustment = layer.content.adjustment()) {
    composite_atop_adjustment(layer, *adjustment, content, ctx);
  } else if (has_enabled_effects(layer)) {
    composite_atop_effects(layer, content, ctx);
  } else if (empty_in(layer, content.rect, ctx)) {
    // Nothing to draw; the restrictions below then change nothing either.
  } else if (const auto own = render_content(layer, content.rect, ctx); own && own->same_shape(content)) {
    // Fill opacity just multiplies opacity here: the fill-sensitive modes have no special form atop.
    psblend::composite_atop_rows(content.pixels, own->pixels, layer.blend, layer.opacity * layer.fill_opacity,
                                 layer_gamma(layer));
  }

  if (weights) restrict_channels(*weights, *saved, content);
  if (blend_if) apply_blend_if(layer, *saved, content, ctx);
}

namespace advanced {

void composite_clipped(std::span<const Layer> clipped, Buffer& content, const Ctx& ctx) {
  const bool knockout = std::ranges::any_of(
      clipped, [](const Layer& c) { return c.visible && c.advanced.knockout != Knockout::None; });
  if (!knockout) {
    for (const Layer& c : clipped) {
      if (c.visible) composite_atop(c, content, ctx);
    }
    return;
  }
  // The base's own pixels before any clipped layer: what a knockout in the chain reveals.
  const Buffer snapshot = content;
  for (const Layer& c : clipped) {
    if (!c.visible) continue;
    if (c.advanced.knockout == Knockout::None) {
      composite_atop(c, content, ctx);
      continue;
    }
    // Shallow and deep alike: inside a chain both reach only as far as the base.
    const std::vector<float> shape = knockout_shape(c, content.rect, ctx);
    if (shape.size() != content.pixels.size()) {
      composite_atop(c, content, ctx);
      continue;
    }
    const Buffer pre = content;
    knock_to_snapshot(content, snapshot, shape);
    std::optional<Buffer> knocked;
    if (c.opacity < 1.0f) knocked = content;
    composite_atop(c, content, ctx);
    if (knocked) give_back(content, pre, *knocked, shape, c.opacity);
  }
}

}  // namespace advanced

}  // namespace ostrel::compose
