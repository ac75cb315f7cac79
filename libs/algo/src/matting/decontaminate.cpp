/*
 * Cleans the colour of partly covered pixels along a selection's edge, and makes copies of a
 * surface whose alpha is multiplied by the selection's coverage. Both cut the region into tiles,
 * compute them in parallel into one slot per tile and write the filled slots to the result
 * afterwards. Colour cleaning pulls an edge pixel toward the average colour of well covered pixels
 * around it and leaves alpha alone. A masked copy that keeps some alpha beyond the region takes
 * another path through the tile driver, because the source's content outside the region changes
 * too.
 */
#include "ostrel/algo/matting/decontaminate.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::matting {
namespace {

using geom::Rect;

constexpr std::int32_t TILE = 256;

bool is_edge(float c) { return c > 0.02f && c < 0.98f; }

// 256 × 256 tiles aligned to the region rectangle's top-left corner.
std::vector<Rect> region_tiles(const Rect& r) {
  // The 64-bit counters keep the step past the last tile from overflowing near the int32 limit. A
  // region 600 wide gives tiles of 256, 256 and 88.
  std::vector<Rect> out;
  for (std::int64_t y = r.y0; y < r.y1; y += TILE) {
    for (std::int64_t x = r.x0; x < r.x1; x += TILE) {
      out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     static_cast<std::int32_t>(std::min<std::int64_t>(x + TILE, r.x1)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(y + TILE, r.y1))});
    }
  }
  return out;
}

std::vector<float> coverage(const selection::Region& region, const Rect& rect, float outside) {
  std::vector<float> c(static_cast<std::size_t>(rect.area()));
  std::size_t i = 0;
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int32_t x = rect.x0; x < rect.x1; ++x) c[i++] = region.rect.contains(x, y) ? region.at(x, y) : outside;
  }
  return c;
}

// NaN is tested first because clamp would pass it through.
float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// The masked copy when pixels beyond the region keep `outside` of their alpha: every tile of the
// source's content and of the region is rewritten, on the pool through the tile driver.
raster::Surface masked_copy_over(const raster::Surface& source, const selection::Region& region, float outside) {
  namespace td = raster::tile_driver;
  const color::PixelFormat in = source.format();
  const std::size_t ncol = color::channels(in.mode), nsrc = in.channels();
  const color::PixelFormat format{in.mode, in.sample, true};
  // The result's default pixel is the source's default colour with its alpha, or 1 where the
  // source has none, scaled by outside. A default alpha of 1 and outside 0.25 give 0.25.
  std::vector<float> fallback = source.default_pixel();
  fallback.resize(ncol);
  fallback.push_back((in.alpha ? source.default_pixel().at(ncol) : 1.0f) * outside);
  raster::Surface result = raster::Surface::with_default(format, fallback);
  const Rect area = source.content_bounds().union_with(region.rect);
  auto positions = td::positions(area);
  if (!positions) throw std::bad_alloc();
  const td::Source blank(result);
  auto done = td::run(result, *positions, [&](const td::Position& at) {
    thread_local std::vector<float> src;
    source.read_region_into(at.rect, src);
    const std::vector<float> c = coverage(region, at.rect, outside);
    return td::edit_samples(blank, at, [&](std::span<float> out) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        // Colour crosses over unscaled; the coverage goes into alpha alone.
        std::copy_n(src.data() + i * nsrc, ncol, out.data() + i * (ncol + 1));
        out[i * (ncol + 1) + ncol] = c[i] * (in.alpha ? src[i * nsrc + ncol] : 1.0f);
      }
      return true;
    });
  }, {.prune = true});
  if (!done) throw std::bad_alloc();
  return result;
}

}  // namespace

