// Regions of samples under a brush: smudging, compositing through coverage and writing back.

#include "ostrel/paint/retouch.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/paint/stroke_budget.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::paint {

namespace {

// Rows are independent in every write-back here, so bands of rows go to the pool; the grain keeps
// small dabs on the calling thread.
constexpr std::size_t kRowGrainPixels = 16384;

// Hands body half-open row ranges, counted from the rectangle's top. The grain is 16384 pixels
// expressed in rows, at least one: 64 rows at width 256, one row at width 20000. Width is raised
// to 1 so that an empty rectangle does not divide by zero. Ranges may run at the same time, so a
// body may write only to its own rows.
void for_rows(const geom::Rect& rect, base::FunctionRef<void(std::size_t, std::size_t)> body) {
  const std::size_t rows = rect.height();
  const std::size_t w = std::max<std::size_t>(rect.width(), 1);
  base::parallel_for_ranges(rows, std::max<std::size_t>(1, kRowGrainPixels / w), body);
}

// NaN has to be caught first because std::clamp would return it unchanged.
float unit_or_zero(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// An empty rectangle of any form becomes the default one, with no pixels but with the channel
// count still set.
Region Region::read(const raster::Surface& surface, const geom::Rect& rect) {
  Region r;
  r.rect = rect.is_empty() ? geom::Rect{} : rect;
  r.channels = surface.format().channels();
  if (!r.rect.is_empty()) surface.read_region_into(r.rect, r.pixels);
  return r;
}

// Copies the overlap of r with this region, row by row. The result can be smaller than r, so
// callers must go by its rect and not by the one they asked for.
Region Region::crop(const geom::Rect& r) const {
  Region out;
  out.channels = channels;
  out.rect = r.intersect(rect);
  if (out.rect.is_empty()) {
    out.rect = {};
    return out;
  }
  const std::size_t row_len = channels * out.rect.width();
  out.pixels.resize(row_len * out.rect.height());
  for (std::int32_t y = out.rect.y0; y < out.rect.y1; ++y) {
    const std::size_t from = at(out.rect.x0, y);
    const auto to = static_cast<std::size_t>(y - out.rect.y0) * row_len;
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from), row_len,
                out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return out;
}

// Drags a square patch of samples along the stroke. The patch lives in `pickup` between calls: the
// first dab fills it, then every dab lays it down through the coverage and afterwards takes up
// some of the pixels just painted. Dabs must therefore come in stroke order. The side is 2 *
// radius + 1, so radius 3 gives 7 cells, and a negative radius counts as 0, a single cell.
void Smudge::dab(Region& region, const Footprint& footprint) {
  const auto cx = static_cast<std::int64_t>(std::floor(footprint.dab.x));
  const auto cy = static_cast<std::int64_t>(std::floor(footprint.dab.y));
  const std::int64_t r = std::max(radius, 0);
  const std::int64_t n = 2 * r + 1;
  const std::size_t C = region.channels;
  const std::size_t a = alpha_index;
  const float s = strength;
  const bool premultiplied = has_alpha && a < C;
  const geom::Rect& rr = region.rect;
  if (C == 0 || rr.is_empty()) return;

  if (!pickup) {
    std::vector<float> cells(static_cast<std::size_t>(n * n) * C, 0.0f);
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        float* cell = cells.data() + static_cast<std::size_t>(i * n + j) * C;
        if (finger_color) {
          // Channels past the end of the finger colour become 1, so a three-entry colour on four
          // channels gets 1 in the fourth.
          for (std::size_t k = 0; k < C; ++k) cell[k] = k < finger_color->size() ? (*finger_color)[k] : 1.0f;
        } else {
          // Beyond the region's border the edge pixels repeat.
          const auto x = static_cast<std::int32_t>(std::clamp<std::int64_t>(cx - r + j, rr.x0, rr.x1 - 1));
          const auto y = static_cast<std::int32_t>(std::clamp<std::int64_t>(cy - r + i, rr.y0, rr.y1 - 1));
          std::copy_n(region.pixels.data() + region.at(x, y), C, cell);
        }
        // Cells hold colour multiplied by alpha, so that nearly transparent pixels add little
        // colour when cells are mixed: 0.8 at alpha 0.5 is kept as 0.4. Alpha itself stays as it
        // is.
        if (premultiplied) {
          for (std::size_t k = 0; k < C; ++k)
            if (k != a) cell[k] *= cell[a];
        }
      }
    }
    pickup = std::move(cells);
  }
  std::vector<float>& cells = *pickup;

