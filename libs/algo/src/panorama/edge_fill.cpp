/*
 * Fills what a composite leaves transparent inside a canvas, working at two scales.
 * content_aware_fill averages blocks of k × k pixels into cells, hands the poorly covered cells to
 * content_aware::fill, then enlarges the result bilinearly and blends it under the full-size
 * pixels by their alpha. edge_fill_factor supplies k both there and in edge_fill_bytes, so the
 * memory estimate follows the grid the work uses.
 */
#include "ostrel/algo/panorama/edge_fill.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/algo/content_aware.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

// A target rather than a hard limit: cell counts round up, so a 1 × 6,000,000 canvas gets k = 2
// and still 3,000,000 cells.
constexpr double WORKING_PIXELS = 1'500'000;
// Full-size rows are read, filled and written a tile row at a time: no canvas-sized buffer.
constexpr std::size_t BAND = geom::TILE_SIZE;

}  // namespace

std::size_t edge_fill_factor(std::size_t width, std::size_t height) noexcept {
  // For 6000 × 4000 pixels the ratio is 16, so k = 4 and the grid is 1500 × 1000. An area of zero
  // gives 0, which the next line raises to 1 because callers divide by k.
  const double k = std::ceil(std::sqrt(static_cast<double>(width) * static_cast<double>(height) / WORKING_PIXELS));
  return std::max<std::size_t>(static_cast<std::size_t>(k), 1);
}

std::uint64_t edge_fill_bytes(const geom::Rect& canvas, std::size_t colours) noexcept {
  if (canvas.is_empty()) return 0;
  const std::uint64_t w = canvas.width(), h = canvas.height();
  const std::uint64_t k = edge_fill_factor(w, h);
  const std::uint64_t reduced = ((w + k - 1) / k) * ((h + k - 1) / k);
  // Counts an alpha channel even for formats without one, so the bands are never underestimated on
  // that account.
  const std::uint64_t ch = colours + 1;
  // Sums and reduced colours, both masks, the fill's own work, and two bands of full-size rows.
  return reduced * (colours + 2) * 4 * 2 + reduced * 2 +
         content_aware::working_bytes(reduced, reduced, colours, true) + 2 * w * BAND * ch * 4;
}

