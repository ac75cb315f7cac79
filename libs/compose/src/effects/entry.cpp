/*
 * Works out, before painting, which layers of a stack need effect maps, which pixels feed them and
 * what coverage they start from. effect_layers walks the stack and its groups,
 * effect_source_bounds and shapeless_stroke_bounds give a source rectangle, and effect_shape fills
 * a region with alpha in 0..1. The pixel margin of a child's effects widens the bounds of the
 * group around it. effect_outline is consulted both for bounds and for coverage, so the two agree
 * on when a path stands in for pixels. Calls share no state beyond thread-local scratch buffers.
 */
#include "effects/entry.hpp"

#include <algorithm>
#include <cmath>

#include "effects/maps.hpp"
#include "effects/planes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::compose::effects {

using doc::Layer;
using doc::LayerKind;
using doc::effects::Effect;
using doc::effects::EffectKind;
using geom::Rect;

namespace {

// How far one effect reaches, in pixels; NaN or infinite when its settings are.
float reach_of(const Effect& e) noexcept {
  switch (e.kind()) {
    case EffectKind::DropShadow:
    case EffectKind::InnerShadow: {
      const doc::effects::Shadow& s = e.kind() == EffectKind::DropShadow ? *e.get<EffectKind::DropShadow>()
                                                                          : *e.get<EffectKind::InnerShadow>();
      // Spread is left out because it only divides the size between dilation and blur. A shadow 10
      // pixels away with size 5 reaches 15.
      return s.distance + s.size;
    }
    case EffectKind::OuterGlow:
      return e.get<EffectKind::OuterGlow>()->size;
    case EffectKind::InnerGlow:
      return e.get<EffectKind::InnerGlow>()->size;
    case EffectKind::Stroke:
      // The full size counts whatever the stroke's position, so a centred or inside stroke is
      // overestimated.
      return e.get<EffectKind::Stroke>()->size;
    case EffectKind::Satin: {
      const auto& s = *e.get<EffectKind::Satin>();
      // Uses the same adjusted distance as satin_map, so the reach matches the real shift.
      return satin_distance(s) + s.size;
    }
    case EffectKind::BevelEmboss: {
      const auto& b = *e.get<EffectKind::BevelEmboss>();
      return b.size + b.soften;
    }
    default:
      return 0.0f;
  }
}

// Noise is tested as not greater than zero, so a NaN amount counts as no noise, as it does in
// add_noise.
bool is_local(const Effect& e) noexcept {
  switch (e.kind()) {
    case EffectKind::DropShadow:
      return !(e.get<EffectKind::DropShadow>()->noise > 0.0f);
    case EffectKind::InnerShadow:
      return !(e.get<EffectKind::InnerShadow>()->noise > 0.0f);
    case EffectKind::OuterGlow:
    case EffectKind::InnerGlow: {
      const auto& g = e.kind() == EffectKind::OuterGlow ? *e.get<EffectKind::OuterGlow>() : *e.get<EffectKind::InnerGlow>();
      // The other technique works from a distance transform of the coverage instead of a blur of
      // limited width.
      return g.technique == doc::effects::GlowTechnique::Softer && !(g.noise > 0.0f);
    }
    case EffectKind::Stroke:
      // A gradient is laid over a box around all the coverage, which part of a layer would measure
      // differently.
      return e.get<EffectKind::Stroke>()->paint.gradient() == nullptr;
    case EffectKind::BevelEmboss:
      return e.get<EffectKind::BevelEmboss>()->technique == doc::effects::BevelTechnique::Smooth;
    default:
      return true;
  }
}

// Raster, text, shape and smart-object layers: their pixels, or their rendered cache, are a surface.
bool surface_content(const Layer& layer) noexcept {
  switch (layer.content.kind()) {
    case LayerKind::Raster:
    case LayerKind::Text:
    case LayerKind::Shape:
    case LayerKind::Smart:
      return true;
    default:
      return false;
  }
}

bool mask_on(const Layer& layer) noexcept { return layer.mask && layer.mask->enabled; }
bool vector_mask_on(const Layer& layer) noexcept { return layer.vector_mask && layer.vector_mask->enabled; }

}  // namespace

bool has_effects(const Layer& layer) noexcept { return has_enabled_effects(layer); }

// Takes the largest reach, not the sum, because the effects start from the same coverage rather
// than from each other's output.
std::int32_t margin(const doc::Effects& effects) noexcept {
  float m = 0.0f;
  for (const Effect& e : effects.items) {
    if (!e.enabled()) continue;
    const float r = reach_of(e);
    // An infinite setting is skipped here; otherwise it alone would push the margin to its cap.
    if (std::isfinite(r)) m = std::max(m, r);
  }
  // Clamping comes before the cast so that the value fits an integer. A reach of 7.3 rounds up to
  // 8 and gives 10.
  return static_cast<std::int32_t>(std::ceil(std::min(std::max(m, 0.0f), float(MAX_EFFECT_MARGIN - 2)))) + 2;
}

