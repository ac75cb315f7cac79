/*
 * Paints solid colours, gradients and patterns onto RGBA pixels through a mask of strengths, and
 * builds and applies the tables that reshape such masks. The paints meet in composite_sources:
 * they fill a per-thread buffer with one source pixel per target pixel, then blend the whole run
 * at once. paint_fx picks the path by the kind of paint, while paint_glow handles gradients itself
 * because their ramp follows the mask instead of the place. A gradient is split in two:
 * GradientFrame turns a document point into a position on the ramp, and PreparedGradient turns
 * that position into a colour.
 */
#include "effects/paint.hpp"

#include <cmath>
#include <memory>

#include "blend_px.hpp"
#include "effects/units.hpp"
#include "ostrel/compose/adjust/curve_lut.hpp"
#include "ostrel/compose/gradient_layout.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose::effects {

namespace {

// The source pixels of one paint call. Only the leaf paints below fill it, never one that another
// paint is in the middle of filling.
std::vector<Rgba>& sources_scratch(std::size_t n) {
  thread_local std::vector<Rgba> s;
  // resize keeps the values of earlier calls, so a caller must write at least the alpha of all n
  // pixels, or old colours would be painted again.
  s.resize(n);
  return s;
}

// Pixel i of a row-major rectangle: its centre in document pixels.
struct Centres {
  std::int64_t x0, y0;
  std::size_t w;
  float x(std::size_t i) const noexcept { return static_cast<float>(x0 + static_cast<std::int64_t>(i % w)) + 0.5f; }
  float y(std::size_t i) const noexcept { return static_cast<float>(y0 + static_cast<std::int64_t>(i / w)) + 0.5f; }
};

Centres centres_of(const geom::Rect& rect) {
  // A width of at least 1 keeps the % and / in x() and y() from dividing by zero on an empty
  // rectangle.
  return {rect.x0, rect.y0, std::max<std::size_t>(rect.width(), 1)};
}

std::size_t common_length(std::span<Rgba> target, std::span<const float> mask) {
  return std::min(target.size(), mask.size());
}

}  // namespace

namespace {

// Onto each of the first n target pixels whose strength(i) is above 0: the colour colour_at(i), its
// alpha scaled by that strength, in `blend`.
template <class Strength, class ColourAt>
void paint_through(std::span<Rgba> target, std::size_t n, Strength&& strength, ColourAt&& colour_at, BlendMode blend) {
  std::vector<Rgba>& src = sources_scratch(n);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = strength(i);
    // Written as a negated test so that a NaN strength is skipped too. Only the alpha is cleared;
    // the old colour left in the slot is harmless because composite_sources passes over alpha 0.
    if (!(a > 0.0f)) {
      src[i][3] = 0.0f;
      continue;
    }
    const Rgba c = colour_at(i);
    src[i] = {c[0], c[1], c[2], a * c[3]};
    any = true;
  }
  if (any) composite_sources(target.first(n), src, blend);
}

}  // namespace

void composite_sources(std::span<Rgba> target, std::span<const Rgba> sources, BlendMode mode) {
  const std::size_t n = std::min(target.size(), sources.size());
  const bool lab = psblend::lab_mix();
  // dispatch hands the mode and the HDR flag over as compile-time constants, so the pixel loop
  // runs without choosing a blend function each time.
  psblend::px::dispatch(mode, psblend::hdr(), [&](auto m, auto h) {
    for (std::size_t i = 0; i < n; ++i) {
      const Rgba& s = sources[i];
      if (!(s[3] > 0.0f)) continue;
      target[i] = psblend::px::composite<m(), h()>(target[i], s, 1.0f, lab);
    }
  });
}

void composite_sources_gamma(std::span<Rgba> target, std::span<const Rgba> sources, BlendMode mode, float gamma) {
  if (gamma == 1.0f) {
    composite_sources(target, sources, mode);
    return;
  }
  const std::size_t n = std::min(target.size(), sources.size());
  psblend::px::GammaMemo g(gamma);
  psblend::px::dispatch(mode, psblend::hdr(), [&](auto m, auto h) {
    for (std::size_t i = 0; i < n; ++i) {
      const Rgba& s = sources[i];
      if (!(s[3] > 0.0f)) continue;
      target[i] = psblend::px::composite_gamma<m(), h()>(target[i], s, 1.0f, g);
    }
  });
}

void composite_solid(std::span<Rgba> target, std::span<const float> weight, const std::array<float, 3>& rgb,
                     float opacity, BlendMode mode) {
  const std::size_t n = std::min(target.size(), weight.size());
  std::vector<Rgba>& src = sources_scratch(n);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = opacity * weight[i];
    src[i] = {rgb[0], rgb[1], rgb[2], a};
    // Zero weights are stored as well, since composite_sources drops them; the flag only saves the
    // blending run when nothing at all would show.
    any = any || a > 0.0f;
  }
  if (any) composite_sources(target.first(n), src, mode);
}

