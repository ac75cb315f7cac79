/*
 * Turns a layer's coverage into the planes its effects are painted from. build_maps_prepared
 * stores the coverage as alpha, passes it to a builder for each enabled effect that has one, then
 * adds the distance fields that strokes share. Shadows and glows are displaced or measured,
 * softened, put through a contour and given noise, and the inner kinds are finally cut to the
 * coverage. Results are indexed by position among the enabled effects, not in the layer's full
 * list. The crop functions later cut rectangles out of these planes, using the record's rect as
 * their origin.
 */
#include "effects/maps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "effects/bevel.hpp"
#include "effects/distance.hpp"
#include "effects/entry.hpp"
#include "effects/units.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using doc::effects::Effect;
using doc::effects::EffectKind;
using geom::Rect;

FxMaps::~FxMaps() {
  // These are plain vectors and must be handed back here; alpha and the per-effect planes are
  // Maps, which return their own storage.
  for (auto* field : {&inside, &outside_near, &outside_far, &local_near, &local_far}) {
    if (*field) effects::planes::give(std::move(**field));
  }
}

void FxMaps::crop_into(std::span<const float> samples, const Rect& to, float fill, std::vector<float>& out) const {
  const std::size_t w = to.width(), h = to.height();
  out.resize(w * h);
  const Rect common = to.intersect(rect);
  // A plane too short for the record's rectangle is treated like one that does not overlap: the
  // whole output is fill.
  if (common.is_empty() || samples.size() < static_cast<std::size_t>(rect.area())) {
    std::fill(out.begin(), out.end(), fill);
    return;
  }
  // Only the parts the record does not cover are filled: tiles inside it are plain copies.
  if (!(common == to)) std::fill(out.begin(), out.end(), fill);
  const std::size_t sw = rect.width();
  const std::size_t run = common.width();
  for (std::int32_t y = common.y0; y < common.y1; ++y) {
    // Coordinates are widened before subtracting so that distant rectangles cannot overflow. For a
    // record 200 wide starting at (100, 50), a crop starting at (110, 60) first reads index 10 *
    // 200 + 10 = 2010.
    const std::size_t src = static_cast<std::size_t>(static_cast<std::int64_t>(y) - rect.y0) * sw +
                            static_cast<std::size_t>(static_cast<std::int64_t>(common.x0) - rect.x0);
    const std::size_t dst = static_cast<std::size_t>(static_cast<std::int64_t>(y) - to.y0) * w +
                            static_cast<std::size_t>(static_cast<std::int64_t>(common.x0) - to.x0);
    std::memcpy(out.data() + dst, samples.data() + src, run * sizeof(float));
  }
}

std::vector<float> FxMaps::crop_vec(std::span<const float> samples, const Rect& to, float fill) const {
  std::vector<float> out;
  crop_into(samples, to, fill, out);
  return out;
}

// The coverage plane itself is not counted.
std::size_t FxMaps::plane_count() const noexcept {
  std::size_t n = 0;
  for (const auto& entry : per_effect) n += entry.size();
  for (const auto* field : {&inside, &outside_near, &outside_far, &local_near, &local_far}) n += field->has_value();
  return n;
}

