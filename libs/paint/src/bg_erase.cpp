// One background eraser stroke on a working copy of the pixels under it, written back once.

#include "ostrel/paint/bg_erase.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "match_mask.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::paint {

namespace {

// Passes alpha as 1 for the conversion and then cuts it off, leaving just the colour channels, so
// the result lines up with the first samples of a pixel in the layer's own format.
std::vector<float> colour_samples(const color::PixelFormat& format, const std::array<float, 4>& c) {
  std::vector<float> s = raster::from_rgba(format, {c[0], c[1], c[2], 1.0f});
  s.resize(color::channels(format.mode));
  return s;
}

// The channel that differs most decides: (0.25, 0.5, 0.6) against (0.2, 0.5, 0.9) gives 0.3. A
// NaN, once stored, stays to the end, because std::max(d, e) returns its first argument when the
// comparison is false.
float largest_difference(const float* p, const std::vector<float>& c) {
  float d = 0.0f;
  for (std::size_t k = 0; k < c.size(); ++k) {
    const float e = std::abs(p[k] - c[k]);
    // A NaN sample must not pass for a match.
    if (!(e <= d)) d = std::isnan(e) ? e : std::max(d, e);
  }
  return d;
}

}  // namespace

geom::Rect apply_background_eraser(raster::Surface& surface, const Stroke& stroke,
                                   const BackgroundEraserOptions& options, const raster::Surface* selection) {
  const color::PixelFormat format = surface.format();
  // Erasing lowers alpha, so a format without it is left alone and an empty rectangle reports no
  // change.
  if (!format.alpha) return {};
  const std::size_t nc = color::channels(format.mode);
  const std::size_t C = format.channels();
  const float T = std::isfinite(options.tolerance) ? std::clamp(options.tolerance, 0.0f, 1.0f) : 0.0f;
  const bool soft = T > 0.0f && options.limits != Limits::FindEdges;
  const std::vector<float> fg = colour_samples(format, options.foreground);
  const std::vector<float> bg = colour_samples(format, options.background);

  // The brush copy has opacity 1 and the write-back also uses 1, so the caller's stroke opacity
  // has no influence here.
  Stroke own{stroke.points, stroke.brush};
  own.brush.opacity = 1.0f;
  own.brush.erase = false;
  const std::vector<Dab> all = dabs(own);
  const BrushContext context(own.brush);
  const geom::Rect u = dab_union(all, context);
  if (u.is_empty()) return {};

  // `base` is never written, so it serves as the pixels before the stroke for every sample and
  // match test.
  const Region base = Region::read(surface, u);
  // Takes the erasing of all dabs in turn, while matching keeps reading `base`.
  Region work = base;

  std::vector<float> coverage, mask;
  std::vector<std::uint8_t> visited;
  std::vector<std::size_t> stack;
  bool first = true;
  std::optional<std::vector<float>> once;
  // Gives no colour outside the stroke's union or on a pixel without alpha; the dab is then
  // skipped.
  const auto sample_at = [&](std::int64_t cx, std::int64_t cy) -> std::optional<std::vector<float>> {
    if (!u.contains(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy))) return std::nullopt;
    const float* p =
        base.pixels.data() + base.at(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
    if (!(p[nc] > 0.0f)) return std::nullopt;
    return std::vector<float>(p, p + nc);
  };

  for (const Dab& dab : all) {
    const geom::Rect r = context.dab_rect(dab, false);
    const geom::Rect area = r.intersect(u);
    if (area.is_empty()) continue;
    const std::int64_t cx = detail::centre_pixel(dab.x), cy = detail::centre_pixel(dab.y);
    std::optional<std::vector<float>> key;
    switch (options.sampling) {
      case Sampling::BackgroundSwatch:
        key = bg;
        break;
      case Sampling::Continuous:
        key = sample_at(cx, cy);
        break;
      case Sampling::Once:
        // The single sample comes from the first dab that overlaps the union. If that one finds no
        // colour, `once` stays empty and the later dabs are skipped too.
        if (first) once = sample_at(cx, cy);
        key = once;
        break;
    }
    // Must come before the skip below, or a failed first sample would be tried again at the next
    // dab.
    first = false;
    if (!key) continue;

    context.rasterize_into(dab, false, r, coverage, nullptr);
    const std::size_t aw = area.width(), ah = area.height(), rw = r.width();
    // Coverage is laid out over the whole dab rectangle `r`, the mask over the clipped `area`.
    // With r.x0 = 10 and area.x0 = 12, column 0 reads coverage column 2.
    const auto cov = [&](std::size_t col, std::size_t row) {
      return coverage[(static_cast<std::size_t>(area.y0 - r.y0) + row) * rw +
                      static_cast<std::size_t>(area.x0 - r.x0) + col];
    };
    mask.assign(aw * ah, 0.0f);
    for (std::size_t row = 0; row < ah; ++row) {
      const auto y = static_cast<std::int32_t>(area.y0 + static_cast<std::int64_t>(row));
      const float* px = base.pixels.data() + base.at(area.x0, y);
      for (std::size_t col = 0; col < aw; ++col, px += C) {
        if (!(cov(col, row) > 0.0f) || !(px[nc] > 0.0f)) continue;
        // Tested before the key colour, so a pixel close to both colours is kept.
        if (options.protect_foreground && largest_difference(px, fg) <= T) continue;
        mask[row * aw + col] = detail::match_value(largest_difference(px, *key), T, soft);
      }
    }
    // Needs the finished mask, since connection is judged across the dab and not per pixel.
    if (options.limits != Limits::Discontiguous) detail::keep_connected(mask, area, cx, cy, visited, stack);

    for (std::size_t row = 0; row < ah; ++row) {
      const auto y = static_cast<std::int32_t>(area.y0 + static_cast<std::int64_t>(row));
      float* px = work.pixels.data() + work.at(area.x0, y);
      for (std::size_t col = 0; col < aw; ++col, px += C) {
        const float e = cov(col, row) * mask[row * aw + col];
        if (!(e > 0.0f)) continue;
        // Overlapping dabs multiply: two passes at 0.5 take alpha from 1 to 0.25. A pixel that
        // reaches zero also loses its colour samples.
        px[nc] *= 1.0f - std::min(e, 1.0f);
        if (!(px[nc] > 0.0f)) std::fill_n(px, C, 0.0f);
      }
    }
  }

  // The erased alpha is written whatever the layer's transparency lock: the command refuses locked
  // layers before the stroke runs.
  mix_back(surface, base, work, u, selection, false, 1.0f);
  return u;
}

}  // namespace ostrel::paint