// ---- Gradients ----

PreparedGradient PreparedGradient::make(const doc::effects::Gradient& gradient, const color::light::ColorIntake& light) {
  PreparedGradient g;
  g.light = light;
  g.colors.reserve(gradient.stops.size());
  for (const auto& [position, color] : gradient.stops) {
    const auto rgb = light.shown_rgba(color);
    g.colors.push_back({position, rgb[0], rgb[1], rgb[2]});
  }
  g.opacities.reserve(gradient.opacity_stops.size());
  for (const auto& [position, opacity] : gradient.opacity_stops) g.opacities.push_back({position, opacity});
  return g;
}

namespace {

// The walk over stops shared by colours and opacities: the first stop k ≥ 1 whose position reaches
// t blends with the one before it.
template <std::size_t N, class Out>
void walk(const std::vector<std::array<float, N>>& stops, float t, Out&& out) {
  // Needs at least one stop, which sample() checks beforehand. Positions up to the first stop take
  // its value flat.
  if (stops.size() == 1 || t <= stops.front()[0]) {
    out(stops.front(), stops.front(), 0.0f);
    return;
  }
  for (std::size_t k = 1; k < stops.size(); ++k) {
    const float pk = stops[k][0], pp = stops[k - 1][0];
    if (pk >= t) {
      // All earlier stops lie below t here, so with stops at 0 and 0.5, t = 0.25 gives f = 0.5.
      // Two stops at the same position make a hard edge: t exactly there takes the first of them,
      // and anything above starts from the second.
      out(stops[k - 1], stops[k], pk > pp ? (t - pp) / (pk - pp) : 0.0f);
      return;
    }
  }
  // Reached past the last stop, and also by a NaN t, which fails both comparisons above.
  out(stops.back(), stops.back(), 0.0f);
}

}  // namespace

Rgba PreparedGradient::sample(float t) const noexcept {
  // Without colour stops the result is a grey ramp equal to t; without opacity stops it is opaque.
  Rgba r{t, t, t, 1.0f};
  if (!colors.empty()) {
    walk(colors, t, [&](const std::array<float, 4>& a, const std::array<float, 4>& b, float f) {
      for (int c = 0; c < 3; ++c) r[c] = a[c + 1] + f * (b[c + 1] - a[c + 1]);
    });
  }
  if (!opacities.empty()) {
    walk(opacities, t,
         [&](const std::array<float, 2>& a, const std::array<float, 2>& b, float f) { r[3] = a[1] + f * (b[1] - a[1]); });
  }
  return r;
}

GradientFrame::GradientFrame(doc::GradientStyle style, bool reverse, const geom::Rect& box, float angle, float scale,
                             float offset_x, float offset_y) noexcept
    : style_(style), reverse_(reverse) {
  // An empty box counts as one pixel wide, and the subtraction is done in 64 bits so that
  // far-apart edges can't overflow.
  const float W = box.x0 < box.x1 ? static_cast<float>(static_cast<std::int64_t>(box.x1) - box.x0) : 1.0f;
  const float H = box.y0 < box.y1 ? static_cast<float>(static_cast<std::int64_t>(box.y1) - box.y0) : 1.0f;
  theta_ = angle * 0.017453292f;
  s_ = std::sin(theta_);
  c_ = std::cos(theta_);
  cx_ = static_cast<float>(box.x0) + W / 2.0f + offset_x * W;
  cy_ = static_cast<float>(box.y0) + H / 2.0f + offset_y * H;
  // The comparison also sends a NaN scale to the floor of 0.001, which keeps both lengths above
  // zero for the divisions in t().
  const float k = scale >= 0.001f ? scale : 0.001f;
  // la_ is the full length for the radial style and the default one, lb_ for linear and reflected.
  // lb_ is the chord through the box centre at the angle: a 200 by 100 box gives 200 at 0 degrees,
  // 100 at 90 and about 141 at 45. The 1e-6 floors keep the divisions finite along the axes.
  la_ = std::max(std::sqrt((W * c_) * (W * c_) + (H * s_) * (H * s_)), 1.0f) * k;
  lb_ = std::max(std::min(W / std::max(std::fabs(c_), 1e-6f), H / std::max(std::fabs(s_), 1e-6f)), 1.0f) * k;
  // The shift along the axis that takes back the half pixel of a pixel centre. At angle 0 over a
  // box from 0 to 200, the first centre 0.5 has p = -99.5 and h_ = 0.5, so t is exactly 0.
  h_ = (c_ - s_) / 2.0f;
}