namespace effects {

namespace {

constexpr float kRadians = 0.017453292f;

// The integer nearest to v, halves away from zero, as a float; NaN stays NaN.
float nearest(float v) noexcept { return std::round(v); }

Map inverted(const Map& m) {
  Map out(planes::take(m.data.size()), m.w, m.h);
  for (std::size_t i = 0; i < m.data.size(); ++i) out.data[i] = 1.0f - m.data[i];
  return out;
}

void multiply_by(Map& m, const Map& by) {
  const std::size_t n = std::min(m.data.size(), by.data.size());
  for (std::size_t i = 0; i < n; ++i) m.data[i] *= by.data[i];
}

// Dilation by N(size · spread), then the tent over what the spread leaves of the size.
void spread_and_blur(Map& m, float size, float spread) {
  // Size 20 with spread 0.25 dilates by 5 and blurs by 15, so the total reach stays 20. A NaN
  // radius fails the test below and skips the dilation.
  const float radius = nearest(size * spread);
  if (radius > 0.0f) m = dilate(m, radius);
  const float b = size * (1.0f - spread);
  if (std::isfinite(b)) tent(m, b);
}

}  // namespace

// The offset points away from the light, with y growing downwards: angle 120 and distance 10 give
// (5, 9). Rounding to whole pixels lets Map::shifted copy rows instead of interpolating.
std::pair<float, float> light_offset(float angle_degrees, float distance) noexcept {
  const float a = angle_degrees * kRadians;
  return {nearest(-std::cos(a) * distance), nearest(std::sin(a) * distance)};
}

// The noise is a hash of the document position, so a pixel gets the same value whichever region is
// built and however the rows are divided among threads.
void add_noise(Map& map, float amount, std::int32_t x0, std::int32_t y0) {
  if (!(amount > 0.0f) || !std::isfinite(amount) || map.data.empty()) return;
  const std::size_t w = map.w;
  rows_par(map.h, w, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t y = r0; y < r1; ++y) {
      // Unsigned arithmetic makes negative coordinates wrap in a defined way.
      const std::uint32_t Y = static_cast<std::uint32_t>(y0) + static_cast<std::uint32_t>(y);
      const std::uint32_t r = (Y * 0xD8163841u) ^ 0x9E3779B9u;
      for (std::size_t x = 0; x < w; ++x) {
        float& v = map.data[y * w + x];
        // Pixels without any effect stay at zero, so noise never appears outside the shape.
        if (!(v > 0.0f)) continue;
        const std::uint32_t X = static_cast<std::uint32_t>(x0) + static_cast<std::uint32_t>(x);
        std::uint32_t k = (X * 0x8DA6B343u) ^ r;
        k ^= k >> 15;
        k *= 0x2C1B3C6Du;
        k ^= k >> 12;
        const float u = static_cast<float>(k & 0xFFFFu) / 65536.0f;
        // The hash gives u in 0..1, recentred to run from -amount to +amount. An amount of 0.2
        // with u 0.75 adds 0.1.
        v = std::clamp(v + amount * (u - 0.5f) * 2.0f, 0.0f, 1.0f);
      }
    }
  });
}

Map shadow_map(const Map& coverage, const doc::effects::Shadow& shadow, bool inner, std::int32_t x0, std::int32_t y0,
               float global_angle) {
  const auto [dx, dy] = light_offset(shadow.use_global_light ? global_angle : shadow.angle, shadow.distance);
  // The inner shadow is cast by what surrounds the layer, so the coverage is inverted and
  // everything past the map's edge counts as solid.
  Map m = inner ? Map::shifted(inverted(coverage), dx, dy, 1.0f) : Map::shifted(coverage, dx, dy, 0.0f);
  spread_and_blur(m, shadow.size, shadow.spread);
  apply_contour(m, shadow.contour);
  add_noise(m, shadow.noise, x0, y0);
  // Cutting to the coverage comes after blur and noise, which would otherwise show outside the
  // layer.
  if (inner) multiply_by(m, coverage);
  return m;
}

Map glow_map(const Map& coverage, const doc::effects::Glow& glow, bool inner, std::int32_t x0, std::int32_t y0) {
  Map m;
  if (glow.technique == doc::effects::GlowTechnique::Softer) {
    m = inner ? inverted(coverage) : coverage;
    spread_and_blur(m, glow.size, glow.spread);
  } else {
    std::vector<float> d = inner ? dist_inside_by(coverage, false) : dist_outside_by(coverage, false);
    const float c = glow.size * glow.spread;
    // The floor keeps the divisor positive when the spread is large.
    const float s = std::max(glow.size + 1.0f - c, 0.001f);
    for (float& v : d) {
      const float t = v + 0.5f;
      // Solid up to c, then a ramp that starts at no more than half strength. For size 10 and
      // spread 0.2, c is 2 and s is 9: a distance of 1 gives 1, and 5.5 gives about 0.28.
      v = t <= c ? 1.0f : std::clamp(1.0f - (t - c) / s, 0.0f, 1.0f) * 0.5f;
    }
    m = Map(std::move(d), coverage.w, coverage.h);
  }
  apply_lut(m, ranged_lut(glow.contour, glow.range));
  // Flipping after the lookup makes the glow strongest away from the edge; it must precede the
  // noise and the final cut.
  if (inner && glow.source == doc::effects::GlowSource::Center) {
    for (float& v : m.data) v = 1.0f - v;
  }
  add_noise(m, glow.noise, x0, y0);
  if (inner) multiply_by(m, coverage);
  return m;
}

// The self-comparison fails only for NaN, which becomes 1. With no distance, the two copies in
// satin_map would coincide and their difference would vanish.
float satin_distance(const doc::effects::Satin& satin) noexcept {
  return satin.distance == satin.distance ? std::max(satin.distance, 1.0f) : 1.0f;
}

