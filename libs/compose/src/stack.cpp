#include "ostrel/compose/stack.hpp"

#include <algorithm>
#include <cmath>

#include "blend_px.hpp"
#include "ostrel/compose/adjust/identity.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/layer_rows.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/compose/stack_mix.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using color::blend::BlendMode;
using doc::Knockout;
using doc::Layer;
using doc::LayerKind;
using geom::Rect;

namespace {

bool any_visible(std::span<const Layer> layers) {
  return std::ranges::any_of(layers, [](const Layer& l) { return l.visible; });
}

bool is_adjustment(const Layer& l) { return l.content.kind() == LayerKind::Adjustment; }

// An identity adjustment layer with nothing clipped to it, blended normally without a knockout,
// gives back what lies below: it is passed over, and so is the rounding to the document's depth
// that an evaluated adjustment layer takes.
bool passes_over(const Layer& l, std::span<const Layer> clipped) {
  const doc::adjust::Adjustment* a = l.content.adjustment();
  return a && l.blend == BlendMode::Normal && l.advanced.knockout == Knockout::None && !any_visible(clipped) &&
         adjust::is_identity(*a);
}

float clamp01(float v) { return psblend::px::clamp01(v); }

// Adjustment layers work through lookup tables of the document's depth; the buffer is brought back
// to that depth after each one so that stacked adjustments behave as they would on stored pixels.
void quantise(Buffer& dst, color::SampleType depth) {
  float s;
  switch (depth) {
    case color::SampleType::U8:
      s = 255.0f;
      break;
    case color::SampleType::U16:
      s = 32768.0f;
      break;
    default:
      return;
  }
  for (Rgba& p : dst.pixels) {
    for (float& v : p) v = std::floor(v * s + 0.5f) / s;
  }
}

// What a knockout layer reveals: borrowed from the caller or made for this layer.
struct KnockTarget {
  const Buffer* borrowed = nullptr;
  std::optional<Buffer> owned;
  const Buffer* get() const { return owned ? &*owned : borrowed; }
};

KnockTarget knock_target_for(const Layer& layer, const Buffer* backdrop_snapshot, const Rect& rect, const Ctx& ctx,
                             bool isolated) {
  KnockTarget t;
  switch (layer.advanced.knockout) {
    case Knockout::None:
      break;
    case Knockout::Shallow:
      if (backdrop_snapshot) {
        t.borrowed = backdrop_snapshot;
      } else if (isolated) {
        t.owned = Buffer::transparent(rect);
      } else {
        t.owned = advanced::deep_target(ctx, rect);
      }
      break;
    case Knockout::Deep:
      t.owned = isolated ? Buffer::transparent(rect) : advanced::deep_target(ctx, rect);
      break;
  }
  return t;
}

const raster::Surface* pixel_source(const Layer& layer) {
  if (const auto* r = layer.content.raster()) return r;
  if (const auto* t = layer.content.text()) return t->cache ? &*t->cache : nullptr;
  if (const auto* s = layer.content.shape()) return s->cache ? &*s->cache : nullptr;
  if (const auto* s = layer.content.smart()) return s->cache ? &*s->cache : nullptr;
  return nullptr;
}

Buffer read_surface(const raster::Surface& s, const Rect& rect) {
  Buffer b = Buffer::uninitialized(rect);
  s.read_rgba_into(rect, b.pixels);
  return b;
}

// A layer's stored pixels: from the rows the context holds for it, else from its surface.
void read_stored(const Layer& layer, const raster::Surface& s, const Rect& rect, std::span<Rgba> out,
                 const Ctx& ctx) {
  if (ctx.rows && ctx.rows->holds(layer)) {
    ctx.rows->read_rgba(layer, rect, out);
  } else {
    s.read_rgba_into(rect, out);
  }
}

void apply_mask(Buffer& b, const std::vector<float>& mask) {
  const std::size_t n = std::min(b.pixels.size(), mask.size());
  for (std::size_t i = 0; i < n; ++i) b.pixels[i][3] *= mask[i];
}

// Where the weight s is below 1, dst goes back toward `before` (clamped).
void confine(Buffer& dst, const Buffer& before, const std::vector<float>& weight) {
  const std::size_t n = std::min({dst.pixels.size(), before.pixels.size(), weight.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (weight[i] < 1.0f) dst.pixels[i] = interpolate_clamped(before.pixels[i], dst.pixels[i], std::max(weight[i], 0.0f));
  }
}


// The chain of a base whose clipped layers are not blended as a group: each clipped layer is
// composited onto the full backdrop with its own mode, then confined to the base's shape.
void composite_clipped_one_by_one(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx,
                                  const Buffer* knock_target, bool at_root, bool isolated) {
  std::optional<Buffer> snapshot;
  if (std::ranges::any_of(clipped, [](const Layer& c) { return c.visible && c.advanced.knockout == Knockout::Shallow; })) {
    snapshot = dst;
  }
  composite_layer(layer, {}, dst, ctx, knock_target, at_root, isolated);
  std::vector<float> shape(dst.pixels.size(), 0.0f);
  if (auto content = render_content(layer, dst.rect, ctx)) {
    const float op = clamp01(layer.opacity);
    for (std::size_t i = 0; i < shape.size() && i < content->pixels.size(); ++i) shape[i] = content->pixels[i][3] * op;
  }
  for (const Layer& c : clipped) {
    if (!c.visible) continue;
    const Buffer before = dst;
    const KnockTarget kt = knock_target_for(c, snapshot ? &*snapshot : nullptr, dst.rect, ctx, isolated);
    composite_layer(c, {}, dst, ctx, kt.get(), at_root, isolated);
    confine(dst, before, shape);
  }
}

void composite_pass_through(const Layer& layer, const doc::GroupContent& group, std::span<const Layer> clipped,
                            Buffer& dst, const Ctx& ctx, bool isolated) {
  const float op = layer.opacity * layer.fill_opacity;
  const bool needs_mix = op < 1.0f || layer.mask.has_value() || layer.vector_mask.has_value();
  const bool clipped_shown = any_visible(clipped);
  std::optional<Buffer> saved;
  if (needs_mix || clipped_shown) saved = dst;
  composite_stack_at(group.children, dst, ctx, false, isolated);
  if (needs_mix) {
    const auto mv = mask_vals(layer, dst.rect, ctx);
    for (std::size_t i = 0; i < dst.pixels.size(); ++i) {
      const float m = mv && i < mv->size() ? op * (*mv)[i] : op;
      dst.pixels[i] = interpolate(saved->pixels[i], dst.pixels[i], m);
    }
  }
  if (!clipped_shown) return;
  // The clipped layers act on the group's own pixels: their effect is the difference between the
  // group's content with and without them, each put over what lay below the group.
  auto content = render_content(layer, dst.rect, ctx);
  if (!content) return;
  Buffer with = *content;
  advanced::composite_clipped(clipped, with, ctx);
  Buffer A = *saved;
  blend_into_g(A, content->pixels, BlendMode::Normal, op, 1.0f);
  Buffer B = std::move(*saved);
  blend_into_g(B, with.pixels, BlendMode::Normal, op, 1.0f);
  for (std::size_t i = 0; i < dst.pixels.size(); ++i) {
    Rgba& d = dst.pixels[i];
    const Rgba& a0 = A.pixels[i];
    const Rgba& b0 = B.pixels[i];
    const float a = clamp01(d[3] + (b0[3] - a0[3]));
    if (!(a > 0.0f)) {
      d = {0, 0, 0, 0};
      continue;
    }
    Rgba r;
    for (int c = 0; c < 3; ++c) r[c] = clamp01((d[c] * d[3] + b0[c] * b0[3] - a0[c] * a0[3]) / a);
    r[3] = a;
    d = r;
  }
}

void composite_with_effects(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx) {
  const advanced::EffectsSource source = advanced::effects_source(layer);
  const Layer& src = source.get();
  const auto hiding = advanced::hiding_mask(layer, dst.rect, ctx);
  std::optional<Buffer> saved;
  if (hiding) saved = dst;
  std::optional<SplitParts> parts;
  if (const auto* shape = src.content.shape(); shape && shape->stroke) parts = split_parts(src, dst.rect, ctx);
  std::optional<Buffer> content;
  if (parts) {
    content = std::move(parts->fill);
  } else {
    content = render_content(src, dst.rect, ctx);
  }
  if (!content) return;
  advanced::composite_clipped(clipped, *content, ctx);
  const EffectsRenderer& fx = effects_renderer();
  const auto maps = fx.effect_maps(src, dst.rect, ctx);
  // Masks do not bound a layer's extent, so the copy without the effect-hiding masks has the
  // original's, which the render finds once rather than once per tile.
  const std::optional<Rect> painted = paint_bounds(src);
  const Rect paint = painted ? *painted : layer_bounds(layer, ctx);
  std::optional<StrokePart> stroke;
  if (parts) stroke = StrokePart{&parts->stroke, parts->mask ? &*parts->mask : nullptr};
  fx.composite_with_effects_prepared(src, *content, dst, maps, paint, *ctx.patterns, ctx.colors, stroke);
  if (hiding) confine(dst, *saved, *hiding);
}

void composite_adjustment(const Layer& layer, const doc::adjust::Adjustment& adjustment,
                          std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx) {
  const float op = layer.opacity * layer.fill_opacity;
  const auto mv = mask_vals(layer, dst.rect, ctx);
  if (!mv && !(op > 0.0f)) return;
  Buffer adjusted = dst;
  apply_adjustment_layer(adjustment, adjusted, ctx);
  advanced::composite_clipped(clipped, adjusted, ctx);
  const float* mask = mv && mv->size() == dst.pixels.size() ? mv->data() : nullptr;
  psblend::mix_adjusted_rows(dst.pixels, adjusted.pixels, layer.blend, op, mask);
}

// A stroked shape whose clipped layers clip to the fill only, under the stroke.
bool composite_split_shape(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx) {
  auto parts = split_parts(layer, dst.rect, ctx);
  if (!parts) return false;
  advanced::composite_clipped(clipped, parts->fill, ctx);
  Buffer& out = parts->fill;
  const bool lab = psblend::lab_mix();
  for (std::size_t i = 0; i < out.pixels.size() && i < parts->stroke.pixels.size(); ++i) {
    Rgba r = psblend::px::composite<BlendMode::Normal, false>(out.pixels[i], parts->stroke.pixels[i], 1.0f, lab);
    if (parts->mask && i < parts->mask->size()) r[3] *= (*parts->mask)[i];
    out.pixels[i] = r;
  }
  blend_layer_content(layer, dst, out.pixels, 1.0f);
  return true;
}

// The blending rule onto a run of whole rows of the destination.
void blend_rule(const Layer& layer, std::span<Rgba> dst, const Rect& rect, std::span<const Rgba> content,
                float gamma) {
  if (layer.fill_opacity < 1.0f && psblend::is_fill_sensitive(layer.blend)) {
    psblend::composite_fill_rows(dst, content, layer.blend, layer.opacity, layer.fill_opacity, gamma);
  } else {
    blend_into_region(dst, rect, content, layer.blend, layer.opacity * layer.fill_opacity, gamma);
  }
}

// Pixels per strip of the strip-wise path: content, mask values and destination rows of one strip
// stay within a core's own cache.
constexpr std::size_t kStripPixels = 8192;

// Plain content that is a stored surface, with no clipped layer to carry and no vector mask to
// rasterise: reading, masking and blending run strip by strip instead of through a content buffer
// of the whole region. Every step is per pixel, so the pixels are those of the general path.
bool composite_surface_strips(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx) {
  switch (layer.content.kind()) {
    case LayerKind::Raster:
    case LayerKind::Text:
    case LayerKind::Shape:
    case LayerKind::Smart:
      break;
    default:
      return false;
  }
  if (layer.vector_mask || any_visible(clipped)) return false;
  const raster::Surface* surface = pixel_source(layer);
  const std::size_t w = dst.width();
  // Without a cache the content is transparent and draws nothing.
  if (!surface || w == 0) return true;
  const float gamma = layer_gamma(layer);
  const std::size_t rows = std::max<std::size_t>(1, kStripPixels / w);
  thread_local Pixels strip;
  thread_local std::vector<float> mask;
  for (std::size_t y = 0; y < dst.height(); y += rows) {
    const std::size_t h = std::min(rows, dst.height() - y);
    const Rect r{dst.rect.x0, static_cast<std::int32_t>(dst.rect.y0 + static_cast<std::int64_t>(y)), dst.rect.x1,
                 static_cast<std::int32_t>(dst.rect.y0 + static_cast<std::int64_t>(y + h))};
    strip.resize(w * h);
    read_stored(layer, *surface, r, strip, ctx);
    if (mask_vals_into(layer, r, ctx, mask)) {
      const std::size_t n = std::min(strip.size(), mask.size());
      for (std::size_t i = 0; i < n; ++i) strip[i][3] *= mask[i];
    }
    blend_rule(layer, std::span<Rgba>(dst.pixels).subspan(y * w, w * h), r, strip, gamma);
  }
  return true;
}

// d moved by k times the way from `knocked` back to `pre`, premultiplied and clamped.
Rgba add_back(const Rgba& d, const Rgba& p, const Rgba& q, float k) {
  const float a = clamp01(d[3] + k * (p[3] - q[3]));
  if (!(a > 0.0f)) return {0, 0, 0, 0};
  Rgba r;
  for (int c = 0; c < 3; ++c) r[c] = clamp01((d[c] * d[3] + k * (p[c] * p[3] - q[c] * q[3])) / a);
  r[3] = a;
  return r;
}

}  // namespace

// The knockout's give-back: a layer below full opacity restores part of what its knockout removed.
void give_back(Buffer& dst, const Buffer& pre, const Buffer& knocked, const std::vector<float>& shape, float opacity) {
  const float k = 1.0f - clamp01(opacity);
  const std::size_t n = std::min(dst.pixels.size(), shape.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (shape[i] > 0.0f) dst.pixels[i] = add_back(dst.pixels[i], pre.pixels[i], knocked.pixels[i], k);
  }
}

float layer_gamma(const Layer& layer) noexcept {
  return layer.content.kind() == LayerKind::Text ? psblend::text_gamma_setting() : 1.0f;
}

void blend_layer_content(const Layer& layer, Buffer& dst, std::span<const Rgba> content, float gamma) {
  blend_rule(layer, dst.pixels, dst.rect, content, gamma);
}

void composite_stack_at(std::span<const Layer> layers, Buffer& dst, const Ctx& ctx, bool at_root, bool isolated) {
  std::optional<Buffer> snapshot;
  if (!at_root && std::ranges::any_of(layers, [](const Layer& l) {
        return l.visible && !l.clipped && l.advanced.knockout == Knockout::Shallow;
      })) {
    snapshot = dst;
  }
  std::size_t i = 0;
  while (i < layers.size()) {
    const Layer& base = layers[i];
    std::size_t end = i + 1;
    if (!base.clipped) {
      while (end < layers.size() && layers[end].clipped) ++end;
    }
    const std::span<const Layer> clipped = layers.subspan(i + 1, end - i - 1);
    i = end;
    if (!base.visible || passes_over(base, clipped)) continue;
    const KnockTarget kt = knock_target_for(base, snapshot ? &*snapshot : nullptr, dst.rect, ctx, isolated);
    composite_layer(base, clipped, dst, ctx, kt.get(), at_root, isolated);
    if (is_adjustment(base)) quantise(dst, ctx.depth);
  }
}

void composite_layer(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx,
                     const Buffer* knock_target, bool at_root, bool isolated) {
  if (!layer.advanced.blend_clipped && !is_adjustment(layer) && any_visible(clipped)) {
    composite_clipped_one_by_one(layer, clipped, dst, ctx, knock_target, at_root, isolated);
    return;
  }
  const auto weights = channel_weights(layer, ctx.mode);
  const bool blend_if = blend_if_active(layer, ctx.mode);
  std::optional<Buffer> saved;
  if (weights || blend_if) saved = dst;

  const auto composite = [&] {
    const auto* group = layer.content.group();
    if (group && group->artboard) {
      composite_artboard(layer, *group->artboard, clipped, dst, ctx, isolated);
    } else {
      composite_layer_plain(layer, clipped, dst, ctx, isolated);
    }
  };
  if (knock_target && knock_target->same_shape(dst)) {
    // The layer's coverage counts once: wherever it covers, the layer is drawn over what it knocks
    // out to, and the part of a pixel it leaves uncovered keeps what lay below. Drawing it over a
    // backdrop already knocked out by that coverage would leave the backdrop showing through every
    // anti-aliased rim. An opacity below 1 gives back that share of the knockout.
    const std::vector<float> shape = advanced::knockout_shape(layer, dst.rect, ctx);
    const Buffer pre = dst;
    const std::size_t n = std::min(dst.pixels.size(), shape.size());
    for (std::size_t p = 0; p < n; ++p) {
      if (shape[p] > 0.0f) dst.pixels[p] = interpolate_clamped(dst.pixels[p], knock_target->pixels[p], 1.0f);
    }
    composite();
    const float opacity = clamp01(layer.opacity);
    for (std::size_t p = 0; p < n; ++p) {
      if (!(shape[p] > 0.0f)) continue;
      const float k = 1.0f - std::min(shape[p], 1.0f) * opacity;
      if (k > 0.0f) dst.pixels[p] = add_back(dst.pixels[p], pre.pixels[p], knock_target->pixels[p], k);
    }
  } else {
    composite();
  }

  if (weights) restrict_channels(*weights, *saved, dst);
  if (blend_if) apply_blend_if(layer, *saved, dst, ctx);
}

void composite_layer_plain(const Layer& layer, std::span<const Layer> clipped, Buffer& dst, const Ctx& ctx,
                           bool isolated) {
  const EffectsRenderer& fx = effects_renderer();
  const bool stroke_without_shape = !clipped.empty() && fx.shapeless_stroke_bounds(layer).has_value();
  if (!stroke_without_shape && empty_in(layer, dst.rect, ctx)) return;

  const bool effects = has_enabled_effects(layer);
  if (const auto* group = layer.content.group()) {
    bool pass = layer.blend == BlendMode::PassThrough && layer.fill_opacity >= 1.0f && !effects;
    // A clipped layer needs the group's own pixels, which an adjustment inside it would no longer
    // describe once it reached below the group.
    if (pass && any_visible(clipped) &&
        std::ranges::any_of(group->children, [](const Layer& c) { return c.visible && is_adjustment(c); })) {
      pass = false;
    }
    if (pass) {
      composite_pass_through(layer, *group, clipped, dst, ctx, isolated);
      return;
    }
  }
  if (const auto* adjustment = layer.content.adjustment()) {
    composite_adjustment(layer, *adjustment, clipped, dst, ctx);
    return;
  }
  if (effects) {
    composite_with_effects(layer, clipped, dst, ctx);
    return;
  }
  if (layer.content.shape() && any_visible(clipped) && composite_split_shape(layer, clipped, dst, ctx)) return;
  if (composite_surface_strips(layer, clipped, dst, ctx)) return;

  auto content = render_content(layer, dst.rect, ctx);
  if (!content) return;
  advanced::composite_clipped(clipped, *content, ctx);
  blend_layer_content(layer, dst, content->pixels, layer_gamma(layer));
}

void composite_artboard(const Layer& layer, const doc::Artboard& artboard, std::span<const Layer> clipped,
                        Buffer& dst, const Ctx& ctx, bool isolated) {
  const Rect work = artboard.rect.intersect(dst.rect);
  if (work.is_empty()) return;
  const std::size_t dw = dst.width(), ww = work.width();
  const std::size_t ox = static_cast<std::size_t>(work.x0 - dst.rect.x0);
  const std::size_t oy = static_cast<std::size_t>(work.y0 - dst.rect.y0);
  Buffer sub = Buffer::uninitialized(work);
  for (std::size_t y = 0; y < work.height(); ++y) {
    std::copy_n(dst.pixels.begin() + static_cast<std::ptrdiff_t>((oy + y) * dw + ox), ww,
                sub.pixels.begin() + static_cast<std::ptrdiff_t>(y * ww));
  }
  std::optional<Rgba> background;
  std::visit(
      [&](const auto& bg) {
        using T = std::decay_t<decltype(bg)>;
        if constexpr (std::is_same_v<T, doc::ArtboardBackground::White>) {
          background = Rgba{1, 1, 1, 1};
        } else if constexpr (std::is_same_v<T, doc::ArtboardBackground::Black>) {
          background = Rgba{0, 0, 0, 1};
        } else if constexpr (std::is_same_v<T, color::Color>) {
          if (bg.alpha > 0.0f) {
            const auto rgb = bg.to_rgb();
            background = Rgba{rgb[0], rgb[1], rgb[2], bg.alpha};
          }
        }
      },
      artboard.background.variant());
  if (background) {
    const Pixels fill(sub.pixels.size(), *background);
    blend_into_g(sub, fill, BlendMode::Normal, 1.0f, 1.0f);
  }
  composite_layer_plain(layer, clipped, sub, ctx, isolated);
  for (std::size_t y = 0; y < work.height(); ++y) {
    std::copy_n(sub.pixels.begin() + static_cast<std::ptrdiff_t>(y * ww), ww,
                dst.pixels.begin() + static_cast<std::ptrdiff_t>((oy + y) * dw + ox));
  }
}

std::optional<Buffer> render_content(const Layer& layer, const Rect& rect, const Ctx& ctx) {
  std::optional<Buffer> out;
  switch (layer.content.kind()) {
    case LayerKind::Raster:
      out = Buffer::uninitialized(rect);
      read_stored(layer, *layer.content.raster(), rect, out->pixels, ctx);
      break;
    case LayerKind::Group:
      out = Buffer::transparent(rect);
      composite_stack_at(layer.content.group()->children, *out, ctx, false, true);
      break;
    case LayerKind::Adjustment:
      return std::nullopt;
    case LayerKind::Fill:
      if (layer.fill_cache && layer.fill_cache->fill == *layer.content.fill()) {
        out = read_surface(layer.fill_cache->surface, rect);
      } else {
        out = render_fill_layer(layer, rect, ctx);
        if (!out) out = Buffer::transparent(rect);
      }
      break;
    case LayerKind::Text:
    case LayerKind::Shape:
    case LayerKind::Smart:
      if (const raster::Surface* s = pixel_source(layer)) {
        out = read_surface(*s, rect);
      } else {
        out = Buffer::transparent(rect);
      }
      break;
  }
  // Every tile of every masked layer comes here: the values reuse one scratch list per thread.
  thread_local std::vector<float> scratch;
  if (mask_vals_into(layer, rect, ctx, scratch)) apply_mask(*out, scratch);
  return out;
}

namespace {

// Where a layer with effects can show anything: the pixels its effects read, grown by their reach;
// none when it shows everywhere.
std::optional<Rect> effects_reach(const Layer& layer) {
  if (!transparent_outside(layer)) return std::nullopt;
  const EffectsRenderer& fx = effects_renderer();
  Rect source;
  if (const auto sb = fx.shapeless_stroke_bounds(layer)) {
    source = *sb;
  } else {
    source = fx.effect_source_bounds(layer, {-536870912, -536870912, 536870911, 536870911});
  }
  return source.inflate(fx.margin(layer));
}

}  // namespace

bool empty_in(const Layer& layer, const Rect& rect, const Ctx& ctx) {
  if (ctx.rows && ctx.rows->holds(layer)) return !ctx.rows->meets(layer, rect);
  if (has_enabled_effects(layer) && ctx.owns(layer)) {
    // Found once for the render: the bounds of the layer's pixels walk all its tiles, which every
    // tile of the render would otherwise do again.
    EffectsReachSlot* slot = nullptr;
    {
      std::lock_guard guard(ctx.reaches.lock);
      slot = &ctx.reaches.slots.try_emplace(&layer).first->second;
    }
    std::call_once(slot->once, [&] { slot->reach = effects_reach(layer); });
    return slot->reach && slot->reach->intersect(rect).is_empty();
  }
  return empty_in(layer, rect);
}

bool empty_in(const Layer& layer, const Rect& rect) {
  if (has_enabled_effects(layer)) {
    const std::optional<Rect> reach = effects_reach(layer);
    return reach && reach->intersect(rect).is_empty();
  }
  switch (layer.content.kind()) {
    case LayerKind::Raster:
    case LayerKind::Text:
    case LayerKind::Shape:
    case LayerKind::Smart: {
      const raster::Surface* s = pixel_source(layer);
      if (!s) return true;
      if (s->has_tiles_in(rect)) return false;
      if (!s->format().alpha) return false;
      return !(s->default_pixel().back() > 0.0f);
    }
    default:
      return false;
  }
}

}  // namespace ostrel::compose