bool maps_are_local(std::span<const Effect> items) noexcept {
  // True for an empty list or one with everything disabled, so a caller that needs a live effect
  // must also ask has_effects.
  return std::ranges::all_of(items, [](const Effect& e) { return !e.enabled() || is_local(e); });
}

void effect_layers(std::span<const Layer> layers, const Rect& rect, int depth,
                   std::vector<std::shared_ptr<const Layer>>& out) {
  bool base_visible = true;
  for (const Layer& layer : layers) {
    // A clipped layer depends on the last unclipped one before it: a hidden base also drops the
    // run of clipped layers that follows.
    if (!layer.clipped) base_visible = layer.visible;
    if (!layer.visible || !base_visible) continue;
    if (has_effects(layer) && !empty_in(layer, rect)) {
      advanced::EffectsSource source = advanced::effects_source(layer);
      if (source.owned) {
        out.push_back(std::move(source.owned));
      } else {
        // The layer itself, held by nobody: the render keeps its document alive.
        out.emplace_back(std::shared_ptr<const Layer>(), &layer);
      }
    }
    // Groups are descended into even when they have no effects themselves, and come before their
    // children in the output. A hidden group never gets here, so its children are skipped with it.
    if (const auto* group = layer.content.group(); group && depth < 64) {
      effect_layers(group->children, rect, depth + 1, out);
    }
  }
}

// A plain group is measured as the union of its visible children, found recursively. Other layers,
// artboards and groups with effects or a knockout of their own are measured directly.
Rect effect_source_bounds(const Layer& layer, const Rect& canvas, const Ctx* ctx) {
  const auto measured = [&] { return ctx ? layer_bounds(layer, *ctx) : layer_bounds(layer, canvas); };
  const auto* group = layer.content.group();
  if (!group || group->artboard) return measured();
  if ((!layer.advanced.transparency_shapes && layer.advanced.knockout != doc::Knockout::None) || has_effects(layer)) {
    return measured();
  }
  Rect acc{};
  for (const Layer& child : group->children) {
    if (!child.visible) continue;
    Rect r = effect_source_bounds(child, canvas, ctx);
    // The child's effects paint outside its pixels, and that paint is part of what the group
    // shows. With a margin of 10, a child spanning 100 to 200 counts as 90 to 210.
    if (has_effects(child) && !r.is_empty()) r = r.inflate(margin(child.effects));
    if (r.is_empty()) continue;
    // The first real rectangle replaces the default one, so the starting value never enters the
    // union.
    acc = acc.is_empty() ? r : acc.union_with(r);
  }
  return acc.is_empty() ? Rect{} : acc;
}

// The pointer refers into the layer and lives no longer than it. A centred or outside stroke
// paints beyond the path, and a missing fill leaves its interior empty, so both give null.
const doc::vector::Path* effect_outline(const Layer& layer) noexcept {
  const auto* shape = layer.content.shape();
  if (!shape) return nullptr;
  if (shape->stroke && shape->stroke->width > 0.0f && shape->stroke->align != doc::vector::StrokeAlign::Inside) {
    return nullptr;
  }
  if (!shape->fill || shape->path.inverted) return nullptr;
  const bool knots = std::ranges::any_of(shape->path.subpaths, [](const auto& s) { return !s.knots.empty(); });
  return knots ? &shape->path : nullptr;
}

// No value means the shortcut does not apply; an empty rectangle means it applies but no pixels
// were found.
std::optional<Rect> shapeless_stroke_bounds(const Layer& layer) {
  const doc::AdvancedBlending& adv = layer.advanced;
  if (adv.transparency_shapes || adv.knockout != doc::Knockout::None || adv.blend_interior || layer.clipped) {
    return std::nullopt;
  }
  if (!layer.blend_if.all_full() || mask_on(layer) || vector_mask_on(layer)) return std::nullopt;
  if (!transparent_outside(layer) || !maps_are_local(layer.effects.items) || !has_effects(layer)) return std::nullopt;
  const bool strokes_only = std::ranges::all_of(
      layer.effects.items, [](const Effect& e) { return !e.enabled() || e.kind() == EffectKind::Stroke; });
  if (!strokes_only || !surface_content(layer)) return std::nullopt;
  const raster::Surface* surface = layer.surface();
  const Rect c = surface ? bounds::content_bounds(*surface) : Rect{};
  // effect_shape combines the path's own coverage with the cached pixels, so the bounds must hold
  // both; either may extend past the other.
  if (effect_outline(layer)) {
    if (const auto p = paint_bounds(layer)) {
      if (c.is_empty()) return *p;
      if (p->is_empty()) return c;
      return c.union_with(*p);
    }
  }
  return c;
}

