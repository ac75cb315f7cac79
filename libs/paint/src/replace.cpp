// One colour replacement stroke on a working copy of the pixels under it, written back once.

#include "ostrel/paint/replace.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "match_mask.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::paint {

// Recolours matching pixels dab by dab in a float copy of the stroke's area and mixes that copy
// into the surface at the end. Each dab picks a key colour, rasterizes its coverage, builds a
// match mask from `base`, may reduce it to the connected part, and blends the paint into `work`.
// Overlapping dabs therefore build on each other's colour but not on each other's matches.
// Selection, alpha lock and brush opacity act only in mix_back, after the last dab. The returned
// rectangle is the union of the dab rectangles, even if no pixel matched.
geom::Rect apply_color_replacement(raster::Surface& surface, const Stroke& stroke,
                                   const ReplaceOptions& options, const raster::Surface* selection,
                                   bool lock_alpha) {
  const color::PixelFormat format = surface.format();
  const std::size_t C = format.channels();
  // The mode is an offset from BlendMode::Hue: value 0 gives Hue, 1 the enumerator one above it.
  // Reordering either enum changes which blend is applied.
  const auto blend = static_cast<color::blend::BlendMode>(static_cast<int>(color::blend::BlendMode::Hue) +
                                                          static_cast<int>(options.mode));
  // std::clamp passes NaN through, so it is turned into zero tolerance first.
  const float T = std::isnan(options.tolerance) ? 0.0f : std::clamp(options.tolerance, 0.0f, 1.0f);
  const bool soft = options.anti_alias && options.limits != Limits::FindEdges && T > 0.0f;
  const color::blend::Rgb paint{options.color[0], options.color[1], options.color[2]};

  const std::vector<Dab> all = dabs(stroke);
  const BrushContext context(stroke.brush);
  const geom::Rect u = dab_union(all, context);
  if (u.is_empty()) return {};

  // Every sample and match test reads the pixels as they were before the stroke: the surface
  // itself is not written until the end, and `base` is its copy under the stroke.
  const Region base = Region::read(surface, u);
  Region work = base;

  std::vector<float> coverage, mask, samples;
  std::vector<raster::Rgba> rgba;
  std::vector<std::uint8_t> visited;
  std::vector<std::size_t> stack;
  std::optional<raster::Rgba> once;
  for (std::size_t index = 0; index < all.size(); ++index) {
    const Dab& dab = all[index];
    // The centre pixel is both the place sampled for the key and the start given to
    // keep_connected.
    const std::int64_t cx = detail::centre_pixel(dab.x), cy = detail::centre_pixel(dab.y);
    raster::Rgba key{};
    switch (options.sampling) {
      case Sampling::BackgroundSwatch:
        key = options.background;
        break;
      case Sampling::Once:
        // Taken at the first dab, before the empty-area test below, and reused for the rest of the
        // stroke.
        if (!once) once = surface.rgba(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
        key = *once;
        break;
      case Sampling::Continuous:
        key = surface.rgba(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
        break;
    }
    const geom::Rect r = context.dab_rect(dab, false);
    const geom::Rect area = r.intersect(u);
    if (area.is_empty()) continue;
    context.rasterize_into(dab, false, r, coverage, nullptr);
    const std::size_t aw = area.width(), ah = area.height(), rw = r.width();
    // Coverage is laid out over r and the mask over area, so this shifts from area's corner to r's
    // and steps by r's width.
    const auto cov = [&](std::size_t col, std::size_t row) {
      return coverage[(static_cast<std::size_t>(area.y0 - r.y0) + row) * rw +
                      static_cast<std::size_t>(area.x0 - r.x0) + col];
    };

    // The loop below skips pixels, and a skipped entry must read 0 rather than the previous dab's
    // value.
    mask.assign(aw * ah, 0.0f);
    rgba.resize(aw);
    for (std::size_t row = 0; row < ah; ++row) {
      const auto y = static_cast<std::int32_t>(area.y0 + static_cast<std::int64_t>(row));
      const float* src = base.pixels.data() + base.at(area.x0, y);
      raster::to_rgba_row(format, {src, aw * C}, rgba);
      for (std::size_t col = 0; col < aw; ++col) {
        if (!(cov(col, row) > 0.0f)) continue;
        const raster::Rgba& p = rgba[col];
        if (!(p[3] > 0.0f)) continue;
        // The largest single channel difference counts, not the sum: key (0.5, 0.5, 0.5) against
        // (0.6, 0.45, 0.5) gives 0.1.
        const float d = std::max({std::abs(p[0] - key[0]), std::abs(p[1] - key[1]), std::abs(p[2] - key[2])});
        mask[row * aw + col] = detail::match_value(d, T, soft);
      }
    }
    if (options.limits != Limits::Discontiguous) detail::keep_connected(mask, area, cx, cy, visited, stack);

    samples.resize(aw * C);
    for (std::size_t row = 0; row < ah; ++row) {
      const auto y = static_cast<std::int32_t>(area.y0 + static_cast<std::int64_t>(row));
      float* dst = work.pixels.data() + work.at(area.x0, y);
      bool any = false;
      for (std::size_t col = 0; col < aw && !any; ++col) any = cov(col, row) * mask[row * aw + col] > 0.0f;
      if (!any) continue;
      // Reads `work`, so the colour left by earlier dabs is the backdrop here.
      raster::to_rgba_row(format, {dst, aw * C}, rgba);
      for (std::size_t col = 0; col < aw; ++col) {
        const float w = cov(col, row) * mask[row * aw + col];
        if (!(w > 0.0f)) continue;
        raster::Rgba& p = rgba[col];
        const color::blend::Rgb b = color::blend::blend_rgb_within(blend, {p[0], p[1], p[2]}, paint, 1.0f);
        // Only the three colour entries move; alpha stays. With p 0.2, b 0.8 and w 0.5 the result
        // is 0.5.
        for (std::size_t k = 0; k < 3; ++k) p[k] += w * (b[k] - p[k]);
      }
      raster::from_rgba_row(format, rgba, samples);
      // Pixels the dab left alone keep their samples exactly rather than a round trip through RGBA.
      for (std::size_t col = 0; col < aw; ++col) {
        if (cov(col, row) * mask[row * aw + col] > 0.0f)
          std::copy_n(samples.data() + col * C, C, dst + col * C);
      }
    }
  }

  mix_back(surface, base, work, u, selection, lock_alpha, stroke.brush.opacity);
  return u;
}

}  // namespace ostrel::paint