// Two copies are shifted in opposite directions and blurred, and their difference forms the
// pattern. Values of 0.9 and 0.2 give 0.7, or 0.3 when inverted.
Map satin_map(const Map& alpha, const doc::effects::Satin& satin) {
  const auto [dx, dy] = light_offset(satin.angle, satin_distance(satin));
  Map a = Map::shifted(alpha, dx, dy, 0.0f);
  Map b = Map::shifted(alpha, -dx, -dy, 0.0f);
  tent(a, satin.size);
  tent(b, satin.size);
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    const float s = std::fabs(a.data[i] - b.data[i]);
    a.data[i] = satin.invert ? 1.0f - s : s;
  }
  apply_lut(a, satin_lut(satin));
  multiply_by(a, alpha);
  return a;
}

// How far the stroke extends beyond the edge: size 8 gives 8 outside, 4 centred and 0 inside.
float outward_width(const doc::effects::StrokeFx& s) noexcept {
  switch (s.position) {
    case doc::effects::StrokePosition::Outside:
      return s.size;
    case doc::effects::StrokePosition::Center:
      return s.size * 0.5f;
    case doc::effects::StrokePosition::Inside:
      break;
  }
  return 0.0f;
}

namespace {

// The bounding box of the coverage above the empty threshold, in document pixels; none when there is
// no such pixel.
std::optional<Rect> coverage_box(const Map& alpha, const Rect& rect) {
  std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
  for (std::size_t y = 0; y < alpha.h; ++y) {
    for (std::size_t x = 0; x < alpha.w; ++x) {
      if (!(alpha.data[y * alpha.w + x] > kEmpty)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  // The right and bottom limits are exclusive and start at 0, so an untouched x0 is the sign that
  // nothing was found.
  if (x0 == SIZE_MAX) return std::nullopt;
  const auto at = [](std::int32_t o, std::size_t v) {
    return base::clamp_cast<std::int32_t>(static_cast<std::int64_t>(o) + static_cast<std::int64_t>(v));
  };
  return Rect{at(rect.x0, x0), at(rect.y0, y0), at(rect.x0, x1), at(rect.y0, y1)};
}

// Builds only the distance fields the enabled strokes need, then records one box per distinct
// outward width among the gradient strokes.
void build_stroke_fields(FxMaps& maps, std::span<const Effect* const> enabled, bool shape_layer) {
  bool any = false, near = false, far = false;
  for (const Effect* e : enabled) {
    const auto* s = e->get<EffectKind::Stroke>();
    if (!s) continue;
    any = true;
    const float w = outward_width(*s);
    // Inside strokes, and any with a NaN width, need no outside field.
    if (!(w > 0.0f)) continue;
    if (w < 20.0f) near = true;
    // The choice goes by outward width, not by size: a centred stroke of size 30 extends 15 and
    // uses the near field, while an outside one uses the far field.
    if (w >= 20.0f) far = true;
  }
  if (!any) return;
  maps.inside = dist_inside_by(maps.alpha, true);
  if (near) maps.outside_near = dist_outside_by(maps.alpha, true);
  if (far) maps.outside_far = dist_outside_by(maps.alpha, false);
  // When the alpha is exactly the path these extra fields are not built.
  if (shape_layer && !maps.alpha_is_path && (near || far)) {
    const Map local = local_coverage(maps.alpha);
    if (near) maps.local_near = dist_outside_by(local, true);
    if (far) maps.local_far = dist_outside_by(local, false);
  }

  std::optional<std::optional<Rect>> box;  // found once, when the first gradient stroke asks
  for (const Effect* e : enabled) {
    const auto* s = e->get<EffectKind::Stroke>();
    if (!s || !s->paint.gradient()) continue;
    const float width = outward_width(*s);
    if (std::ranges::any_of(maps.stroke_boxes, [&](const StrokeBox& b) {
          // Comparing bits lets a NaN width match itself, so it is recorded once instead of once
          // per stroke.
          return std::bit_cast<std::uint32_t>(b.width) == std::bit_cast<std::uint32_t>(width);
        })) {
      continue;
    }
    // The outer optional says whether the search has run, the inner one whether it found coverage.
    // Without coverage the box stays the whole rectangle.
    if (!box) box = maps.alpha.data.empty() ? std::nullopt : coverage_box(maps.alpha, maps.rect);
    Rect r = maps.rect;
    if (*box) {
      std::int32_t g = 0;
      if (std::isfinite(width)) {
        // A width of 6.5 grows the box by 6 and a width of 0.5 by 0; widths above 512 grow it by
        // 511.
        g = std::max(static_cast<std::int32_t>(std::ceil(std::min(width, 512.0f))) - 1, 0);
      }
      r = (**box).inflate(g);
    }
    maps.stroke_boxes.push_back({width, r});
  }
}

}  // namespace

// Estimates memory from the enabled effects alone, without building anything. A drop shadow and a
// stroke come to 3 + 1 + 3 = 7 planes, or 28 bytes per value.
std::uint64_t maps_held_bytes(const doc::Layer& layer, std::uint64_t values) noexcept {
  // The coverage, and the two planes a map is made in beside it (a shadow's shifted coverage and
  // its blur, a distance transform's indices); measured, a drop shadow's part of a save held four
  // planes of its region at its peak.
  std::uint64_t planes = 3;
  bool stroke = false;
  for (const Effect& e : layer.effects.items) {
    if (!e.enabled()) continue;
    switch (e.kind()) {
      case EffectKind::DropShadow:
      case EffectKind::InnerShadow:
      case EffectKind::OuterGlow:
      case EffectKind::InnerGlow:
      case EffectKind::Satin:
        planes += 1;
        break;
      case EffectKind::BevelEmboss:
        planes += 2;
        break;
      case EffectKind::Stroke:
        stroke = true;
        break;
      default:
        break;
    }
  }
  // Inside, and outside near and far: what every stroke of the layer is drawn from.
  if (stroke) planes += 3;
  // The product saturates, so an enormous region reports the maximum rather than wrapping to a
  // small number.
  return base::sat_mul(values, planes * sizeof(float));
}

FxMaps build_maps_prepared(const doc::Layer& layer, std::vector<float> coverage, const Rect& rect,
                           const Origin& origin, const pattern::PreparedPatterns& patterns, float global_angle,
                           float global_altitude) {
  FxMaps maps;
  const std::size_t w = rect.width(), h = rect.height();
  // Missing values become uncovered pixels and surplus ones are dropped, so alpha always matches
  // the rectangle.
  coverage.resize(w * h, 0.0f);
  maps.alpha = Map(std::move(coverage), w, h);
  maps.rect = rect;
  maps.alpha_is_path = effect_outline(layer) != nullptr;

  // The pointers refer into the layer's own list and are used only during this call.
  std::vector<const Effect*> enabled;
  for (const Effect& e : layer.effects.items) {
    if (e.enabled()) enabled.push_back(&e);
  }
  maps.bevel_sides.assign(enabled.size(), 0);
  // Sizing this before the loop keeps the reference taken below valid, and leaves an empty entry
  // for kinds that make no map here, such as strokes.
  maps.per_effect.resize(enabled.size());
  for (std::size_t k = 0; k < enabled.size(); ++k) {
    const Effect& e = *enabled[k];
    std::vector<Map>& out = maps.per_effect[k];
    switch (e.kind()) {
      case EffectKind::DropShadow:
        out.push_back(shadow_map(maps.alpha, *e.get<EffectKind::DropShadow>(), false, rect.x0, rect.y0, global_angle));
        break;
      case EffectKind::InnerShadow:
        out.push_back(shadow_map(maps.alpha, *e.get<EffectKind::InnerShadow>(), true, rect.x0, rect.y0, global_angle));
        break;
      case EffectKind::OuterGlow:
        out.push_back(glow_map(maps.alpha, *e.get<EffectKind::OuterGlow>(), false, rect.x0, rect.y0));
        break;
      case EffectKind::InnerGlow:
        out.push_back(glow_map(maps.alpha, *e.get<EffectKind::InnerGlow>(), true, rect.x0, rect.y0));
        break;
      case EffectKind::Satin:
        out.push_back(satin_map(maps.alpha, *e.get<EffectKind::Satin>()));
        break;
      case EffectKind::BevelEmboss: {
        BevelResult b = bevel_branch(maps.alpha, *e.get<EffectKind::BevelEmboss>(), rect.x0, rect.y0, origin, patterns,
                                     global_angle, global_altitude);
        // The order is fixed: the highlight is entry 0 and the shadow entry 1.
        out.push_back(std::move(b.highlight));
        out.push_back(std::move(b.shadow));
        maps.bevel_sides[k] = b.side;
        break;
      }
      default:
        break;
    }
  }
  // Runs after alpha, rect and alpha_is_path are set, because it reads all three.
  build_stroke_fields(maps, enabled, layer.content.shape() != nullptr);
  return maps;
}

}  // namespace effects
}  // namespace ostrel::compose