// Colours are taken as not premultiplied by alpha. Only pixels within the canvas are written to
// the result, which keeps the composite's format.
raster::Surface content_aware_fill(const raster::Surface& composite, const geom::Rect& canvas) {
  const color::PixelFormat format = composite.format();
  raster::Surface out(format);
  if (canvas.is_empty()) return out;
  const std::size_t colours = color::channels(format.mode), ch = format.channels();
  const bool has_alpha = format.alpha;
  const std::size_t w = canvas.width(), h = canvas.height();
  const std::size_t k = edge_fill_factor(w, h);
  const std::size_t wr = (w + k - 1) / k, hr = (h + k - 1) / k;

  // Alpha-weighted cell means; a cell is a hole unless almost all of it is covered.
  std::vector<float> reduced(wr * hr * colours, 0.0f);
  std::vector<std::uint8_t> hole(wr * hr, 0), sampling(wr * hr, 0);
  base::parallel_for(hr, [&](std::size_t row) {
    const std::int32_t y0 = canvas.y0 + static_cast<std::int32_t>(row * k);
    // The last row of cells may be shorter than k; the sum is taken in 64 bits so that it cannot
    // overflow before it is clipped.
    const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, std::int64_t{y0} + static_cast<std::int64_t>(k)));
    std::vector<float> samples;
    std::vector<float> sums(wr * colours, 0.0f), alpha(wr, 0.0f), count(wr, 0.0f);
    for (std::int32_t y = y0; y < y1; ++y) {
      composite.read_region_into({canvas.x0, y, canvas.x1, y + 1}, samples);
      for (std::size_t x = 0; x < w; ++x) {
        const float* p = samples.data() + x * ch;
        const float a = has_alpha ? p[colours] : 1.0f;
        const std::size_t cell = x / k;
        for (std::size_t c = 0; c < colours; ++c) sums[cell * colours + c] += a * p[c];
        alpha[cell] += a;
        count[cell] += 1;
      }
    }
    for (std::size_t cx = 0; cx < wr; ++cx) {
      const std::size_t cell = row * wr + cx;
      for (std::size_t c = 0; c < colours; ++c)
        reduced[cell * colours + c] = alpha[cx] > 0 ? sums[cx * colours + c] / alpha[cx] : 0.0f;
      // Dividing by the pixels actually counted keeps clipped edge cells from looking uncovered.
      // With k = 4, one clear pixel among 16 opaque ones gives 0.9375, already a hole.
      hole[cell] = alpha[cx] / std::max(count[cx], 1.0f) < 0.99f ? 1 : 0;
      sampling[cell] = hole[cell] ? 0 : 1;
    }
  });

  std::vector<float> filled;
  if (std::any_of(hole.begin(), hole.end(), [](std::uint8_t v) { return v != 0; })) {
    content_aware::FillOptions options;
    options.seed = 1;
    options.color_level = content_aware::DEFAULT_COLOR;
    filled = content_aware::fill(wr, hr, colours, reduced, hole, sampling, options);
  }
  const std::vector<float>& F = filled.size() == reduced.size() ? filled : reduced;
  reduced = {};

  const double scale = static_cast<double>(k);
  std::vector<float> band;
  for (std::size_t top = 0; top < h; top += BAND) {
    const std::size_t rows = std::min(BAND, h - top);
    const geom::Rect area{canvas.x0, canvas.y0 + static_cast<std::int32_t>(top), canvas.x1,
                          canvas.y0 + static_cast<std::int32_t>(top + rows)};
    composite.read_region_into(area, band);
    base::parallel_for(rows, [&](std::size_t r) {
      // Maps pixel centres to cell centres: with k = 4, row 6 gives 1.125, an eighth of the way
      // from cell 1 to cell 2. Clamping keeps the cast from seeing a negative value and repeats
      // the border cells outwards.
      const double fy = std::clamp((static_cast<double>(top + r) + 0.5) / scale - 0.5, 0.0, static_cast<double>(hr - 1));
      const auto y0 = static_cast<std::size_t>(fy);
      const std::size_t y1 = std::min(y0 + 1, hr - 1);
      const auto ty = static_cast<float>(fy - static_cast<double>(y0));
      float* row = band.data() + r * w * ch;
      for (std::size_t c = 0; c < w; ++c) {
        const double fx = std::clamp((static_cast<double>(c) + 0.5) / scale - 0.5, 0.0, static_cast<double>(wr - 1));
        const auto x0 = static_cast<std::size_t>(fx);
        const std::size_t x1 = std::min(x0 + 1, wr - 1);
        const auto tx = static_cast<float>(fx - static_cast<double>(x0));
        float* p = row + c * ch;
        const float a = has_alpha ? p[colours] : 1.0f;
        for (std::size_t i = 0; i < colours; ++i) {
          const float f00 = F[(y0 * wr + x0) * colours + i], f10 = F[(y0 * wr + x1) * colours + i];
          const float f01 = F[(y1 * wr + x0) * colours + i], f11 = F[(y1 * wr + x1) * colours + i];
          const float fill = (1 - ty) * ((1 - tx) * f00 + tx * f10) + ty * ((1 - tx) * f01 + tx * f11);
          // Opaque pixels pass through unchanged. At alpha 0.25, a value of 0.8 over a fill of 0.4
          // becomes 0.2 + 0.3 = 0.5.
          p[i] = a == 1.0f ? p[i] : a * p[i] + (1 - a) * fill;
        }
        if (has_alpha) p[colours] = 1.0f;
      }
    });
    out.write_region(area, band);
  }
  out.prune();
  return out;
}

}  // namespace ostrel::algo::panorama
