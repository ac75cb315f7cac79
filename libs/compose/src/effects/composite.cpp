/*
 * Paints one tile of a layer that has effects, reading the layer's pixels and prepared maps and
 * writing the tile in place. Two pictures are built: the backdrop, which takes shadows, outer
 * glows, outward strokes and outer bevels, and the layer's colour, which takes the interior
 * effects with alpha relative to the coverage. That alpha is then multiplied by the coverage, the
 * colour is composited onto the backdrop, and the layer's opacity mixes the result with the
 * untouched tile. The stages depend on their order, because they hand results on through the
 * thread's working planes.
 */
#include "effects/composite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "effects/bevel.hpp"
#include "effects/maps.hpp"
#include "effects/paint.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::effects {

using doc::Layer;
using doc::effects::Effect;
using doc::effects::EffectKind;
using geom::Rect;

namespace {

// Coverage at or below this is outside the layer.
constexpr float kOutside = 1.0f / 510.0f;
// Distance the outside fields read where the maps hold nothing: far away.
constexpr float kFar = 1e9f;

// The working planes of one call, kept per thread: tiles come one after another on each worker.
struct Planes {
  std::vector<float> S, I, V, M, D, A;
  // B is the backdrop, C the layer's colour, X the saved tile, P0 the backdrop before outward
  // strokes, P scratch, and Q the sum of those strokes with alpha multiplied in.
  std::vector<Rgba> B, C, X, P0, P, Q;
};

// Old values stay in the planes, so a stage must write a plane before reading it. X is not sized
// here; it is assigned when the rectangles differ.
Planes& planes_for(std::size_t n) {
  thread_local Planes p;
  for (auto* v : {&p.S, &p.I, &p.V, &p.M, &p.D, &p.A}) v->resize(n);
  for (auto* v : {&p.B, &p.C, &p.P0, &p.P, &p.Q}) v->resize(n);
  return p;
}

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

// What one call shares between its stages.
struct Work {
  const Layer& layer;
  const FxMaps& maps;
  const Rect& rect;  // the content rectangle
  const Rect& box;
  const pattern::PreparedPatterns& patterns;
  Origin origin;
  // Enabled effects in list order; an index into this list also indexes per_effect and
  // bevel_sides, so the maps must be built with the same filter.
  std::vector<const Effect*> E;
  Planes& p;
  std::size_t n;

  // The first plane (or the `which`-th) of the enabled effect k, cut to the content rectangle.
  std::vector<float>& map_of(std::size_t k, std::vector<float>& out, std::size_t which = 0) const {
    const auto& entry = maps.per_effect;
    if (k < entry.size() && which < entry[k].size()) {
      maps.crop_into(entry[k][which].data, rect, 0.0f, out);
    } else {
      out.assign(n, 0.0f);
    }
    return out;
  }
  void field(const std::optional<std::vector<float>>& f, float fill, std::vector<float>& out) const {
    if (f) {
      maps.crop_into(*f, rect, fill, out);
    } else {
      out.assign(n, fill);
    }
  }
  // The map divided by the coverage inside the layer, 0 outside it.
  void over_coverage(const std::vector<float>& m, std::vector<float>& out) const {
    // Colour alpha is relative to coverage until the end of stage 3, so a map is divided first:
    // 0.3 over coverage 0.5 gives 0.6, and the later multiplication returns 0.3. The cap holds
    // maps larger than the coverage to 1.
    for (std::size_t i = 0; i < n; ++i) out[i] = p.S[i] > kOutside ? std::min(m[i] / p.S[i], 1.0f) : 0.0f;
  }
  // The box a gradient stroke of this outward width spreads over.
  Rect stroke_box(float width) const {
    for (const StrokeBox& b : maps.stroke_boxes) {
      // Compares bits, so the width must match the recorded one exactly; a nearly equal width
      // falls back to the layer's box.
      if (std::bit_cast<std::uint32_t>(b.width) == std::bit_cast<std::uint32_t>(width)) return b.box;
    }
    return box;
  }
  template <EffectKind K, class F>
  void each_reversed(F&& f) const {
    // Walks from last to first, so the first effect listed ends on top. The decrement in the test
    // lets the unsigned index stop at zero, also for an empty list.
    for (std::size_t k = E.size(); k-- > 0;) {
      if (const auto* fx = E[k]->get<K>()) f(k, *fx);
    }
  }
};

// Plane 0 is the highlight and plane 1 the shadow, painted over it. Divide is set when the
// target's alpha is still relative to coverage, and clear for the backdrop.
void paint_bevels(const Work& w, std::span<Rgba> target, std::uint8_t side, bool divide) {
  w.each_reversed<EffectKind::BevelEmboss>([&](std::size_t k, const doc::effects::Bevel& b) {
    if (k >= w.maps.bevel_sides.size() || w.maps.bevel_sides[k] != side) return;
    for (std::size_t which = 0; which < 2; ++which) {
      w.map_of(k, w.p.M, which);
      const std::vector<float>* weight = &w.p.M;
      if (divide) {
        w.over_coverage(w.p.M, w.p.V);
        weight = &w.p.V;
      }
      const doc::effects::FxCommon& common = which == 0 ? b.highlight : b.shadow;
      const color::Color& color = which == 0 ? b.highlight_color : b.shadow_color;
      composite_solid(target, *weight, color.to_rgb(), common.opacity, common.blend);
    }
  });
}

}  // namespace