float GradientFrame::t(float x, float y) const noexcept {
  const float dx = x - cx_, dy = y - cy_;
  // Distance along the gradient's axis. The minus is there because document y grows downwards
  // while the angle turns counter-clockwise.
  const float p = c_ * dx - s_ * dy;
  float t;
  switch (style_) {
    case doc::GradientStyle::Linear:
      t = (p - h_) / lb_ + 0.5f;
      break;
    case doc::GradientStyle::Radial:
      t = std::sqrt(dx * dx + dy * dy) / (la_ / 2.0f);
      break;
    case doc::GradientStyle::Angle: {
      t = (theta_ - std::atan2(-dy, dx)) / 6.2831855f;
      // Dropping the whole turns leaves a value between -1 and 1, and a negative one is moved up
      // by a turn. At angle 0 a point straight above the centre gives -0.25 and so 0.75.
      t = t - std::trunc(t);
      if (t < 0.0f) t += 1.0f;
      break;
    }
    case doc::GradientStyle::Reflected:
      t = std::fabs((p - h_) / (lb_ / 2.0f));
      break;
    default:
      t = (std::fabs(p) + std::fabs(s_ * dx + c_ * dy)) / (la_ / 2.0f);
      break;
  }
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  // Reversed after the clamp, so points beyond the ends still take an end stop.
  return reverse_ ? 1.0f - t : t;
}

// Builds a whole frame, sine and cosine included, for a single point; a loop over pixels should
// keep one GradientFrame, as paint_gradient does.
float gradient_t(doc::GradientStyle style, bool reverse, const geom::Rect& box, float angle, float scale,
                 float offset_x, float offset_y, float x, float y) noexcept {
  return GradientFrame(style, reverse, box, angle, scale, offset_x, offset_y).t(x, y);
}

// ---- Paints ----

void paint_pattern(std::span<Rgba> target, std::span<const float> mask, const pattern::PreparedPatterns& patterns,
                   std::string_view id, std::string_view name, float opacity, const PatternPlacement& placement,
                   const geom::Rect& rect, BlendMode blend) {
  const auto tile = patterns.get(id, name);
  if (!tile) return;
  const std::size_t w = std::max<std::size_t>(rect.width(), 1);
  const double s = placement.inv_scale;
  paint_through(
      target, common_length(target, mask), [&](std::size_t i) { return opacity * mask[i]; },
      [&](std::size_t i) {
        const double u = (static_cast<double>(rect.x0 + static_cast<std::int64_t>(i % w)) + 0.5) - placement.x;
        const double v = (static_cast<double>(rect.y0 + static_cast<std::int64_t>(i / w)) + 0.5) - placement.y;
        // The offset from the pattern's origin is rotated, then scaled into the tile. Unrotated
        // with inv_scale 0.5, a pixel centre 3.5 to the right of the origin reads the tile at
        // 1.75.
        return tile->sample(s * (placement.cos * u - placement.sin * v), s * (placement.sin * u + placement.cos * v));
      },
      blend);
}

namespace {

double inverse_scale(float scale) noexcept {
  // A pattern scale of 2 gives 0.5; a scale that is NaN, infinite or not above 0.001 counts as 1.
  return std::isfinite(scale) && scale > 0.001f ? 1.0 / static_cast<double>(scale) : 1.0;
}

void paint_gradient(std::span<Rgba> target, std::span<const float> mask, const doc::effects::Gradient& g,
                    const geom::Rect& box, const geom::Rect& rect, BlendMode blend, float opacity,
                    const color::light::ColorIntake& colors) {
  const PreparedGradient prepared = PreparedGradient::make(g, colors);
  const GradientLayout layout = fill_layout::gradient_layout(g.style, box, g.angle, g.scale, g.offset.first, g.offset.second);
  // The ramp is laid out over box, while rect only says where the pixels lie, so pieces of one
  // area painted separately line up as long as they share the same box.
  const GradientFrame frame(g.style, g.reverse, box, layout.angle, layout.scale, layout.offset_x, layout.offset_y);
  const Centres at = centres_of(rect);
  paint_through(
      target, common_length(target, mask), [&](std::size_t i) { return opacity * mask[i]; },
      [&](std::size_t i) { return prepared.sample_in(frame.t(at.x(i), at.y(i))); }, blend);
}

}  // namespace

void paint_fx(std::span<Rgba> target, std::span<const float> mask, const doc::effects::FxPaint& paint,
              const geom::Rect& box, const geom::Rect& rect, BlendMode blend, float opacity, const Origin& origin,
              const pattern::PreparedPatterns& patterns, const color::light::ColorIntake& colors) {
  if (const auto* c = paint.color()) {
    composite_solid(target, mask, c->to_rgb(), opacity, blend);
  } else if (const auto* g = paint.gradient()) {
    paint_gradient(target, mask, *g, box, rect, blend, opacity, colors);
  } else if (const auto* p = paint.pattern()) {
    const PatternPlacement placement{origin[0], origin[1], 1.0, 0.0, inverse_scale(p->scale)};
    paint_pattern(target, mask, patterns, p->id, p->name, opacity, placement, rect, blend);
  }
}

