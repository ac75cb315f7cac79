// The driver of the non-local completion: a pyramid deep enough for the hole's thickness, each level
// solved from the coarser level's matches, and on the finest level the copy of the best matches with
// its seam repairs. Besides the colour channels every pixel carries two texture channels, so flat and
// busy areas are told apart by the patch distance.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "nonlocal_impl.hpp"
#include "ostrel/algo/remove.hpp"

namespace ostrel::algo::nonlocal {

namespace {

// Marks a pixel that has no match to offer; Solver::covering skips costs that are not finite.
constexpr float INF = std::numeric_limits<float>::infinity();

// Each pixel holds its colour channels followed by two texture channels, so features has w * h *
// (c + 2) entries. The hole map holds 0 or 1.
struct Level {
  std::vector<float> features;
  std::vector<std::uint8_t> hole;
  std::size_t w = 0, h = 0;
};

// Tests by division, so the product that might wrap is never formed.
bool overflows(std::size_t a, std::size_t b) noexcept {
  return b != 0 && a > std::numeric_limits<std::size_t>::max() / b;
}

// Halves with rounding up, so a width of 5 becomes 3 and the last coarse column stands for fine
// column 4 alone. Colours are smoothed over known pixels only; texture is taken over unsmoothed.
Level halve(const Level& fine, std::size_t c) {
  const std::size_t f = c + 2;
  Level out;
  out.w = (fine.w + 1) / 2;
  out.h = (fine.h + 1) / 2;
  out.hole.assign(out.w * out.h, 0);
  out.features.assign(out.w * out.h * f, 0.0f);
  constexpr std::array<float, 3> A{0.6412f, 0.8007f, 0.6412f};
  inpaint::for_rows(out.h, out.w * out.h >= PARALLEL_PIXELS, [&](std::size_t y) {
    // Allocated per row because rows may run in parallel and must not share the accumulator.
    std::vector<float> acc(c);
    for (std::size_t x = 0; x < out.w; ++x) {
      bool hole = false;
      for (std::size_t j = 0; j < 2; ++j) {
        for (std::size_t i = 0; i < 2; ++i) {
          const std::size_t px = 2 * x + i, py = 2 * y + j;
          // One hole pixel among the four children makes the parent a hole, so the hole never
          // shrinks on the way up and a known coarse pixel has only known children.
          if (px < fine.w && py < fine.h && fine.hole[py * fine.w + px]) hole = true;
        }
      }
      out.hole[y * out.w + x] = hole ? 1 : 0;
      std::fill(acc.begin(), acc.end(), 0.0f);
      float wsum = 0.0f;
      for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
          const std::int64_t px = 2 * static_cast<std::int64_t>(x) - 1 + static_cast<std::int64_t>(i);
          const std::int64_t py = 2 * static_cast<std::int64_t>(y) - 1 + static_cast<std::int64_t>(j);
          if (px < 0 || py < 0 || px >= static_cast<std::int64_t>(fine.w) ||
              py >= static_cast<std::int64_t>(fine.h))
            continue;
          const std::size_t q = static_cast<std::size_t>(py) * fine.w + static_cast<std::size_t>(px);
          // Hole colours are left out of the average, and dividing by the summed weight makes up
          // for them and for neighbours beyond the border. Without this, unknown colours would
          // leak into known coarse pixels.
          if (fine.hole[q]) continue;
          const float wt = A[i] * A[j];
          const float* src = fine.features.data() + q * f;
          for (std::size_t k = 0; k < c; ++k) acc[k] += wt * src[k];
          wsum += wt;
        }
      }
      float* dst = out.features.data() + (y * out.w + x) * f;
      // With no known pixel among the nine the colour is zero. That can only happen to a hole
      // pixel, since a known one has at least its own centre at (2x, 2y).
      for (std::size_t k = 0; k < c; ++k) dst[k] = wsum > 0.0f ? acc[k] / wsum : 0.0f;
      // Always inside the fine level: the size is rounded up, so 2x is at most fine.w - 1, and
      // likewise for y.
      const float* parent = fine.features.data() + (2 * y * fine.w + 2 * x) * f;
      dst[c] = parent[c];
      dst[c + 1] = parent[c + 1];
    }
  });
  return out;
}

}  // namespace