std::uint64_t worker_held_bytes(std::int32_t tile, std::uint64_t row) noexcept {
  // Planes: six of floats and five of pixels a tile, and the paint's pixels of its sources beside them.
  const std::uint64_t side = static_cast<std::uint64_t>(std::max(tile, std::int32_t{1}));
  const std::uint64_t painted = side * side * (6 * sizeof(float) + 6 * sizeof(Rgba));
  // A strip of 16384 pixels and their mask values, as effect_shape reads a layer's coverage.
  constexpr std::uint64_t STRIP = 16384 * (sizeof(Rgba) + sizeof(float));
  // A blur's 32 rows of floats written transposed, and the three lines of doubles of one row.
  const std::uint64_t blurred = base::sat_mul(row, std::uint64_t{32 * sizeof(float) + 3 * sizeof(double)});
  // The blur part comes to 152 bytes for each pixel of the row.
  return base::sat_add(painted + STRIP, blurred);
}

void composite_with_effects_prepared(const Layer& layer, const Buffer& content, Buffer& tile, const FxMaps& maps,
                                     const Rect& box, const pattern::PreparedPatterns& patterns,
                                     const color::light::ColorIntake& colors, std::optional<StrokePart> split) {
  const Rect& rect = content.rect;
  const std::size_t n = content.pixels.size();
  const std::size_t cw = rect.width();
  // The stroke is read with the content's pixel indices, so one of another shape is dropped and
  // the layer painted as if unsplit.
  if (split && (!split->stroke || !split->stroke->same_shape(content))) split.reset();
  const std::vector<float>* weights = split && split->mask && split->mask->size() >= n ? split->mask : nullptr;

  Planes& p = planes_for(n);
  Work w{layer, maps, rect, box, patterns, {0, 0}, {}, p, n};
  if (layer.effects.reference) {
    w.origin = {layer.effects.reference->x, layer.effects.reference->y};
  } else {
    w.origin = {static_cast<double>(box.x0), static_cast<double>(box.y0)};
  }
  for (const Effect& e : layer.effects.items) {
    if (e.enabled()) w.E.push_back(&e);
  }
  const float fo = layer.fill_opacity;
  const bool ts = layer.advanced.transparency_shapes;
  const bool blend_interior = layer.advanced.blend_interior;

  // ---- Stage 1: coverage and backdrop ----
  std::vector<float>& S = p.S;
  if (!ts) {
    maps.crop_into(maps.alpha.data, rect, 0.0f, S);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      float u = content.pixels[i][3];
      // Stroke and fill join as a union before the mask: alphas 0.5 and 0.5 give 0.75, and a mask
      // of 0.8 makes it 0.6.
      if (split) u = (u + (1.0f - u) * split->stroke->pixels[i][3]) * (weights ? (*weights)[i] : 1.0f);
      S[i] = u;
    }
    if (maps.alpha_is_path) {
      maps.crop_into(maps.alpha.data, rect, 0.0f, p.M);
      for (std::size_t i = 0; i < n; ++i) S[i] = std::max(p.M[i], S[i]);
    }
  }
  const bool plain = ts && !maps.alpha_is_path && !split;
  std::vector<Rgba>& B = p.B;
  const std::size_t tw = tile.width();
  const auto tile_index = [&](std::size_t i) -> std::ptrdiff_t {
    const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i % std::max<std::size_t>(cw, 1));
    const std::int64_t y = rect.y0 + static_cast<std::int64_t>(i / std::max<std::size_t>(cw, 1));
    if (!tile.rect.contains(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))) return -1;
    return static_cast<std::ptrdiff_t>((y - tile.rect.y0) * static_cast<std::int64_t>(tw) + (x - tile.rect.x0));
  };
  const bool same_rect = tile.rect == rect && tile.pixels.size() == n;
  if (same_rect) {
    std::copy(tile.pixels.begin(), tile.pixels.end(), B.begin());
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::ptrdiff_t t = tile_index(i);
      B[i] = t >= 0 ? tile.pixels[static_cast<std::size_t>(t)] : Rgba{0, 0, 0, 0};
    }
  }
  // The untouched tile for the final mix: the tile itself while nothing writes it before then.
  if (!same_rect) p.X.assign(tile.pixels.begin(), tile.pixels.end());
  const std::span<const Rgba> X0 = same_rect ? std::span<const Rgba>(tile.pixels) : std::span<const Rgba>(p.X);

  // ---- Stage 2: under the layer ----
  const bool normal_like = layer.blend == BlendMode::PassThrough || layer.blend == BlendMode::Normal ||
                           layer.blend == BlendMode::Dissolve;
  w.each_reversed<EffectKind::DropShadow>([&](std::size_t k, const doc::effects::Shadow& s) {
    std::vector<float>& M = w.map_of(k, p.M);
    if (s.knocks_out) {
      // Under a normal mode the layer hides the shadow by itself, so the cut follows the missing
      // fill: at fill 0.25 and full coverage the shadow keeps 0.25. Other modes cut it by the
      // whole coverage.
      const float kk = normal_like ? 1.0f - clamp01(fo) : 1.0f;
      for (std::size_t i = 0; i < n; ++i) M[i] *= 1.0f - kk * S[i];
    }
    composite_solid(B, M, s.color.to_rgb(), s.common.opacity, s.common.blend);
  });
  w.each_reversed<EffectKind::OuterGlow>([&](std::size_t k, const doc::effects::Glow& g) {
    std::vector<float>& M = w.map_of(k, p.M);
    const float kk = 1.0f - clamp01(fo);
    for (std::size_t i = 0; i < n; ++i) M[i] *= 1.0f - kk * S[i];
    paint_glow(B, M, g, box, rect, patterns, w.origin, colors);
  });

  // ---- Stage 3: the layer's colour and the interior effects ----
  const float phi = blend_interior && fo < 1.0f ? 1.0f : fo;
  // With blend_interior the fill opacity is held back and applied after the overlays, satin and
  // inner glow, so it fades them along with the colour; otherwise it fades the colour here and
  // leaves those effects at full strength.
  std::vector<Rgba>& C = p.C;
  for (std::size_t i = 0; i < n; ++i) {
    const Rgba& c = content.pixels[i];
    float a;
    if (!(S[i] > kOutside)) {
      a = 0.0f;
    } else if (plain) {
      a = phi;
    } else {
      const float wi = split && weights ? (*weights)[i] : 1.0f;
      // Content alpha 0.5 under coverage 0.75 gives 0.667, which the closing multiplication brings
      // back to 0.5.
      a = phi * std::min(c[3] * wi / S[i], 1.0f);
    }
    C[i] = {c[0], c[1], c[2], a};
  }
  const float gamma = layer.content.kind() == doc::LayerKind::Text ? psblend::text_gamma_setting() : 1.0f;
  bool pre_blended = false;
  // The colour is blended with the backdrop now, so the interior effects land on the blended
  // result. Stage 5 then uses Normal, or the mode would apply twice.
  if (!normal_like && !blend_interior) {
    p.P.assign(B.begin(), B.end());
    composite_sources_gamma(p.P, C, layer.blend, gamma);
    C.swap(p.P);
    p.P.resize(n);
    pre_blended = true;
  }
  std::vector<float>& I = p.I;
  // Overlays need a plain inside flag as weight, since partial coverage is multiplied in later.
  for (std::size_t i = 0; i < n; ++i) I[i] = S[i] > kOutside ? 1.0f : 0.0f;

  w.each_reversed<EffectKind::PatternOverlay>([&](std::size_t, const doc::effects::PatternOverlay& o) {
    const double angle = static_cast<double>(o.angle) * 3.141592653589793 / 180.0;
    PatternPlacement placement;
    placement.x = (o.link ? w.origin[0] : 0.0) + static_cast<double>(o.phase.first);
    placement.y = (o.link ? w.origin[1] : 0.0) + static_cast<double>(o.phase.second);
    placement.cos = std::cos(angle);
    placement.sin = std::sin(angle);
    // A scale that is not finite or at most 0.001 falls back to 1, which keeps the inverse finite;
    // 0.5 gives 2.
    placement.inv_scale = std::isfinite(o.scale) && o.scale > 0.001f ? 1.0 / static_cast<double>(o.scale) : 1.0;
    paint_pattern(C, I, patterns, o.id, o.name, o.common.opacity, placement, rect, o.common.blend);
  });
  w.each_reversed<EffectKind::GradientOverlay>([&](std::size_t, const doc::effects::GradientOverlay& o) {
    paint_fx(C, I, doc::effects::FxPaint(o.gradient), box, rect, o.common.blend, o.common.opacity, w.origin, patterns,
             colors);
  });
  w.each_reversed<EffectKind::ColorOverlay>([&](std::size_t, const doc::effects::ColorOverlay& o) {
    composite_solid(C, I, o.color.to_rgb(), o.common.opacity, o.common.blend);
  });
  w.each_reversed<EffectKind::Satin>([&](std::size_t k, const doc::effects::Satin& s) {
    w.over_coverage(w.map_of(k, p.M), p.V);
    composite_solid(C, p.V, s.color.to_rgb(), s.common.opacity, s.common.blend);
  });
  w.each_reversed<EffectKind::InnerGlow>([&](std::size_t k, const doc::effects::Glow& g) {
    w.over_coverage(w.map_of(k, p.M), p.V);
    paint_glow(C, p.V, g, box, rect, patterns, w.origin, colors);
  });
  if (blend_interior && fo < 1.0f) {
    for (Rgba& c : C) c[3] *= fo;
  }
  // The inner shadow, inner strokes and inside bevels come after the fill opacity, so it does not
  // fade them.
  w.each_reversed<EffectKind::InnerShadow>([&](std::size_t k, const doc::effects::Shadow& s) {
    w.over_coverage(w.map_of(k, p.M), p.V);
    composite_solid(C, p.V, s.color.to_rgb(), s.common.opacity, s.common.blend);
  });
  if (split) {
    const Pixels& stroke = split->stroke->pixels;
    for (std::size_t i = 0; i < n; ++i) {
      float a2 = stroke[i][3];
      if (!(a2 > 0.0f) || !(S[i] > kOutside)) {
        p.P[i][3] = 0.0f;
        continue;
      }
      if (weights) a2 *= (*weights)[i];
      p.P[i] = {stroke[i][0], stroke[i][1], stroke[i][2], fo * std::min(a2 / S[i], 1.0f)};
    }
    composite_sources(C, p.P, BlendMode::Normal);
  }
  w.each_reversed<EffectKind::Stroke>([&](std::size_t, const doc::effects::StrokeFx& s) {
    float inner;
    if (s.position == doc::effects::StrokePosition::Inside) {
      inner = s.size;
    } else if (s.position == doc::effects::StrokePosition::Center) {
      inner = s.size * 0.5f;
    } else {
      return;
    }
    if (!(inner > 0.0f)) return;
    w.field(maps.inside, 0.0f, p.D);
    // The half pixel centres a one-pixel ramp on the stroke's edge: for width 3, distance 2.5
    // gives 1, 3 gives 0.5 and 3.5 gives 0.
    for (std::size_t i = 0; i < n; ++i) p.V[i] = S[i] > kOutside ? clamp01(inner + 0.5f - p.D[i]) : 0.0f;
    paint_fx(C, p.V, s.paint, w.stroke_box(outward_width(s)), rect, s.common.blend, s.common.opacity, w.origin,
             patterns, colors);
  });
  paint_bevels(w, C, kBevelInside, true);
  for (std::size_t i = 0; i < n; ++i) {
    // Alpha becomes absolute here, and stages 4 and 5 rely on that. The self-comparison skips NaN
    // coverage.
    if (S[i] == S[i]) C[i][3] *= std::min(S[i], 1.0f);
  }

  // ---- Stage 4: the outer part of strokes ----
  const bool any_outward = std::ranges::any_of(w.E, [](const Effect* e) {
    const auto* s = e->get<EffectKind::Stroke>();
    return s && outward_width(*s) > 0.0f;
  });
  if (any_outward) {
    const bool shape = layer.content.kind() == doc::LayerKind::Shape;
    const bool local = shape && !maps.alpha_is_path;
    // Each stroke is blended against this copy, not against the strokes before it.
    p.P0.assign(B.begin(), B.end());
    std::fill(p.Q.begin(), p.Q.end(), Rgba{0, 0, 0, 0});
    std::fill(p.A.begin(), p.A.end(), 0.0f);
    // Walks forward, unlike the other effects: an earlier stroke claims its share first.
    for (const Effect* e : w.E) {
      const auto* s = e->get<EffectKind::Stroke>();
      if (!s) continue;
      const float r = outward_width(*s);
      if (!(r > 0.0f)) continue;
      const auto& near = local ? maps.local_near : maps.outside_near;
      const auto& far = local ? maps.local_far : maps.outside_far;
      w.field(r < 20.0f ? near : far, kFar, p.D);
      for (std::size_t i = 0; i < n; ++i) {
        float c = clamp01(r + 0.5f - p.D[i]);
        const float q = clamp01(C[i][3]);
        if (maps.alpha_is_path) {
          // The layer will cover the stroke with alpha q, so a full stroke is scaled until the
          // part showing through is 1 - S: with S 0.6 and q 0.3 it is 0.4 / 0.7 = 0.571. Skipped
          // near q = 1, where the divisor vanishes.
          if (1.0f - q > 1e-6f) c *= std::min(std::max(1.0f - clamp01(S[i]), 0.0f) / (1.0f - q), 1.0f);
        } else if (S[i] > kOutside) {
          if (shape) {
            c = 0.0f;
          } else {
            // The distance is ignored on covered pixels of these layers: the stroke fills what the
            // coverage leaves, by the same ratio, so no gap shows along a soft edge.
            c = q >= 1.0f ? 1.0f : clamp01((1.0f - std::min(S[i], 1.0f)) / (1.0f - q));
          }
        }
        // A stroke gets what earlier ones left: after one of opacity 0.6 at full coverage, a
        // second at full coverage and opacity takes 0.4.
        const float a = c * s->common.opacity * (1.0f - p.A[i]);
        p.A[i] += a;
        p.V[i] = a;  // this stroke's share
        p.M[i] = a > 0.0f ? 1.0f : 0.0f;
      }
      p.P.assign(p.P0.begin(), p.P0.end());
      paint_fx(p.P, p.M, s->paint, w.stroke_box(r), rect, s->common.blend, 1.0f, w.origin, patterns, colors);
      for (std::size_t i = 0; i < n; ++i) {
        const float a = p.V[i];
        if (!(a > 0.0f)) continue;
        const Rgba& P = p.P[i];
        Rgba& Q = p.Q[i];
        for (int c = 0; c < 3; ++c) Q[c] += a * (P[c] * P[3]);
        Q[3] += a * P[3];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!(p.A[i] > 0.0f)) continue;
      const float q = std::min(p.A[i], 1.0f);
      Rgba& b = B[i];
      // The strokes replace a share q of the backdrop; with a backdrop alpha of 0.5, q 0.4 and
      // opaque paint, beta is 0.3 + 0.4 = 0.7.
      const float beta = (1.0f - q) * b[3] + p.Q[i][3];
      if (!(beta > 0.0f)) continue;
      Rgba out;
      for (int c = 0; c < 3; ++c) out[c] = (p.Q[i][c] + (1.0f - q) * b[3] * b[c]) / beta;
      out[3] = std::min(beta, 1.0f);
      b = out;
    }
  }

  // ---- Stage 5: bevels, the layer, and the tile ----
  paint_bevels(w, B, kBevelOuter, false);
  const BlendMode mode = layer.blend == BlendMode::PassThrough || pre_blended ? BlendMode::Normal : layer.blend;
  composite_sources_gamma(B, C, mode, gamma);
  paint_bevels(w, B, kBevelEmboss, false);

  const float o = layer.opacity;
  for (std::size_t t = 0; t < tile.pixels.size(); ++t) {
    const Rgba X = X0[t];
    const Rgba* R = &X;
    if (same_rect) {
      R = &B[t];
    } else {
      const std::int64_t x = tile.rect.x0 + static_cast<std::int64_t>(t % std::max<std::size_t>(tw, 1));
      const std::int64_t y = tile.rect.y0 + static_cast<std::int64_t>(t / std::max<std::size_t>(tw, 1));
      if (rect.contains(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))) {
        R = &B[static_cast<std::size_t>((y - rect.y0) * static_cast<std::int64_t>(cw) + (x - rect.x0))];
      }
    }
    const float a = X[3] + o * ((*R)[3] - X[3]);
    if (!(a > 0.0f)) {
      tile.pixels[t] = {0, 0, 0, 0};
      continue;
    }
    Rgba out;
    // Colours are mixed with alpha multiplied in: an opaque red over a transparent pixel at
    // opacity 0.5 gives full red at alpha 0.5, not a darkened red.
    for (int c = 0; c < 3; ++c) out[c] = (X[c] * X[3] + o * ((*R)[c] * (*R)[3] - X[c] * X[3])) / a;
    out[3] = a;
    tile.pixels[t] = out;
  }
}

}  // namespace ostrel::compose::effects