namespace {

// Rows of a region read a strip at a time, so that the whole region's colour is never held.
constexpr std::size_t kStripPixels = 16384;

// The alpha of a layer whose content is a stored surface (or nothing), masked as render_content
// masks it, without a colour buffer of the whole region.
void surface_alpha(const Layer& layer, const raster::Surface* surface, const Rect& region, const Ctx& ctx,
                   std::vector<float>& out) {
  const std::size_t w = region.width(), h = region.height();
  // A region 1000 pixels wide is read 16 rows at a time, and one wider than 16384 a single row at
  // a time.
  const std::size_t rows = std::max<std::size_t>(1, kStripPixels / std::max<std::size_t>(w, 1));
  const std::size_t strips = (h + rows - 1) / rows;
  base::parallel_for(strips, [&](std::size_t k) {
    const std::size_t y = k * rows, n = std::min(rows, h - y);
    const Rect r{region.x0, static_cast<std::int32_t>(region.y0 + static_cast<std::int64_t>(y)), region.x1,
                 static_cast<std::int32_t>(region.y0 + static_cast<std::int64_t>(y + n))};
    float* dst = out.data() + y * w;
    thread_local std::vector<Rgba> strip;
    thread_local std::vector<float> mask;
    if (surface) {
      strip.resize(w * n);
      surface->read_rgba_into(r, strip);
      for (std::size_t i = 0; i < w * n; ++i) dst[i] = strip[i][3];
    } else {
      std::fill(dst, dst + w * n, 0.0f);
    }
    // A false result leaves the alpha as read.
    if (mask_vals_into(layer, r, ctx, mask)) {
      const std::size_t m = std::min(mask.size(), w * n);
      for (std::size_t i = 0; i < m; ++i) dst[i] *= mask[i];
    }
  });
}

}  // namespace

// Tries four sources in turn: the masks alone when transparency does not shape the effects, a path
// combined with cached pixels, the stored surface's alpha, and finally a render of the content.
std::vector<float> effect_shape(const Layer& layer, const Rect& region, const Ctx& ctx) {
  const std::size_t n = static_cast<std::size_t>(region.area());
  if (!layer.advanced.transparency_shapes) {
    std::vector<float> out = planes::take(n);
    if (!mask_vals_into(layer, region, ctx, out)) {
      out.resize(n);
      std::fill(out.begin(), out.end(), 1.0f);
    }
    return out;
  }
  // Requiring a non-empty region also protects the divisions by the width and the neighbour limits
  // below.
  if (const doc::vector::Path* path = effect_outline(layer); path && n > 0) {
    const std::size_t w = region.width(), h = region.height();
    std::vector<float> A = planes::take_filled(n, 0.0f);
    const raster::Surface* cache = layer.surface();
    if (cache) {
      thread_local std::vector<Rgba> strip;
      const std::size_t rows = std::max<std::size_t>(1, kStripPixels / w);
      for (std::size_t y = 0; y < h; y += rows) {
        const std::size_t m = std::min(rows, h - y);
        const Rect r{region.x0, static_cast<std::int32_t>(region.y0 + static_cast<std::int64_t>(y)), region.x1,
                     static_cast<std::int32_t>(region.y0 + static_cast<std::int64_t>(y + m))};
        strip.resize(w * m);
        cache->read_rgba_into(r, strip);
        for (std::size_t i = 0; i < w * m; ++i) A[y * w + i] = strip[i][3];
      }
    }
    const std::vector<float> C = vector::fill_rasterizer(*path, 0.01).render(region);
    std::vector<float> out = planes::take(n);
    base::parallel_for_ranges(h, std::max<std::size_t>(1, kStripPixels / w), [&](std::size_t y0, std::size_t y1) {
      for (std::size_t y = y0; y < y1; ++y) {
        const std::size_t ya = y > 0 ? y - 1 : 0, yb = std::min(y + 1, h - 1);
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t i = y * w + x;
          // Pixels well inside the path are taken as solid whatever the cache holds, which also
          // skips the neighbour search.
          if (C[i] >= 0.999f) {
            out[i] = 1.0f;
            continue;
          }
          const std::size_t xa = x > 0 ? x - 1 : 0, xb = std::min(x + 1, w - 1);
          float N = 0.0f;
          for (std::size_t yy = ya; yy <= yb; ++yy) {
            for (std::size_t xx = xa; xx <= xb; ++xx) N = std::max(N, A[yy * w + xx]);
          }
          // N is the highest cached alpha among the pixel and its neighbours, and path coverage is
          // added only as far as N falls short of 1. With A 0.4 and C 0.5, a solid neighbour
          // leaves 0.4, while N of 0.4 gives 0.7.
          out[i] = std::clamp(A[i] + C[i] * (1.0f - std::min(N, 1.0f)), 0.0f, 1.0f);
        }
      }
    });
    planes::give(std::move(A));
    // Masks come last, so they also cut the interior that was forced to 1.
    if (const auto M = mask_vals(layer, region, ctx)) {
      for (std::size_t i = 0; i < n && i < M->size(); ++i) out[i] *= (*M)[i];
    }
    return out;
  }
  if (surface_content(layer)) {
    std::vector<float> out = planes::take(n);
    surface_alpha(layer, layer.surface(), region, ctx, out);
    return out;
  }
  // Starting from zero makes a layer that renders nothing count as uncovered.
  std::vector<float> out = planes::take_filled(n, 0.0f);
  if (const auto content = render_content(layer, region, ctx)) {
    for (std::size_t i = 0; i < n && i < content->pixels.size(); ++i) out[i] = content->pixels[i][3];
  }
  return out;
}

}  // namespace ostrel::compose::effects