std::size_t level_count(std::size_t width, std::size_t height, std::uint32_t radius, std::int32_t p) {
  const std::size_t side = 2 * static_cast<std::size_t>(p) + 1;
  const double r = std::min<std::uint32_t>(radius, 1048576);
  // For radius 40 and p = 3 the side is 7, and log2(80 / 7) is about 3.5, so 4 levels are wanted.
  // A radius of 0 gives minus infinity, which the maximum turns into 1.
  const double wanted = std::max(std::ceil(std::log2(2.0 * r / static_cast<double>(side))), 1.0);
  std::size_t levels = 1;
  for (std::size_t w = width, h = height;
       static_cast<double>(levels) < wanted && w / 2 >= 3 * side && h / 2 >= 3 * side;) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    ++levels;
  }
  return levels;
}

// Averages the absolute grey difference between each pixel and its neighbour at (dx, dy) over a
// window reaching m pixels each way. Two summed-area tables, one for the differences and one for
// the number of usable pairs, make the cost per pixel independent of m. Hole pixels get zero.
std::vector<float> texture_features(std::size_t width, std::size_t height, std::span<const std::uint8_t> hole,
                                    std::span<const float> gray, std::size_t m, int dx, int dy) {
  const std::size_t stride = width + 1;
  std::vector<double> values(stride * (height + 1), 0.0);
  std::vector<std::uint32_t> counts(stride * (height + 1), 0);
  for (std::size_t y = 0; y < height; ++y) {
    double run_v = 0.0;
    std::uint32_t run_n = 0;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      const std::size_t nx = x + static_cast<std::size_t>(dx), ny = y + static_cast<std::size_t>(dy);
      // A pair counts only when both ends are known, so the hole's edge does not pass for texture.
      // A negative offset before the first column or row wraps to a huge index and fails the range
      // test.
      if (nx < width && ny < height && !hole[i] && !hole[ny * width + nx]) {
        run_v += std::fabs(static_cast<double>(gray[ny * width + nx]) - static_cast<double>(gray[i]));
        ++run_n;
      }
      // The tables have an extra zero row and column, so windows touching the top or left border
      // need no special case.
      values[(y + 1) * stride + x + 1] = values[y * stride + x + 1] + run_v;
      counts[(y + 1) * stride + x + 1] = counts[y * stride + x + 1] + run_n;
    }
  }
  std::vector<float> out(width * height, 0.0f);
  inpaint::for_rows(height, width * height >= PARALLEL_PIXELS, [&](std::size_t y) {
    // The window is cut at the borders and half open: with m = 2 and height 10, row 0 spans 0 to
    // 3.
    const std::size_t t = y > m ? y - m : 0, b = std::min(y + m, height - 1) + 1;
    for (std::size_t x = 0; x < width; ++x) {
      if (hole[y * width + x]) continue;
      const std::size_t l = x > m ? x - m : 0, r = std::min(x + m, width - 1) + 1;
      const double v =
          values[b * stride + r] + values[t * stride + l] - values[t * stride + r] - values[b * stride + l];
      const std::uint32_t n =
          counts[b * stride + r] + counts[t * stride + l] - counts[t * stride + r] - counts[b * stride + l];
      // Dividing by the pairs actually found keeps windows near the hole or border comparable with
      // full ones.
      out[y * width + x] = n == 0 ? 0.0f : static_cast<float>(v / static_cast<double>(n));
    }
  });
  return out;
}

