// The pixel work of the Pattern Stamp: the pattern rendered over the stroke and composited through
// its coverage, or dab by dab at random offsets.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ostrel/engine/allocation.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "pattern_stamp.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::pattern_stamp {

namespace {

using geom::Rect;
namespace pat = vector::pattern;

pat::Placement placement(const Stamp& s, double x, double y) {
  pat::Placement p;
  p.origin_x = x;
  p.origin_y = y;
  const double a = static_cast<double>(s.angle * (std::numbers::pi_v<float> / 180.0f));
  p.cos = std::cos(a);
  p.sin = std::sin(a);
  // A scale that is not finite, or not above 0.001, is read as 1, which keeps the division from
  // blowing up. A scale of 4 gives 0.25 and a scale of 0.5 gives 2.
  p.inv_scale = std::isfinite(s.scale) && s.scale > 0.001f ? 1.0 / static_cast<double>(s.scale) : 1.0;
  return p;
}

engine::EngineError too_large(std::uint64_t w, std::uint64_t h) {
  return retouch_cmds::bad("paint.patternStamp",
                           fmt::format("stroke too large ({}×{} px, at most {})", w, h, MAX_STROKE_PIXELS));
}

// Running out of memory keeps its byte count in the message; the other stroke errors share the
// general allocation message for the same subject.
engine::EngineError refused(const paint::StrokeError& error) {
  constexpr std::string_view what = "the Pattern Stamp stroke";
  if (const auto* memory = std::get_if<raster::AllocationError::OutOfMemory>(&error.value)) {
    return engine::EngineError::failed(
        fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                    what, memory->bytes));
  }
  return engine::allocation::error(what);
}

// The dab's random shift of up to one scaled tile each way, the same for the same seed and index.
std::array<double, 2> offset(const Stamp& s, std::uint64_t index) {
  // The multiplier is odd, so different indices stay different after the multiplication wraps at
  // 64 bits. Index 0 gives 0, and the salts below still part its two axes.
  const std::uint64_t b = index * 0xD1B54A32D192ED03ull;
  const auto draw = [&](std::uint64_t salt) {
    std::uint64_t z = splitmix(b ^ salt);
    z = splitmix(z ^ s.seed);
    // The top 24 bits become a fraction in [0, 1), the largest being 16777215/16777216.
    return static_cast<double>(z >> 40) * 0x1p-24;
  };
  // Each fraction is stretched to [-1, 1) and then by the scaled tile: with a width of 100 and a
  // scale of 0.5, ux = 0.75 moves the origin 25 pixels right of the phase.
  const double ux = draw(0x850E38F5A348F5D3ull), uy = draw(0x11C7649CD28683AAull);
  return {
      static_cast<double>(s.phase[0]) + (2.0 * ux - 1.0) * (static_cast<double>(s.pattern_width) * s.scale),
      static_cast<double>(s.phase[1]) + (2.0 * uy - 1.0) * (static_cast<double>(s.pattern_height) * s.scale)};
}

// The dabs are merged into one coverage map first and the pattern is rendered once over its
// rectangle, so overlapping dabs show one continuous pattern.
engine::EngineResult<Rect> paint_normal(raster::Surface& target, const paint::Stroke& stroke, const Stamp& s,
                                        const raster::Surface* selection, bool lock_alpha) {
  auto dense = paint::stroke_coverage(stroke);
  if (!dense) return std::unexpected(refused(dense.error()));
  const Rect r = dense->rect;
  if (r.is_empty()) return Rect{};
  // Checked before the pattern and sample buffers are made and before the target is written. The
  // limit itself passes: 8192×8192 is exactly 67108864 pixels.
  if (r.area() > MAX_STROKE_PIXELS) return std::unexpected(too_large(r.width(), r.height()));
  const color::PixelFormat format = target.format();
  const std::vector<raster::Rgba> rgba = pat::render(*s.tile, placement(s, s.phase[0], s.phase[1]), r);
  paint::Region source;
  source.rect = r;
  source.channels = format.channels();
  source.pixels.resize(r.area() * source.channels);
  raster::from_rgba_row(format, rgba, source.pixels);
  return paint::apply_coverage(target, r, dense->values, selection, lock_alpha, s.mode, source,
                               stroke.brush.opacity);
}

