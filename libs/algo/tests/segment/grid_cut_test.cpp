// The grid cut against the minimum energy found by trying every labelling of tiny grids, the lazy
// start list against the set it stands for, and the region-finishing filters.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/segment/grid_cut.hpp"
#include "segment/grid_cut_impl.hpp"

namespace ostrel::algo::segment {
namespace {

// Checks the graph cut by comparing its energy with the best of all labellings on grids small
// enough to enumerate. The energy is recomputed here from per-pixel costs plus a price for
// neighbours with different labels, independently of the solver. The sparse start list is compared
// with a set built directly from its rule. The remaining tests cover cancellation, sizes that do
// not fit, and the steps that clean, smooth and finish a mask. This callback stands for a caller
// that does not cancel.
const auto never = [] { return false; };

RgbImage random_image(std::uint64_t w, std::uint64_t h, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  RgbImage img{{}, w, h};
  for (std::uint64_t i = 0; i < w * h; ++i) img.data.push_back({u(rng), u(rng), u(rng)});
  return img;
}

// Sums cf for foreground and cb for background pixels, then adds weight / dist for neighbours
// whose labels differ. Visiting forward neighbours counts a pair once, from its earlier pixel.
double energy(const RgbImage& img, const std::vector<float>& cf, const std::vector<float>& cb, const Mask& fg,
              float (*weight)(float)) {
  const std::uint64_t w = img.width, h = img.height;
  double e = 0;
  for (std::uint64_t p = 0; p < w * h; ++p) e += fg[p] ? cf[p] : cb[p];
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (const auto& f : detail::FORWARD_NEIGHBOURS) {
        const std::int64_t qx = static_cast<std::int64_t>(x) + f.dx;
        if (qx < 0 || qx >= static_cast<std::int64_t>(w) || y + f.dy >= h) continue;
        const std::uint64_t p = y * w + x, q = (y + f.dy) * w + qx;
        if (fg[p] != fg[q]) e += weight(detail::sq_diff(img.data[p], img.data[q])) / f.dist;
      }
  return e;
}

TEST(GridCut, ReachesTheBruteForceMinimumEnergy) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> cost(0.0f, 3.0f);
  std::uniform_int_distribution<int> label(0, 4);
  float (*weight)(float) = [](float d2) { return 2.0f * std::exp(-3.0f * d2); };
  for (int trial = 0; trial < 200; ++trial) {
    // The last trials free under one pixel in eight, so their edges come from the start list.
    const bool sparse = trial >= 150;
    // The small grids run from 2 × 2 to 4 × 4, so at most 16 pixels are free and 65,536 labellings
    // are tried.
    const std::uint64_t w = sparse ? 9 : 2 + trial % 3, h = sparse ? 9 : 2 + (trial / 3) % 3;
    const RgbImage img = random_image(w, h, rng);
    const std::uint64_t n = w * h;
    std::vector<float> cf(n), cb(n);
    std::vector<std::uint8_t> fixed(n);
    for (std::uint64_t p = 0; p < n; ++p) {
      cf[p] = cost(rng);
      cb[p] = cost(rng);
      const int l = label(rng);
      // Labels 2, 3 and 4 all mean free, so about three pixels in five are left to the cut.
      fixed[p] = l == 0 ? FIXED_FG : l == 1 ? FIXED_BG : FREE;
      if (sparse) fixed[p] = l == 0 ? FIXED_FG : FIXED_BG;
    }
    if (sparse)
      for (int k = 0; k < 9; ++k) fixed[(rng() % n)] = FREE;
    const auto cut = grid_cut_cancellable(img, cf, cb, fixed, weight, never);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), n);
    std::vector<std::uint64_t> free;
    for (std::uint64_t p = 0; p < n; ++p)
      if (fixed[p] == FREE) free.push_back(p);
    double best = 1e300;
    // Bit k is the label of the k-th free pixel; fixed pixels keep theirs in each candidate.
    for (std::uint32_t bits = 0; bits < (1u << free.size()); ++bits) {
      Mask m(n);
      for (std::uint64_t p = 0; p < n; ++p) m[p] = fixed[p] == FIXED_FG;
      for (std::size_t k = 0; k < free.size(); ++k) m[free[k]] = (bits >> k) & 1;
      best = std::min(best, energy(img, cf, cb, m, weight));
    }
    // Energies are compared instead of masks because different labellings may tie. The check is
    // two-sided, so a cut that got cheaper by breaking a fixed label would fail as well.
    EXPECT_NEAR(energy(img, cf, cb, *cut, weight), best, 1e-3) << "trial " << trial;
  }
}

TEST(GridCut, SparseStartsMatchTheFullScan) {
  std::mt19937 rng(3);
  const std::uint64_t w = 23, h = 17, n = w * h;
  const RgbImage img = random_image(w, h, rng);
  std::vector<std::uint64_t> free;
  for (std::uint64_t p = 0; p < n; ++p)
    if (rng() % 13 == 0) free.push_back(p);
  ASSERT_LT(free.size(), n / 8);
  // A free pixel contributes itself and the earlier neighbours that reach it by a forward step.
  // The set sorts and removes duplicates, so the equality below also requires ascending starts
  // without repeats.
  std::set<std::uint64_t> expected;
  for (const std::uint64_t p : free) {
    const std::uint64_t x = p % w;
    expected.insert(p);
    // The column checks keep a neighbour from wrapping into the adjacent row.
    if (x != 0) expected.insert(p - 1);
    if (p >= w) expected.insert(p - w);
    if (p >= w && x != 0) expected.insert(p - w - 1);
    if (p >= w && x + 1 < w) expected.insert(p - w + 1);
  }
  Starts s(free, w);
  std::vector<std::uint64_t> got;
  while (auto p = s.next()) got.push_back(*p);
  EXPECT_EQ(got, std::vector<std::uint64_t>(expected.begin(), expected.end()));

}