  const geom::Rect area = footprint.rect.intersect(rr);
  const std::int64_t fw = footprint.rect.width();
  const std::size_t used = std::min<std::size_t>(C, 16);
  for (std::int32_t y = area.y0; y < area.y1; ++y) {
    // The patch's middle row is r. With r 2 and cy 10, y 8 is row 0, while y 13 would be row 5 and
    // is left alone.
    const std::int64_t row = y - cy + r;
    if (row < 0 || row > 2 * r) continue;
    for (std::int32_t x = area.x0; x < area.x1; ++x) {
      const std::int64_t col = x - cx + r;
      if (col < 0 || col > 2 * r) continue;
      // Coverage is laid out over the whole footprint rectangle, not the clipped area, so the
      // index uses the footprint's origin and width.
      const auto ci =
          static_cast<std::size_t>((std::int64_t{y} - footprint.rect.y0) * fw + (x - footprint.rect.x0));
      if (ci >= footprint.coverage.size()) continue;
      const float w = s * footprint.coverage[ci];
      if (!(w > 0.0f)) continue;
      const float* cell = cells.data() + static_cast<std::size_t>(row * n + col) * C;
      float* p = region.pixels.data() + region.at(x, y);
      if (premultiplied) {
        const float A = cell[a];
        std::array<float, 16> c{};
        // Back to plain colour; below the threshold the cell is used as it stands, to avoid
        // dividing by almost nothing.
        for (std::size_t k = 0; k < used; ++k) c[k] = A > 1e-6f ? cell[k] / A : cell[k];
        const float B = p[a];
        // Alpha is interpolated first, then the premultiplied colours, which are divided by the
        // new alpha. With B 1, p 0.2, A 0.5, c 0.8 and w 0.5, N is 0.75 and the colour (0.2 + 0.5
        // * (0.4 - 0.2)) / 0.75 = 0.4.
        const float N = B + w * (A - B);
        for (std::size_t k = 0; k < used; ++k) {
          if (k == a) continue;
          p[k] = N > 1e-6f ? (B * p[k] + w * (A * c[k] - B * p[k])) / N : p[k] + w * (c[k] - p[k]);
        }
        p[a] = N;
      } else {
        for (std::size_t k = 0; k < C; ++k) p[k] += w * (cell[k] - p[k]);
      }
    }
  }

  // This runs after the deposit, so the patch takes up the painted pixels. It ignores coverage,
  // and cells outside the region keep their content. Strength is the share that the old cell
  // retains: 1 carries the first patch on unchanged, 0.25 takes three quarters from the canvas.
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t y = cy - r + i;
    if (y < rr.y0 || y >= rr.y1) continue;
    for (std::int64_t j = 0; j < n; ++j) {
      const std::int64_t x = cx - r + j;
      if (x < rr.x0 || x >= rr.x1) continue;
      float* cell = cells.data() + static_cast<std::size_t>(i * n + j) * C;
      const float* p =
          region.pixels.data() + region.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      for (std::size_t k = 0; k < C; ++k) {
        const float R = !premultiplied || k == a ? p[k] : p[a] * p[k];
        cell[k] = (1.0f - s) * R + s * cell[k];
      }
    }
  }
}

// Gives one weight per pixel of rect, row by row, from the selection's first channel. No selection
// means full weight everywhere.
void selection_weights(const raster::Surface* selection, const geom::Rect& rect, std::vector<float>& out) {
  const auto n = static_cast<std::size_t>(rect.area());
  if (!selection) {
    out.assign(n, 1.0f);
    return;
  }
  selection->read_region_into(rect, out);
  const std::size_t stride = selection->format().channels();
  if (stride > 1) {
    // Packing in place works because it runs forwards: the source index is never below the target,
    // so no sample is overwritten before it is read.
    for (std::size_t i = 0; i < n; ++i) out[i] = out[i * stride];
    out.resize(n);
  }
}

