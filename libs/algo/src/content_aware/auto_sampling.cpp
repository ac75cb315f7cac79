// Content-Aware Fill's automatic sampling area. Cells are described by their smoothed colour and
// local contrast; up to six typical appearances are learnt from a ring of cells around the hole;
// a graph cut keeps the cells that look like one of them, holding neighbours of similar colour
// together, with the cells next to the hole always kept.

#include <algorithm>
#include <array>
#include <cmath>

#include "inpaint/inpaint_impl.hpp"
#include "ostrel/algo/content_aware.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/panic.hpp"
#include "segment/grid_cut_impl.hpp"

namespace ostrel::algo::content_aware {

namespace {

// Bounds the longer side of the grid, and with it the cost of the clustering and the cut.
constexpr std::size_t MAX_CELLS = 384;
constexpr std::size_t CENTRES = 6;
// A fixed number of rounds, with no test for convergence.
constexpr int ROUNDS = 8;

// The fallback answer: everything outside the hole may be sampled.
std::vector<std::uint8_t> complement(std::span<const std::uint8_t> hole) {
  std::vector<std::uint8_t> out(hole.size());
  base::parallel_for_ranges(hole.size(), 65536, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) out[i] = hole[i] == 0;
  });
  return out;
}

float sq_distance(const float* a, const float* b, std::size_t n) {
  float d = 0.0f;
  for (std::size_t k = 0; k < n; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

}  // namespace

// Returns one byte per pixel, 1 where the fill may sample; hole pixels are 0. Whenever no useful
// area can be worked out, the result is the plain complement of the hole. Cancellation is reported
// as an error, never as a partial mask.
std::expected<std::vector<std::uint8_t>, Cancelled> auto_sampling_with(std::size_t width, std::size_t height,
                                                                       std::size_t channels,
                                                                       std::span<const float> pixels,
                                                                       std::span<const std::uint8_t> hole,
                                                                       base::FunctionRef<bool()> cancel) {
  if (pixels.size() != width * height * channels)
    base::panic_assert_eq(pixels.size(), width * height * channels,
                          "sampling-area pixels do not match the size");
  if (hole.size() != width * height)
    base::panic_assert_eq(hole.size(), width * height, "sampling-area hole mask does not match the size");
  if (width == 0 || height == 0 || channels == 0 ||
      std::none_of(hole.begin(), hole.end(), [](std::uint8_t b) { return b != 0; }))
    return complement(hole);

  // Rounded up so the grid fits the limit: a longer side of 1000 gives s = 3 and 334 cells. The
  // last row and column may hold partial cells.
  const std::size_t s = std::max<std::size_t>(1, (std::max(width, height) + MAX_CELLS - 1) / MAX_CELLS);
  const std::size_t gw = (width + s - 1) / s, gh = (height + s - 1) / s, cells = gw * gh;
  const std::size_t cc = std::min<std::size_t>(channels, 3);
  // Cell sums, counts and hole flags, one task per row of cells.
  std::vector<float> mean(cells * cc, 0.0f);
  std::vector<std::uint8_t> holed(cells, 0);
  // Each task writes only its own row of mean and holed, so the tasks need no locking.
  base::parallel_for(gh, [&](std::size_t j) {
    if (cancel()) return;
    std::vector<double> sum(gw * cc, 0.0);
    std::vector<std::size_t> count(gw, 0);
    for (std::size_t y = j * s; y < std::min((j + 1) * s, height); ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = x / s;
        const float* px = pixels.data() + (y * width + x) * channels;
        for (std::size_t k = 0; k < cc; ++k) sum[i * cc + k] += px[k];
        ++count[i];
        // One hole pixel is enough to mark the whole cell.
        if (hole[y * width + x]) holed[j * gw + i] = 1;
      }
    }
    for (std::size_t i = 0; i < gw; ++i)
      for (std::size_t k = 0; k < cc; ++k)
        mean[(j * gw + i) * cc + k] =
            static_cast<float>(sum[i * cc + k] / static_cast<double>(std::max<std::size_t>(count[i], 1)));
  });
  // Cancelled tasks just return and leave their rows unfilled, so this test must come before mean
  // is used.
  if (cancel()) return std::unexpected(Cancelled{});

  // Features: the smoothed channel means and twice the local contrast.
  const std::size_t nf = cc + 1;
  std::vector<float> feature(cells * nf);
  std::vector<float> plane(cells);
  for (std::size_t k = 0; k < cc; ++k) {
    for (std::size_t c = 0; c < cells; ++c) plane[c] = mean[c * cc + k];
    const std::vector<float> smooth = box_mean(gw, gh, plane);
    for (std::size_t c = 0; c < cells; ++c) feature[c * nf + k] = smooth[c];
  }
  std::vector<float> square(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < cc; ++k) sum += mean[c * cc + k];
    plane[c] = sum / static_cast<float>(cc);
    square[c] = plane[c] * plane[c];
  }
  // Variance is the mean of squares minus the square of the mean. Rounding can take it slightly
  // below zero, hence the max before the square root.
  const std::vector<float> a = box_mean(gw, gh, plane), b = box_mean(gw, gh, square);
  for (std::size_t c = 0; c < cells; ++c)
    feature[c * nf + cc] = 2.0f * std::sqrt(std::max(b[c] - a[c] * a[c], 0.0f));

  const std::vector<float> d = selection::distance::edt(holed, gw, gh);
  std::vector<std::size_t> ring;
  // The ring reaches about six pixels plus one cell: 7 cells at s = 1, 3 cells at s = 3.
  const float reach = 1.0f + 6.0f / static_cast<float>(s);
  for (std::size_t c = 0; c < cells; ++c) {
    if (!holed[c] && d[c] <= reach) ring.push_back(c);
  }
  // This happens when, for instance, the hole touches every cell, leaving nothing to learn from.
  if (ring.empty()) return complement(hole);
  if (cancel()) return std::unexpected(Cancelled{});

  // k-means of the ring's features.
  const std::size_t n = ring.size(), kc = std::min(n, CENTRES);
  std::vector<float> centre(kc * nf);
  // Starting centres are spread evenly through the ring in scan order, so runs are repeatable: 20
  // cells and 6 centres start from entries 0, 3, 6, 10, 13 and 16.
  for (std::size_t j = 0; j < kc; ++j)
    std::copy_n(feature.data() + ring[j * n / kc] * nf, nf, centre.data() + j * nf);
  const auto nearest = [&](const float* f) {
    std::size_t best = 0;
    float bd = sq_distance(f, centre.data(), nf);
    for (std::size_t j = 1; j < kc; ++j) {
      const float dj = sq_distance(f, centre.data() + j * nf, nf);
      if (dj < bd) {
        bd = dj;
        best = j;
      }
    }
    return std::pair{best, bd};
  };
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<float> sum(kc * nf, 0.0f);
    std::vector<std::size_t> members(kc, 0);
    for (const std::size_t c : ring) {
      const std::size_t j = nearest(feature.data() + c * nf).first;
      ++members[j];
      for (std::size_t k = 0; k < nf; ++k) sum[j * nf + k] += feature[c * nf + k];
    }
    for (std::size_t j = 0; j < kc; ++j) {
      // A centre that attracted no cells stays where it was; averaging would divide by zero.
      if (members[j] == 0) continue;
      for (std::size_t k = 0; k < nf; ++k)
        centre[j * nf + k] = sum[j * nf + k] / static_cast<float>(members[j]);
    }
  }
  std::vector<float> score(cells);
  for (std::size_t c = 0; c < cells; ++c) score[c] = std::sqrt(nearest(feature.data() + c * nf).second);
  std::vector<float> ring_scores(n);
  for (std::size_t i = 0; i < n; ++i) ring_scores[i] = score[ring[i]];
  std::sort(ring_scores.begin(), ring_scores.end());
  // The 90th percentile lets a few odd cells in the ring go without loosening the tolerance: for n
  // = 20 it is entry 18.
  const float t90 = ring_scores[std::min(9 * n / 10, n - 1)];
  // The floor keeps the later division finite when the ring is perfectly uniform.
  const float sigma = std::max(1.6f * t90, 0.03f);

  // The forced band: 1.5 cells round a compact hole, as wide as the hole is thick round a long one.
  std::vector<std::uint8_t> outside(cells);
  for (std::size_t c = 0; c < cells; ++c) outside[c] = !holed[c];
  // With the mask inverted, distances are measured inside the hole out to its edge; twice the
  // largest is its thickness.
  const std::vector<float> inner = selection::distance::edt(outside, gw, gh);
  float thick = 0.0f;
  std::size_t x0 = gw, y0 = gh, x1 = 0, y1 = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    if (!holed[c]) continue;
    thick = std::max(thick, inner[c]);
    x0 = std::min(x0, c % gw);
    x1 = std::max(x1, c % gw + 1);
    y0 = std::min(y0, c / gw);
    y1 = std::max(y1, c / gw + 1);
  }
  thick *= 2.0f;
  // The hole was found to be non-empty at the start, so at least one cell set the bounds and the
  // differences cannot wrap.
  const auto extent = static_cast<float>(std::max(x1 - x0, y1 - y0));
  // A 10 by 10 cell hole has thickness 10, and 40 > 10 picks 1.5. A strip 40 long and 2 thick
  // gives 8 against 40, so the band is 2.
  const float band = 4.0f * thick > extent ? 1.5f : std::max(thick, 1.5f);

  std::vector<std::uint8_t> fixed(cells, segment::FREE);
  std::vector<float> keep_cost(cells, 0.0f), drop_cost(cells, 0.0f);
  segment::RgbImage colours;
  colours.width = gw;
  colours.height = gh;
  colours.data.resize(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    // With fewer than three channels the last one is repeated, so grey fills all three colours.
    colours.data[c] = {mean[c * cc], mean[c * cc + std::min<std::size_t>(1, cc - 1)],
                       mean[c * cc + std::min<std::size_t>(2, cc - 1)]};
    // Hole cells are forced to foreground as well; their hole pixels are taken out again when the
    // mask is written.
    if (holed[c] || d[c] <= band) {
      fixed[c] = segment::FIXED_FG;
      continue;
    }
    // Dropping costs 1 and keeping costs the squared score over sigma, so a cell on its own breaks
    // even at score = sigma. At twice sigma, keeping costs 4.
    drop_cost[c] = 1.0f;
    const float r = score[c] / sigma;
    keep_cost[c] = r * r;
  }
  if (cancel()) return std::unexpected(Cancelled{});
  // Splitting equal colours costs 8.05, while very different ones cost little more than 0.05, so
  // the cut prefers to run along colour edges.
  const auto weight = [](float diff2) { return 8.0f * std::exp(-diff2 / 0.005f) + 0.05f; };
  auto cut = segment::detail::grid_cut_impl(colours, keep_cost, drop_cost, fixed, weight, cancel);
  if (!cut) return std::unexpected(Cancelled{});
  if (cut->size() != cells) return complement(hole);

  std::vector<std::uint8_t> out(width * height, 0);
  base::parallel_for(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x)
      out[y * width + x] = !hole[y * width + x] && (*cut)[(y / s) * gw + x / s];
  });
  std::size_t holes = 0, kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    holes += hole[i] != 0;
    kept += out[i];
  }
  // Too small an area would starve the fill: 100 hole pixels need 200 kept ones, and tiny holes
  // still need 128.
  if (kept < 2 * std::max<std::size_t>(holes, 64)) return complement(hole);
  return out;
}

}  // namespace ostrel::algo::content_aware