TEST(GridCut, EdgeCases) {
  const RgbImage img{std::vector<std::array<float, 3>>(3, {0.5f, 0.5f, 0.5f}), 3, 1};
  const std::vector<float> zero(3, 0.0f);
  // No free pixel: the fixed labels, and cancel is never asked.
  const std::vector<std::uint8_t> all_fixed{FIXED_FG, FIXED_BG, 7};
  const auto fixed_only = grid_cut_cancellable(img, zero, zero, all_fixed, [](float) { return 1.0f; },
                                               [] { return true; });
  EXPECT_EQ(fixed_only, (Mask{1, 0, 0}));
  // A free pixel between fixed foreground and background of one colour: its own costs decide.
  const std::vector<std::uint8_t> middle{FIXED_FG, FREE, FIXED_BG};
  // Either label cuts one edge of weight 4. With bias -0.5 foreground costs 4.5 against 5 and
  // wins; with 0.5 it costs 5.5 and loses.
  for (const float bias : {-0.5f, 0.5f}) {
    const std::vector<float> cf{0, 1.0f + bias, 0}, cb{0, 1.0f, 0};
    const auto cut = grid_cut_cancellable(img, cf, cb, middle, [](float) { return 4.0f; }, never);
    EXPECT_EQ((*cut)[1], bias < 0 ? 1 : 0);
  }
  // With a free pixel the cancel callback is asked, and the result is absent.
  EXPECT_FALSE(grid_cut_cancellable(img, zero, zero, middle, [](float) { return 1.0f; }, [] { return true; }));
  // Sizes that do not fit give an empty mask, not a cancellation.
  EXPECT_EQ(grid_cut_cancellable(img, std::vector<float>(2), zero, middle, [](float) { return 1.0f; }, never),
            Mask{});
  // A single pixel has no neighbour to differ from, so the result is 0.
  EXPECT_EQ(contrast_beta(RgbImage{{{0.1f, 0.2f, 0.3f}}, 1, 1}), 0.0f);
}

TEST(RegionFinish, CleanMaskKeepsAndFills) {
  const std::uint64_t w = 30, h = 20;
  Mask m(w * h, 0);
  for (std::uint64_t y = 2; y < 12; ++y)
    for (std::uint64_t x = 2; x < 12; ++x) m[y * w + x] = 1;  // 100 pixels
  for (std::uint64_t y = 15; y < 18; ++y)
    for (std::uint64_t x = 20; x < 23; ++x) m[y * w + x] = 1;  // 9 pixels
  const auto count = [](const Mask& k) { return std::count(k.begin(), k.end(), 1); };
  // The small region is 9 pixels against the large one's 100: below a tenth it is dropped, but
  // above a twentieth it stays, for 109.
  EXPECT_EQ(count(clean_mask(m, w, h, 0.1f, 0.0f)), 100);
  EXPECT_EQ(count(clean_mask(m, w, h, 0.05f, 0.0f)), 109);
  m[5 * w + 5] = 0;  // a one-pixel hole in 108 kept pixels: filled with fill_fraction 0.01 (max 1)
  EXPECT_EQ(count(clean_mask(m, w, h, 0.1f, 0.02f)), 100);
  EXPECT_EQ(count(clean_mask(m, w, h, 0.1f, 0.0f)), 99);
  // A gap open to the border is never a hole.
  Mask edge(w * h, 1);
  edge[0] = 0;
  // A fill fraction of 1 puts size out of question, so the corner stays open because it touches
  // the border.
  EXPECT_EQ(clean_mask(edge, w, h, 0.0f, 1.0f)[0], 0);
  EXPECT_EQ(count(clean_mask(Mask(w * h, 0), w, h, 0.1f, 0.1f)), 0);
}

TEST(RegionFinish, AntialiasAndFinish) {
  std::vector<std::uint8_t> c(25, 0);
  c[12] = 255;
  antialias_u8(c, 5, 5);
  // The centre spreads to its diagonal neighbour, but the corner two steps away stays 0.
  EXPECT_EQ(c[12], 142);
  EXPECT_EQ(c[6], 14);
  EXPECT_EQ(c[0], 0);

  struct Flat final : Sampler {
    std::vector<std::array<float, 4>> rgba(const geom::Rect& r) const override {
      return std::vector<std::array<float, 4>>(r.area(), {0.2f, 0.4f, 0.6f, 1.0f});
    }
  } flat;
  // The rectangle is given by its corners: 40 × 30 pixels, which at step 2 matches the 20 × 15
  // mask.
  const geom::Rect rect{10, 10, 50, 40};
  const Mask ones(20 * 15, 1), zeros(20 * 15, 0);
  const auto all = finish_region_with(flat, rect, 2, ones, 20, 15, nullptr, [] { return true; });
  // There are two levels of absence: the outer one means cancelled, the inner one that no region
  // is left. The empty mask below gives a present outer value with nothing inside.
  ASSERT_TRUE(all && *all);
  EXPECT_EQ((*all)->rect, rect);
  EXPECT_TRUE(std::all_of((*all)->mask.begin(), (*all)->mask.end(), [](auto v) { return v == 255; }));
  const auto none = finish_region_with(flat, rect, 2, zeros, 20, 15, nullptr, never);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace ostrel::algo::segment