void paint_glow(std::span<Rgba> target, std::span<const float> mask, const doc::effects::Glow& glow,
                const geom::Rect& box, const geom::Rect& rect, const pattern::PreparedPatterns& patterns,
                const Origin& origin, const color::light::ColorIntake& colors) {
  const doc::effects::Gradient* g = glow.paint.gradient();
  if (!g) {
    // The light isn't passed on because paint_fx uses it for gradients alone, and those are
    // handled below.
    paint_fx(target, mask, glow.paint, box, rect, glow.common.blend, glow.common.opacity, origin, patterns);
    return;
  }
  const PreparedGradient prepared = PreparedGradient::make(*g, colors);
  float k = 1.0f;
  if (std::isfinite(glow.range)) {
    const float q = std::clamp(glow.range, 0.01f, 1.0f);
    // A smaller range strengthens the glow by its inverse square: 0.5 gives k = 4, so a mask of
    // 0.1 paints at 0.4 and anything from 0.25 up at full strength. The colour below is still
    // looked up with the unscaled mask.
    k = 1.0f / (q * q);
  }
  const float opacity = glow.common.opacity;
  paint_through(
      target, common_length(target, mask), [&](std::size_t i) { return opacity * std::min(k * mask[i], 1.0f); },
      [&](std::size_t i) { return prepared.sample_in(1.0f - std::clamp(mask[i], 0.0f, 1.0f)); }, glow.common.blend);
}

// ---- Contour tables ----

float lut_at(std::span<const float> table, float v) noexcept {
  // NaN has to leave here, since converting it to an index below would be undefined.
  if (v != v || table.empty()) return v;
  const std::size_t n = table.size();
  const float c = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(n - 1);
  const auto i = static_cast<std::size_t>(c);
  const std::size_t j = std::min(i + 1, n - 1);
  return table[i] + (c - static_cast<float>(i)) * (table[j] - table[i]);
}

void apply_lut(Map& map, const Lut& table) {
  if (!table || table->empty()) return;
  const std::span<const float> t(*table);
  float* d = map.data.data();
  rows_par(map.h, map.w, [&](std::size_t y0, std::size_t y1) {
    const std::size_t end = std::min(y1 * map.w, map.data.size());
    for (std::size_t i = y0 * map.w; i < end; ++i) d[i] = lut_at(t, d[i]);
  });
}

Lut contour_lut(const doc::effects::Contour& contour) {
  const auto* custom = contour.custom();
  if (!custom) return std::nullopt;
  const std::size_t n = custom->points.size();
  const auto corners = std::make_unique<bool[]>(custom->corners.size() + 1);
  // The curve builder takes a span of bool, which needs the flags side by side in memory, so they
  // are copied one by one.
  for (std::size_t i = 0; i < custom->corners.size(); ++i) corners[i] = custom->corners[i];
  std::vector<float> t = adjust::contour_curve_lut(std::span(custom->points.data(), n),
                                                   std::span<const bool>(corners.get(), custom->corners.size()));
  if (t.empty()) return std::nullopt;
  return t;
}

void apply_contour(Map& map, const doc::effects::Contour& contour) {
  if (contour.is_linear()) return;
  apply_lut(map, contour_lut(contour));
}

Lut ranged_lut(const doc::effects::Contour& contour, float range) {
  Lut base = contour_lut(contour);
  if (!std::isfinite(range)) return base;
  const float r = std::max(range, 0.01f);
  if (r >= 0.999f) return base;
  std::vector<float> out(kLutEntries);
  for (std::size_t i = 0; i < kLutEntries; ++i) {
    // With a range of 0.5 an input of 0.25 reads the contour at 0.5, and inputs from 0.5 up read
    // its end. A linear contour gets a real table here too, a ramp that levels off. The 4095 is
    // kLutEntries - 1, so the two must change together.
    const float u = std::clamp(std::min((static_cast<float>(i) / 4095.0f) / r, 1.0f), 0.0f, 1.0f);
    out[i] = base ? lut_at(*base, u) : u;
  }
  return out;
}

Lut satin_lut(const doc::effects::Satin& satin) {
  Lut t = contour_lut(satin.contour);
  if (!t) return std::nullopt;
  const std::vector<float>& T = *t;
  const std::size_t n = T.size();
  std::vector<float> out(n);
  // Entry 0 comes out as 0, and a table rising evenly from 0 to 1 comes back unchanged, in keeping
  // with the absent table for a linear contour. n is at least 1 because contour_lut never returns
  // an empty table.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::fabs(T[n - 1 - i] - T[n - 1]);
  return out;
}

}  // namespace ostrel::compose::effects
