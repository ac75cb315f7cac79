/*
 * Halves, enlarges and hole-fills whole rasters by running the row kernels over them in parallel.
 * Both resamplers work in two passes: rows are first filtered across into a buffer, then that
 * buffer is combined down into the target, so the first pass has to be complete before the second
 * begins. The fill recurses on a raster half the size and blends the result back up, changing its
 * samples in place.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/base/parallel.hpp"
#include "resample_rows.hpp"

namespace ostrel::algo::panorama {

Raster reduce(std::size_t w, std::size_t h, std::size_t c, std::span<const float> s) {
  // Sizes round up, so 5 pixels across become 5 − 2 = 3.
  Raster out{w - w / 2, h - h / 2, {}};
  if (w == 0 || h == 0) return {0, 0, {}};
  std::vector<float> across(out.width * h * c);
  base::parallel_for(h, [&](std::size_t y) {
    reduce_across(s.data() + y * w * c, w, c, across.data() + y * out.width * c);
  });
  out.samples.resize(out.width * out.height * c);
  const std::size_t row = out.width * c;
  base::parallel_for(out.height, [&](std::size_t j) {
    const auto y = static_cast<std::ptrdiff_t>(2 * j);
    const float* r = across.data();
    reduce_down(r + edge_index(y - 2, h) * row, r + edge_index(y - 1, h) * row, r + edge_index(y, h) * row,
                r + edge_index(y + 1, h) * row, r + edge_index(y + 2, h) * row, row,
                out.samples.data() + j * row);
  });
  return out;
}

std::vector<float> expand(std::size_t w, std::size_t h, std::size_t c, std::span<const float> s, std::size_t tw,
                          std::size_t th) {
  std::vector<float> out(tw * th * c);
  // An empty source leaves here with zeros, because `expand_taps` subtracts one from the source
  // size.
  if (w == 0 || h == 0 || tw == 0 || th == 0) return out;
  const std::vector<Tap> cols = expand_taps(w, tw), rows = expand_taps(h, th);
  // Each source row is enlarged across once, then pairs of them blended down.
  std::vector<float> across(h * tw * c);
  base::parallel_for(h, [&](std::size_t y) { expand_across(s.data() + y * w * c, cols.data(), tw, c, across.data() + y * tw * c); });
  base::parallel_for(th, [&](std::size_t j) {
    const Tap& ty = rows[j];
    expand_down(across.data() + ty.i0 * tw * c, across.data() + ty.i1 * tw * c, ty.f, tw * c, out.data() + j * tw * c);
  });
  return out;
}

void push_pull(std::size_t w, std::size_t h, std::size_t c, std::span<float> s, std::span<const float> known) {
  if (w <= 1 && h <= 1) return;
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  std::vector<float> mask(cw * ch), coarse(cw * ch * c);
  base::parallel_for(ch, [&](std::size_t j) {
    const std::size_t y = 2 * j;
    const bool pair = y + 1 < h;
    push_row(s.data() + y * w * c, known.data() + y * w, pair ? s.data() + (y + 1) * w * c : nullptr,
             pair ? known.data() + (y + 1) * w : nullptr, w, c, coarse.data() + j * cw * c,
             mask.data() + j * cw);
  });
  const bool holes = std::find(mask.begin(), mask.end(), 0.0f) != mask.end();
  const bool filled = std::find(mask.begin(), mask.end(), 1.0f) != mask.end();
  // Without holes the coarse level is already complete, and with no known block there is nothing
  // to spread and it stays zero. The sizes shrink as 5, 3, 2, 1, which ends the recursion.
  if (holes && filled) push_pull(cw, ch, c, coarse, mask);
  base::parallel_for(h, [&](std::size_t y) {
    pull_row(s.data() + y * w * c, known.data() + y * w, coarse.data() + (y / 2) * cw * c, w, c);
  });
}

}  // namespace ostrel::algo::panorama