// Composites source into the surface with a weight of coverage times selection times opacity.
// Coverage is row by row over rect, and if it is shorter, the remaining pixels stay unchanged.
// Source must cover rect and share the surface's sample layout, since both are indexed with the
// same channel positions. The rectangle is returned even if no pixel changed.
geom::Rect apply_coverage(raster::Surface& surface, const geom::Rect& rect, std::span<const float> coverage,
                          const raster::Surface* selection, bool lock_alpha, color::blend::BlendMode mode,
                          const Region& source, float opacity) {
  if (rect.is_empty()) return {};
  const color::PixelFormat format = surface.format();
  std::vector<float> d = surface.read_region(rect);
  std::vector<float> weight;
  selection_weights(selection, rect, weight);
  const std::size_t C = format.channels();
  // Alpha follows the colour channels, so their count is its index; it is a valid index only when
  // the format has alpha.
  const std::size_t a = color::channels(format.mode);
  const bool has_alpha = format.alpha;
  const bool L = lock_alpha && has_alpha;
  const std::size_t w = rect.width();
  const std::size_t n = std::min<std::size_t>(coverage.size(), rect.area());
  // Only the upper end is capped here. Zero, negative and NaN strengths are dropped by the `!(h >
  // 0.0f)` tests in the loops.
  const auto strength = [&](std::size_t i) { return std::min(weight[i] * opacity * coverage[i], 1.0f); };

  if (mode == color::blend::BlendMode::Normal) {
    for_rows(rect, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0 * w; i < std::min(n, r1 * w); ++i) {
        const float h = strength(i);
        if (!(h > 0.0f)) continue;
        float* dp = d.data() + i * C;
        if (L && !(dp[a] > 0.0f)) continue;
        const auto x = static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(i % w));
        const auto y = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(i / w));
        const float* sp = source.pixels.data() + source.at(x, y);
        if (has_alpha) {
          // Source-over on plain colour: with h 0.5, source alpha 1 and target alpha 0.5, H is 0.5
          // and N 0.75. A source of 1 over a target of 0 then gives 0.5 / 0.75, about 0.67.
          const float H = h * sp[a];
          const float N = H + dp[a] * (1.0f - H);
          if (N > 0.0f) {
            for (std::size_t k = 0; k < a; ++k) dp[k] = (H * sp[k] + (1.0f - H) * dp[a] * dp[k]) / N;
          }
          if (!L) dp[a] = N;
        } else {
          for (std::size_t k = 0; k < C; ++k) dp[k] += h * (sp[k] - dp[k]);
        }
      }
    });
  } else {
    // Blend modes work in sRGB: both sides go through RGBA once for the rectangle, and only the
    // pixels that changed come back to the target's samples, so the others keep their values.
    const std::size_t count = rect.area();
    // Cropping to rect makes source pixel i line up with target pixel i in the loops below.
    const Region src = source.crop(rect);
    std::vector<raster::Rgba> back(count), top(count);
    raster::to_rgba_row(format, d, back);
    raster::to_rgba_row(format, src.pixels, top);
    std::vector<raster::Rgba> result(count);
    // Whole bytes, because rows are flagged from several threads and the packed bits of
    // std::vector<bool> would share storage between neighbours.
    std::vector<std::uint8_t> changed(count, 0);
    for_rows(rect, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0 * w; i < std::min(n, r1 * w); ++i) {
        const float h = strength(i);
        if (!(h > 0.0f)) continue;
        const raster::Rgba& cb = back[i];
        if (L && !(d[i * C + a] > 0.0f)) continue;
        const raster::Rgba& cs = top[i];
        const float H = h * cs[3];
        if (!(H > 0.0f)) continue;
        const color::blend::Rgb B =
            color::blend::blend_rgb_within(mode, {cb[0], cb[1], cb[2]}, {cs[0], cs[1], cs[2]}, 1.0f);
        const float ab = cb[3];
        const float ao = H + ab * (1.0f - H);
        raster::Rgba out{0.0f, 0.0f, 0.0f, 0.0f};
        if (ao > 0.0f) {
          for (std::size_t k = 0; k < 3; ++k) {
            // The terms are backdrop alone, source alone and the blend where both overlap. An
            // opaque backdrop with H 0.5 gives half backdrop and half B; a fully transparent one
            // gives the source colour unblended.
            out[k] = (cb[k] * ab * (1.0f - H) + cs[k] * (1.0f - ab) * H + B[k] * ab * H) / ao;
          }
          out[3] = ao;
        }
        if (L) out[3] = ab;
        result[i] = out;
        changed[i] = 1;
      }
    });
    std::vector<float> samples(count * C);
    raster::from_rgba_row(format, result, samples);
    for (std::size_t i = 0; i < count; ++i) {
      if (changed[i]) std::copy_n(samples.data() + i * C, C, d.data() + i * C);
    }
  }
  surface.write_region(rect, d);
  return rect;
}