// Three outcomes are kept apart: a filled image, an empty optional when no hole-free patch exists
// to copy from, and Cancelled. Inconsistent sizes or a mask without a set pixel return the input
// unchanged.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> mask, const CompletionOptions& options, Callbacks callbacks) {
  const auto copy = [&] {
    return std::optional<std::vector<float>>(std::vector<float>(pixels.begin(), pixels.end()));
  };
  // The order matters: each product is checked for overflow before it is formed and compared.
  if (overflows(width, height) || width * height != mask.size() || channels == 0 ||
      overflows(width * height, channels) || width * height * channels != pixels.size() || mask.empty())
    return copy();
  if (std::ranges::none_of(mask, [](std::uint8_t b) { return b != 0; })) return copy();
  const std::size_t c = channels, f = c + 2;
  const auto p = static_cast<std::int32_t>(std::clamp<std::uint64_t>(options.patch_radius, 1, 1u << 20));

  const std::size_t levels = level_count(width, height, remove::hole_radius(width, height, mask), p);

  std::vector<Level> pyramid(1);
  {
    Level& base = pyramid[0];
    base.w = width, base.h = height;
    base.hole.resize(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) base.hole[i] = mask[i] ? 1 : 0;
    std::vector<float> gray(width * height);
    for (std::size_t i = 0; i < width * height; ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < c; ++k) sum += pixels[i * c + k];
      gray[i] = sum / static_cast<float>(c);
    }
    // The texture window grows with the pyramid depth: 4 levels give m = 8, and from 8 levels on
    // it stays at 128.
    const std::size_t m = (std::size_t{1} << std::min<std::size_t>(levels, 8)) / 2;
    const std::vector<float> th = texture_features(width, height, base.hole, gray, m, 1, 0);
    const std::vector<float> tv = texture_features(width, height, base.hole, gray, m, 0, 1);
    const float weight = options.texture_weight > 0.0f ? options.texture_weight : 0.0f;  // NaN too
    // A channel scaled by the square root carries the full weight once its differences are
    // squared.
    const float scale = std::sqrt(weight);
    base.features.resize(width * height * f);
    for (std::size_t i = 0; i < width * height; ++i) {
      std::copy_n(pixels.data() + i * c, c, base.features.data() + i * f);
      base.features[i * f + c] = scale * th[i];
      base.features[i * f + c + 1] = scale * tv[i];
    }
  }
  for (std::size_t k = 1; k < levels; ++k) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    Level next = halve(pyramid.back(), c);
    // Stops at the first level without a usable patch centre, so every level above the base is
    // known to have sources.
    if (valid_sources(next.w, next.h, next.hole, p).list.empty()) break;
    pyramid.push_back(std::move(next));
  }
  const float weight = options.texture_weight > 0.0f ? options.texture_weight : 0.0f;
  const float scale = std::sqrt(weight);

  double total = 0.0, done = 0.0;
  for (const Level& l : pyramid) total += static_cast<double>(l.w * l.h);
  if (total == 0.0) total = 1.0;
  const std::uint64_t passes = std::max<std::uint64_t>(options.passes, 1);
  const std::uint64_t iterations = std::max<std::uint64_t>(options.max_iterations, 1);
  const std::uint64_t seed = options.seed;

  std::vector<Match> coarse_field;
  std::size_t coarse_w = 0, coarse_h = 0;
  // Runs from the coarsest level to the finest; the test before the decrement lets the unsigned
  // index end cleanly at 0.
  for (std::size_t li = pyramid.size(); li-- > 0;) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    Level& level = pyramid[li];
    Sources sources = valid_sources(level.w, level.h, level.hole, p);
    // Only the base can fail here, as the coarser levels passed the same test when they were
    // added.
    if (sources.list.empty()) return std::optional<std::vector<float>>{};
    Solver solver;
    solver.w = level.w, solver.h = level.h, solver.f = f, solver.c = c, solver.p = p;
    // Moved out to avoid a copy and moved back at the end of the round, because the result is read
    // from the pyramid.
    solver.features = std::move(level.features);
    solver.valid = std::move(sources.map);
    solver.sources = std::move(sources.list);
    // A view, not a copy: the pyramid must keep this map alive and unchanged while the solver
    // works.
    solver.hole = level.hole;
    solver.cancel = callbacks.cancel;
    // Every pixel whose patch touches the hole needs a match, not just the hole pixels themselves.
    solver.target = remove::dilate(level.w, level.h, level.hole, static_cast<std::uint32_t>(p));
    // Has to follow the assignment of the sizes and the hole, as per_hole_cell relies on the row
    // counts made here.
    solver.prepare();
    const std::size_t n = level.w * level.h;
    std::vector<Match> field(n);
    std::vector<float> costs(n, INF);
    const std::uint64_t ell = li;
    // The level index is mixed into the seed, so levels draw different sequences and equal input
    // with an equal seed repeats them.
    SplitMix64 stream{seed ^ GAMMA ^ (ell << 20)};
    const auto random_source = [&]() -> Match {
      const std::uint64_t at = stream.next() % std::max<std::uint64_t>(solver.sources.size(), 1);
      return at < solver.sources.size() ? solver.sources[at] : Match{};
    };
    const bool coarsest = li + 1 == pyramid.size();
    if (coarsest) {
      auto assigned = solver.onion_peel(field, seed ^ 0x0C104E00ULL);
      if (!assigned) return std::unexpected(Cancelled{});
      for (std::size_t i = 0; i < n; ++i) {
        // Targets the onion peel left unassigned start from a random source, so each target has a
        // match.
        if (solver.target[i] && !(*assigned)[i]) field[i] = random_source();
      }
    } else {
      for (std::size_t y = 0; y < level.h; ++y) {
        for (std::size_t x = 0; x < level.w; ++x) {
          const std::size_t i = y * level.w + x;
          if (!solver.target[i]) continue;
          const std::size_t hx = x / 2, hy = y / 2;
          if (hx >= coarse_w || hy >= coarse_h) {
            field[i] = random_source();
            continue;
          }
          const Match m = coarse_field[hy * coarse_w + hx];
          // Doubles the coarse match and keeps the pixel's own offset in its 2 by 2 block: a match
          // of (10, 7) for an odd x and even y becomes (21, 14). If that centre is not valid, the
          // block's corner (20, 14) is tried, then a random source.
          const std::int64_t ax = 2 * std::int64_t{m.x} + static_cast<std::int64_t>(x % 2);
          const std::int64_t ay = 2 * std::int64_t{m.y} + static_cast<std::int64_t>(y % 2);
          if (solver.candidate(ax, ay)) {
            field[i] = {static_cast<std::int32_t>(ax), static_cast<std::int32_t>(ay)};
          } else if (solver.candidate(2 * std::int64_t{m.x}, 2 * std::int64_t{m.y})) {
            field[i] = {2 * m.x, 2 * m.y};
          } else {
            field[i] = random_source();
          }
        }
      }
      // These are placeholders, not distances. Zero lets every target take part in the first vote
      // on equal terms, while the others stay excluded; real costs follow from refresh_costs.
      for (std::size_t i = 0; i < n; ++i) costs[i] = solver.target[i] ? 0.0f : INF;
      solver.vote(field, costs, true);
    }
    const std::int32_t full =
        static_cast<std::int32_t>(std::min<std::size_t>(std::max(level.w, level.h), 1u << 30));
    for (std::uint64_t e = 0;; ++e) {
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      // The preceding vote changed the features, so costs measured before it no longer hold.
      solver.refresh_costs(field, costs);
      // The first round on each level, and all rounds on the coarsest, may search the whole level.
      // Later rounds stay near the inherited matches: p = 3 gives a radius of 56.
      const std::int32_t radius = (e == 0 || coarsest) ? full : std::min(full, 16 * p + 8);
      for (std::uint64_t j = 0; j < passes; ++j) {
        if (callbacks.cancel()) return std::unexpected(Cancelled{});
        solver.patchmatch(field, costs, e * options.passes + j, seed + 1000 * ell + e, radius);
      }
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      const float change = solver.vote(field, costs, false);
      // Asked before change is used, so a cancel during the vote is not mistaken for convergence.
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      // At least one round always runs, and the iteration count ends the loop even if the change
      // never drops below the tolerance.
      if (change < options.tolerance || e + 1 == iterations) break;
    }
    if (li == 0) {
      // The last vote altered the features once more, and the best matches are chosen by cost, so
      // the costs must be current.
      solver.refresh_costs(field, costs);
      const std::vector<Copy> copies = solver.copy_best(field, costs);
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      // Both repairs work from the same list of copies and run in this order, blending before
      // fusing.
      solver.blend_seams(copies, scale);
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      solver.fuse_seams(copies, scale);
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
    }
    // Progress is weighted by pixels: with levels of 100 by 100 and 50 by 50, finishing the coarse
    // one reports 2500 / 12500 = 0.2.
    done += static_cast<double>(n);
    const double fraction = done / total;
    if (std::isfinite(fraction)) callbacks.progress(static_cast<float>(std::min(fraction, 1.0)));
    coarse_field = std::move(field);
    coarse_w = level.w, coarse_h = level.h;
    // Gives the solved features back to the pyramid; for level 0 the final copy below reads them
    // there.
    level.features = std::move(solver.features);
  }
  std::vector<float> out(pixels.begin(), pixels.end());
  const std::vector<float>& finest = pyramid[0].features;
  for (std::size_t i = 0; i < width * height; ++i) {
    // Only masked pixels are replaced, so known ones keep their exact input values. The strides
    // differ, f against c, because the two texture channels are dropped.
    if (mask[i]) std::copy_n(finest.data() + i * f, c, out.data() + i * c);
  }
  return std::optional<std::vector<float>>(std::move(out));
}

}  // namespace ostrel::algo::nonlocal