// Dabs are composited one after another into `work`, later ones over earlier ones, while `base`
// keeps the pixels from before the stroke for the final mix.
Rect paint_impressionist(raster::Surface& target, const paint::Stroke& stroke, const Stamp& s,
                         const raster::Surface* selection, bool lock_alpha) {
  const std::vector<paint::Dab> all = paint::dabs(stroke);
  if (all.empty()) return {};
  const paint::BrushContext context(stroke.brush);
  const Rect u = paint::dab_union(all, context);
  if (u.is_empty()) return {};
  const color::PixelFormat format = target.format();
  const std::size_t C = format.channels();
  const std::size_t a = color::channels(format.mode);
  const bool normal = s.mode == color::blend::BlendMode::Normal;
  const paint::Region base = paint::Region::read(target, u);
  paint::Region work = base;

  std::vector<float> coverage, src, row;
  std::vector<raster::Rgba> work_rgba;
  for (std::size_t k = 0; k < all.size(); ++k) {
    // The coverage is laid out over the whole dab rectangle `r`, but the pattern only over `area`,
    // so the two buffers have different row lengths and must be indexed separately.
    const Rect r = context.dab_rect(all[k], false);
    const Rect area = r.intersect(u);
    if (area.is_empty()) continue;
    context.rasterize_into(all[k], false, r, coverage, nullptr);
    // The index is the dab's place in the full list, so a dab skipped above doesn't change the
    // offsets of those after it.
    const auto [ox, oy] = offset(s, k);
    const std::vector<raster::Rgba> pattern = pat::render(*s.tile, placement(s, ox, oy), area);
    const std::size_t w = area.width();
    src.resize(pattern.size() * C);
    if (normal) raster::from_rgba_row(format, pattern, src);
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      const std::size_t prow = static_cast<std::size_t>(y - area.y0) * w;
      // If `r` starts at (10, 10) and is 20 wide and `area` starts at (12, 10), row y = 11 begins
      // at 1 * 20 + 2 = 22.
      const float* cov = coverage.data() + static_cast<std::size_t>(std::int64_t{y} - r.y0) * r.width() +
                         static_cast<std::size_t>(std::int64_t{area.x0} - r.x0);
      float* dst = work.pixels.data() + work.at(area.x0, y);
      if (normal) {
        for (std::size_t i = 0; i < w; ++i) {
          const float c = cov[i];
          if (!(c > 0.0f)) continue;
          float* d = dst + i * C;
          const float* sp = src.data() + (prow + i) * C;
          if (format.alpha) {
            const float P = c * sp[a];
            const float A = d[a];
            // Source-over with unpremultiplied colours, hence the division by the new alpha. P =
            // 0.5 over A = 0.5 gives N = 0.75, made up of two thirds pattern and one third old
            // colour.
            const float N = P + A * (1.0f - P);
            if (N > 0.0f) {
              for (std::size_t j = 0; j < a; ++j) d[j] = (P * sp[j] + (1.0f - P) * A * d[j]) / N;
            }
            d[a] = N;
          } else {
            // Without alpha the pattern's own transparency plays no part.
            for (std::size_t j = 0; j < C; ++j) d[j] += c * (sp[j] - d[j]);
          }
        }
        continue;
      }
      work_rgba.resize(w);
      raster::to_rgba_row(format, {dst, w * C}, work_rgba);
      bool any = false;
      for (std::size_t i = 0; i < w; ++i) {
        const raster::Rgba& S = pattern[prow + i];
        const float wt = cov[i] * S[3];
        if (!(cov[i] > 0.0f) || !(wt > 0.0f)) continue;
        raster::Rgba& D = work_rgba[i];
        const color::blend::Rgb B =
            color::blend::blend_rgb_within(s.mode, {D[0], D[1], D[2]}, {S[0], S[1], S[2]}, 1.0f);
        const float A = D[3];
        const float N = wt + (1.0f - wt) * A;
        if (!(N > 0.0f)) {
          D = {0.0f, 0.0f, 0.0f, 0.0f};
        } else {
          // The three weights add up to N: pattern over empty backdrop, backdrop left uncovered,
          // and the blended colour where both meet. With wt = 0.5 and A = 0.5 each is 0.25, so
          // each supplies a third.
          for (std::size_t j = 0; j < 3; ++j)
            D[j] = (S[j] * wt * (1.0f - A) + D[j] * (1.0f - wt) * A + B[j] * wt * A) / N;
          D[3] = N;
        }
        any = true;
      }
      if (!any) continue;
      row.resize(w * C);
      raster::from_rgba_row(format, work_rgba, row);
      // Pixels the dab passed over are written whole; the others keep their exact samples.
      for (std::size_t i = 0; i < w; ++i) {
        // This test has to match the one in the blend loop; a looser one would write back samples
        // that merely went through the RGBA conversion.
        if (cov[i] > 0.0f && cov[i] * pattern[prow + i][3] > 0.0f)
          std::copy_n(row.data() + i * C, C, dst + i * C);
      }
    }
  }
  // Brush opacity, selection and the alpha lock enter here, once for the finished stroke and not
  // dab by dab.
  paint::mix_back(target, base, work, u, selection, lock_alpha, stroke.brush.opacity);
  return u;
}

}  // namespace

engine::EngineResult<geom::Rect> paint(raster::Surface& target, const paint::Stroke& stroke,
                                       const Stamp& stamp, const raster::Surface* selection,
                                       bool lock_alpha) {
  // Without a tile nothing is painted, and the empty rectangle is returned as a success.
  if (!stamp.tile) return geom::Rect{};
  if (stamp.impressionist) return paint_impressionist(target, stroke, stamp, selection, lock_alpha);
  return paint_normal(target, stroke, stamp, selection, lock_alpha);
}

}  // namespace ostrel::cmds::pattern_stamp