// Moves from base towards result by opacity times selection weight and writes the outcome. It
// starts from base rather than from the surface's current samples, so anything written to the
// surface since base was read is replaced. Only the part of rect inside base is handled, and
// result must cover that part.
void mix_back(raster::Surface& surface, const Region& base, const Region& result, const geom::Rect& rect,
              const raster::Surface* selection, bool lock_alpha, float opacity) {
  const float O = unit_or_zero(opacity);
  Region out = base.crop(rect);
  if (out.rect.is_empty()) return;
  std::vector<float> weight;
  selection_weights(selection, out.rect, weight);
  const color::PixelFormat format = surface.format();
  const std::size_t C = out.channels;
  const std::size_t a = color::channels(format.mode);
  const std::size_t used = std::min(C, result.channels);
  const std::size_t w = out.rect.width();
  for_rows(out.rect, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t row = r0; row < r1; ++row) {
      const auto y = static_cast<std::int32_t>(out.rect.y0 + static_cast<std::int64_t>(row));
      for (std::size_t col = 0; col < w; ++col) {
        const float h = O * weight[row * w + col];
        if (!(h > 0.0f)) continue;
        const auto x = static_cast<std::int32_t>(out.rect.x0 + static_cast<std::int64_t>(col));
        const float* p = result.pixels.data() + result.at(x, y);
        float* q = out.pixels.data() + (row * w + col) * C;
        if (!format.alpha) {
          for (std::size_t k = 0; k < used; ++k) q[k] += h * (p[k] - q[k]);
        } else if (lock_alpha) {
          for (std::size_t k = 0; k < used; ++k)
            if (k != a) q[k] += h * (p[k] - q[k]);
        } else {
          // A result without an alpha channel counts as opaque.
          const float A = q[a], B = a < result.channels ? p[a] : 1.0f;
          const float N = A + h * (B - A);
          for (std::size_t k = 0; k < used; ++k) {
            if (k == a) continue;
            // Premultiplied mixing keeps a transparent pixel's colour from tinting the result:
            // with A 0, B 1, h 0.5 and p 0.8, N is 0.5 and the colour 0.4 / 0.5 = 0.8, so only
            // alpha is halved.
            q[k] = N > 1e-6f ? (A * q[k] + h * (B * p[k] - A * q[k])) / N : q[k] + h * (p[k] - q[k]);
          }
          q[a] = N;
        }
      }
    }
  });
  surface.write_region(out.rect, out.pixels);
}

// Empty dab rectangles are passed over; with no dabs, or only empty ones, the result is the
// default rectangle.
geom::Rect dab_union(std::span<const Dab> dabs, const BrushContext& context) {
  geom::Rect u;
  for (const Dab& dab : dabs) {
    const geom::Rect r = context.dab_rect(dab, false);
    if (!r.is_empty()) u = u.union_with(r);
  }
  return u;
}

// Runs the whole stroke through a renderer in one go. The order matters: points go in, pending
// dabs are rasterized, the stroke is finished, and only then is the dense coverage asked for. Its
// error, if any, is passed on.
std::expected<DenseCoverage, StrokeError> stroke_coverage(const Stroke& stroke) {
  StrokeRenderer renderer(stroke.brush, std::nullopt, 1.0f);
  renderer.push(stroke.points);
  renderer.raster_pending();
  renderer.finish();
  return renderer.dense_coverage();
}

// Compares an estimate of the stroke with the budget, without making any dabs. `regions` is how
// many sample copies of the stroke's bounds to count. For 1000 by 1000 pixels, four channels and
// two regions that is 32,000,000 bytes, plus 4,000,000 for coverage and the dab list. Sums
// saturate, so a huge stroke stays at the maximum instead of wrapping round to a small number.
std::expected<void, StrokeError> check_region_stroke(const Stroke& stroke, const color::PixelFormat& format,
                                                     std::size_t regions, const StrokeBudget& budget) {
  const StrokeEstimate estimate = estimate_stroke(stroke.brush, stroke.points, 1.0f);
  using base::sat_add, base::sat_mul;
  const std::uint64_t region_bytes = sat_mul<std::uint64_t>(
      estimate.bounds.area(), sat_mul<std::uint64_t>(format.channels(), sizeof(float)));
  // Besides the regions: the dab list, and one dab's coverage (no larger than the union).
  std::uint64_t memory = sat_mul<std::uint64_t>(estimate.dabs, sizeof(Dab));
  memory = sat_add(memory, sat_mul<std::uint64_t>(region_bytes, regions));
  memory = sat_add(memory, sat_mul<std::uint64_t>(estimate.bounds.area(), sizeof(float)));
  if (memory > budget.memory_bytes) return std::unexpected(raster::AllocationError::OutOfMemory{memory});
  // Work is the summed area of the dabs, so overlapping dabs count each time and a small but dense
  // stroke can fail here after passing the memory test. The error carries that area as bytes of
  // float.
  if (estimate.dab_area > budget.work) {
    return std::unexpected(
        raster::AllocationError::OutOfMemory{sat_mul<std::uint64_t>(estimate.dab_area, sizeof(float))});
  }
  return {};
}

}  // namespace ostrel::paint