raster::Surface decontaminate(const raster::Surface& source, const selection::Region& region, float radius,
                              float amount, float outside) {
  outside = unit(outside);
  const color::PixelFormat format = source.format();
  const std::size_t ncol = color::channels(format.mode), nsrc = format.channels();
  const float rr = std::isnan(radius) ? 3.0f : std::max(radius, 3.0f);
  // The cap comes before the cast, so an infinite radius becomes 2^20 and the margin of 4 * R
  // still fits an int32.
  const auto R = static_cast<std::uint64_t>(std::min(std::ceil(rr), 1048576.0f));
  const auto margin = static_cast<std::int32_t>(4 * R);
  const float alpha_amount = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 100.0f) / 100.0f;
  const std::vector<Rect> tiles = region_tiles(region.rect);
  std::vector<std::optional<std::vector<float>>> made(tiles.size());
  base::parallel_for(tiles.size(), [&](std::size_t t) {
    const Rect& T = tiles[t];
    const std::vector<float> ct = coverage(region, T, outside);
    // A tile without a partly covered pixel leaves its slot empty and so keeps the source pixels.
    if (std::ranges::none_of(ct, is_edge)) return;
    // The wide mean reads 4 * R pixels each way, so the halo is that large. With less, the tile
    // border would cut the window and could show as a seam.
    const Rect P = T.inflate(margin);
    const std::uint64_t pw = P.width(), ph = P.height();
    const std::size_t n = static_cast<std::size_t>(pw * ph);
    const std::vector<float> src = source.read_region(P);
    const std::vector<float> c = coverage(region, P, outside);
    std::vector<float> wf(n), weighted(n);
    // Weight of each pixel as a foreground sample: below 0.98 coverage it counts for nothing,
    // otherwise by its own alpha, so fully transparent colours do not tint the mean.
    for (std::size_t i = 0; i < n; ++i) wf[i] = c[i] < 0.98f ? 0.0f : format.alpha ? src[i * nsrc + ncol] : 1.0f;
    const std::vector<float> wn_mean = box_mean(wf, pw, ph, R), wf_mean = box_mean(wf, pw, ph, 4 * R);
    std::vector<std::vector<float>> near(ncol), far(ncol);
    for (std::size_t k = 0; k < ncol; ++k) {
      // Dividing the mean of weight * colour by the mean of weight gives a weighted average, as
      // the window's pixel count cancels out. Weights 1 and 0.5 on values 0.8 and 0.2 give 0.9 /
      // 1.5 = 0.6.
      for (std::size_t i = 0; i < n; ++i) weighted[i] = wf[i] * src[i * nsrc + k];
      near[k] = box_mean(weighted, pw, ph, R);
      far[k] = box_mean(weighted, pw, ph, 4 * R);
    }
    std::vector<float> out(static_cast<std::size_t>(T.area()) * nsrc);
    std::size_t o = 0;
    for (std::int32_t y = T.y0; y < T.y1; ++y) {
      for (std::int32_t x = T.x0; x < T.x1; ++x) {
        const std::size_t j = static_cast<std::size_t>(y - P.y0) * pw + static_cast<std::size_t>(x - P.x0);
        const float cv = c[j];
        // Full strength up to coverage 0.75, then fading to none at 1: coverage 0.9 with amount 50
        // gives 0.4 * 0.5 = 0.2.
        const float s = std::clamp(4.0f * (1.0f - cv), 0.0f, 1.0f) * alpha_amount;
        const float* px = src.data() + j * nsrc;
        if (!is_edge(cv) || s == 0.0f) {
          std::copy_n(px, nsrc, out.data() + o);
        } else {
          for (std::size_t k = 0; k < ncol; ++k) {
            const float v = px[k];
            // The near mean is used where it holds enough foreground, then the wide one. With
            // neither, fg equals v and the colour stays as it was.
            const float fg = wn_mean[j] > 0.0001f ? near[k][j] / wn_mean[j]
                             : wf_mean[j] > 0.0001f ? far[k][j] / wf_mean[j]
                                                    : v;
            out[o + k] = v + s * (fg - v);
          }
          if (format.alpha) out[o + ncol] = px[ncol];
        }
        o += nsrc;
      }
    }
    made[t] = std::move(out);
  });
  // The tasks above touch nothing but their own slots; the surface itself is written here, one
  // tile after another.
  raster::Surface result = source;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (made[t]) result.write_region(tiles[t], *made[t]);
  }
  return result;
}

raster::Surface masked_copy(const raster::Surface& source, const selection::Region& region, float outside) {
  outside = unit(outside);
  if (outside > 0.0f) return masked_copy_over(source, region, outside);
  const color::PixelFormat in = source.format();
  const std::size_t ncol = color::channels(in.mode), nsrc = in.channels();
  const color::PixelFormat format{in.mode, in.sample, true};
  const std::size_t nout = ncol + 1;
  const std::vector<Rect> tiles = region_tiles(region.rect);
  std::vector<std::optional<std::vector<float>>> made(tiles.size());
  base::parallel_for(tiles.size(), [&](std::size_t t) {
    const Rect& T = tiles[t];
    const std::vector<float> src = source.read_region(T);
    const std::vector<float> c = coverage(region, T, 0.0f);
    std::vector<float> out(c.size() * nout);
    bool visible = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
      std::copy_n(src.data() + i * nsrc, ncol, out.data() + i * nout);
      const float a = c[i] * (in.alpha ? src[i * nsrc + ncol] : 1.0f);
      out[i * nout + ncol] = a;
      visible = visible || a > 0.0f;
    }
    // A tile with no alpha above zero is not written, so its hidden colours do not enter the
    // result.
    if (visible) made[t] = std::move(out);
  });
  raster::Surface result(format);
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (made[t]) result.write_region(tiles[t], *made[t]);
  }
  result.prune();
  return result;
}

}  // namespace ostrel::algo::matting
