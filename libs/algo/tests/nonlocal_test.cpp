// The non-local completion and its per-level solver: valid centres, the patch distance, the vote,
// the copy of the best matches, the seam repairs and the driver on small images.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nonlocal/nonlocal_impl.hpp"
#include "ostrel/algo/nonlocal.hpp"
#include "ostrel/algo/remove.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::nonlocal {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// A smooth two-channel texture with some structure, so matches are not all equal.
std::vector<float> texture(std::size_t w, std::size_t h, std::size_t c) {
  std::vector<float> px(w * h * c);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < c; ++k)
        px[(y * w + x) * c + k] =
            0.5f + 0.4f * std::sin(0.31f * static_cast<float>(x) + 0.17f * static_cast<float>(y * (k + 1)));
  return px;
}

std::vector<std::uint8_t> box_hole(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0,
                                   std::size_t x1, std::size_t y1) {
  std::vector<std::uint8_t> m(w * h, 0);
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) m[y * w + x] = 1;
  return m;
}

// A solver over the given features (c colour channels, textures 0) and hole.
Solver solver_for(std::size_t w, std::size_t h, std::size_t c, const std::vector<float>& colour,
                  const std::vector<std::uint8_t>& hole, std::int32_t p) {
  Solver s;
  s.w = w, s.h = h, s.c = c, s.f = c + 2, s.p = p;
  s.features.assign(w * h * s.f, 0.0f);
  for (std::size_t i = 0; i < w * h; ++i)
    for (std::size_t k = 0; k < c; ++k) s.features[i * s.f + k] = colour[i * c + k];
  Sources src = valid_sources(w, h, hole, p);
  s.valid = std::move(src.map);
  s.sources = std::move(src.list);
  s.hole = hole;
  s.target = remove::dilate(w, h, hole, static_cast<std::uint32_t>(p));
  s.prepare();
  return s;
}

TEST(NonlocalSolver, ValidSourcesNeedAWholeHoleFreePatch) {
  // Too small for one patch in either direction.
  EXPECT_TRUE(valid_sources(6, 20, std::vector<std::uint8_t>(120, 0), 3).list.empty());
  EXPECT_TRUE(valid_sources(20, 6, std::vector<std::uint8_t>(120, 0), 3).list.empty());
  EXPECT_EQ(valid_sources(7, 7, std::vector<std::uint8_t>(49, 0), 3).list.size(), 1u);
  // A hole pixel at (5, 5) rules out every centre within 1 of it.
  const auto hole = box_hole(11, 11, 5, 5, 6, 6);
  const Sources s = valid_sources(11, 11, hole, 1);
  for (std::size_t y = 1; y < 10; ++y)
    for (std::size_t x = 1; x < 10; ++x)
      EXPECT_EQ(s.map[y * 11 + x] != 0, x < 4 || x > 6 || y < 4 || y > 6) << x << "," << y;
  EXPECT_EQ(s.list.size(), 81u - 9u);
  EXPECT_EQ(s.list.front(), (Match{1, 1}));
}

TEST(NonlocalSolver, DistanceCountsOnlyComparedPixels) {
  const std::size_t w = 12, h = 12;
  const auto hole = box_hole(w, h, 5, 5, 7, 7);
  Solver s = solver_for(w, h, 1, texture(w, h, 1), hole, 1);
  // A target patch with no masked-in pixel compares nothing.
  const std::vector<std::uint8_t> none(w * h, 0);
  EXPECT_EQ(s.dist(6, 6, 2, 2, none.data(), INF), INF);
  // A patch against itself costs nothing; a bound of 0 leaves any difference at once.
  EXPECT_EQ(s.dist(2, 2, 2, 2, nullptr, INF), 0.0f);
  EXPECT_GT(s.dist(2, 2, 3, 2, nullptr, INF), 0.0f);
  EXPECT_EQ(s.dist(2, 2, 3, 2, nullptr, 0.0f), INF);
  // At the level's corner only the inside pixels count: the mean stays a mean.
  s.features.assign(s.features.size(), 0.0f);
  for (std::size_t i = 0; i < w * h; ++i) s.features[i * s.f] = (i % w == 1 && i / w == 1) ? 1.0f : 0.0f;
  EXPECT_FLOAT_EQ(s.dist(0, 0, 2, 2, nullptr, INF), 1.0f / (4.0f * 3.0f));
}

TEST(NonlocalSolver, VoteRebuildsHolePixelsFromTheirMatches) {
  const std::size_t w = 10, h = 10;
  const auto hole = box_hole(w, h, 4, 6, 6, 8);
  std::vector<float> colour(w * h);
  for (std::size_t i = 0; i < w * h; ++i) colour[i] = static_cast<float>(i % w) / 10.0f;
  Solver s = solver_for(w, h, 1, colour, hole, 1);
  for (std::size_t i = 0; i < w * h; ++i)
    if (hole[i]) s.features[i * s.f] = 0.0f;
  std::vector<Match> field(w * h);
  std::vector<float> costs(w * h, INF);
  // Every patch infinite: nothing moves, the change is 0 and nothing is copied.
  const std::vector<float> before = s.features;
  EXPECT_EQ(s.vote(field, costs, false), 0.0f);
  EXPECT_EQ(s.features, before);
  EXPECT_TRUE(s.copy_best(field, costs).empty());
  // Every target matched four rows up: each covering patch predicts the pixel four rows up, which
  // has the pixel's own column colour, whatever the weights.
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!s.target[i]) continue;
    field[i] = {static_cast<std::int32_t>(i % w), static_cast<std::int32_t>(i / w) - 4};
    costs[i] = (i % 3) * 0.25f;
  }
  EXPECT_NEAR(s.vote(field, costs, false), 0.45f, 1e-6f);
  for (std::size_t i = 0; i < w * h; ++i) EXPECT_FLOAT_EQ(s.features[i * s.f], colour[i]) << i;
}

TEST(NonlocalSolver, CopyBestTakesTheFirstOfEqualCosts) {
  const std::size_t w = 12, h = 12;
  const auto hole = box_hole(w, h, 6, 6, 7, 7);
  std::vector<float> colour(w * h);
  for (std::size_t i = 0; i < w * h; ++i) colour[i] = static_cast<float>(i) / 144.0f;
  Solver s = solver_for(w, h, 1, colour, hole, 1);
  std::vector<Match> field(w * h);
  std::vector<float> costs(w * h, INF);
  // The upper-left neighbour (dy = −1, dx = −1) and the lower-right one tie; the upper-left wins.
  field[5 * w + 5] = {2, 2};
  costs[5 * w + 5] = 0.25f;
  field[7 * w + 7] = {9, 9};
  costs[7 * w + 7] = 0.25f;
  const std::vector<Copy> list = s.copy_best(field, costs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pixel, 6 * w + 6);
  EXPECT_EQ(list[0].source, 3 * w + 3);
  EXPECT_EQ(s.features[(6 * w + 6) * s.f], colour[3 * w + 3]);
}

TEST(NonlocalSeams, OneContinuousPieceHasNoSeam) {
  const std::size_t w = 20, h = 20;
  const auto hole = box_hole(w, h, 8, 8, 12, 12);
  const std::vector<float> colour = texture(w, h, 2);
  Solver s = solver_for(w, h, 2, colour, hole, 1);
  std::vector<Copy> list;
  for (std::size_t y = 8; y < 12; ++y)
    for (std::size_t x = 8; x < 12; ++x) list.push_back({y * w + x, y * w + x - 6, 0.0f});
  for (const Copy& e : list)
    std::copy_n(s.features.data() + e.source * s.f, s.f, s.features.data() + e.pixel * s.f);
  const std::vector<float> before = s.features;
  s.fuse_seams(list, 1.0f);
  EXPECT_EQ(s.features, before);
}

TEST(NonlocalSeams, BorderMismatchIsClampedWithoutTexture) {
  // A flat 0 image whose single hole pixel copies from a flat 1 area: the mismatch −1 on every side
  // is clamped to −0.05 with texture weight 0, and the membrane through it is −0.05 at the pixel.
  const std::size_t w = 9, h = 9;
  std::vector<float> colour(w * h, 0.0f);
  for (std::size_t y = 0; y < h; ++y) colour[y * w + 7] = colour[y * w + 8] = 1.0f;
  const auto hole = box_hole(w, h, 3, 4, 4, 5);
  Solver s = solver_for(w, h, 1, colour, hole, 1);
  // The source (7, 4) sits on the flat 1 column pair; (6, 4) and (8, 4) are its left and right.
  const std::vector<Copy> list{{4 * w + 3, 4 * w + 7, 0.0f}};
  s.features[(4 * w + 3) * s.f] = 1.0f;
  s.blend_seams(list, 0.0f);
  EXPECT_NEAR(s.features[(4 * w + 3) * s.f], 1.0f - 0.05f, 1e-4f);
}

TEST(NonlocalSeams, CancelledFusionChangesNothing) {
  const std::size_t w = 24, h = 24;
  const auto hole = box_hole(w, h, 8, 8, 16, 16);
  const std::vector<float> colour = texture(w, h, 1);
  Solver s = solver_for(w, h, 1, colour, hole, 1);
  std::vector<Copy> list;
  // Two pieces from far apart: a seam down the middle of the hole.
  for (std::size_t y = 8; y < 16; ++y)
    for (std::size_t x = 8; x < 16; ++x)
      list.push_back({y * w + x, y * w + (x < 12 ? x - 6 : x + 6) % w, 0.0f});
  for (const Copy& e : list)
    s.features[e.pixel * s.f] = s.features[e.source * s.f] + (e.pixel % w < 12 ? 0.5f : -0.5f);
  const std::vector<float> before = s.features;
  const auto stop = [] { return true; };
  s.cancel = stop;
  s.fuse_seams(list, 1.0f);
  EXPECT_EQ(s.features, before);
  s.cancel = raster::interrupt::never;
  s.fuse_seams(list, 1.0f);
  EXPECT_NE(s.features, before);
}

TEST(NonlocalComplete, LevelsFollowTheHolesThickness) {
  struct Case {
    std::size_t w, h;
    std::uint32_t radius;
    std::size_t levels;
  };
  const Case cases[] = {
      {500, 500, 1, 1},
      {500, 500, 7, 1},  // up to 2r / 7 ≤ 2: one level
      {42, 42, 8, 2},
      {41, 42, 8, 1},                // ⌈log2(16 / 7)⌉ = 2 when both halves keep 21 px
      {1000, 20, 100, 1},            // 20 high is never halved
      {4000, 4000, 4294967295u, 8},  // clamped to 2^20, then halving stops at 3 patches
      {200, 200, 30, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(level_count(c.w, c.h, c.radius, 3), c.levels) << c.w << " " << c.radius;
}

TEST(NonlocalComplete, InputsThatLeaveThePixelsAsTheyAre) {
  const std::size_t w = 30, h = 30;
  const std::vector<float> px = texture(w, h, 3);
  const CompletionOptions o = remove::fill_options(7);
  // No hole, a mask of the wrong length, zero channels: a copy, bit for bit.
  for (const auto& [mask, channels] : {std::pair{std::vector<std::uint8_t>(w * h, 0), std::size_t{3}},
                                       std::pair{std::vector<std::uint8_t>(w * h - 1, 1), std::size_t{3}},
                                       std::pair{std::vector<std::uint8_t>(w * h, 1), std::size_t{0}}}) {
    auto out = complete_with(w, h, channels, px, mask, o, {});
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(**out, px);
  }
  // An all-hole mask, and an image narrower than one patch, have nothing to copy from.
  auto all = complete_with(w, h, 3, px, std::vector<std::uint8_t>(w * h, 1), o, {});
  ASSERT_TRUE(all);
  EXPECT_FALSE(*all);
  const std::vector<float> narrow = texture(6, 40, 3);
  auto thin = complete_with(6, 40, 3, narrow, box_hole(6, 40, 2, 10, 4, 12), o, {});
  ASSERT_TRUE(thin);
  EXPECT_FALSE(*thin);
}

TEST(NonlocalComplete, CancelFromTheStartStopsBeforeAnyLevel) {
  const std::size_t w = 40, h = 40;
  const std::vector<float> px = texture(w, h, 1);
  int progress_calls = 0;
  const auto stop = [] { return true; };
  const auto progress = [&](float) { ++progress_calls; };
  auto out =
      complete_with(w, h, 1, px, box_hole(w, h, 10, 10, 20, 20), remove::fill_options(1), {stop, progress});
  ASSERT_FALSE(out);
  EXPECT_EQ(progress_calls, 0);
}

TEST(NonlocalComplete, FillsOnlyTheHoleAndTheSameForAnyThreadCount) {
  // Large enough for the pool paths, thick enough for two levels.
  const std::size_t w = 160, h = 120, c = 2;
  const std::vector<float> px = texture(w, h, c);
  const auto hole = box_hole(w, h, 60, 40, 92, 72);
  std::vector<float> fractions;
  const auto progress = [&](float f) { fractions.push_back(f); };
  std::vector<std::vector<float>> outs;
  for (const std::size_t threads : {1, 2, 16}) {
    base::WorkerLimit limit(threads);
    fractions.clear();
    auto out =
        complete_with(w, h, c, px, hole, remove::fill_options(5432078), {raster::interrupt::never, progress});
    ASSERT_TRUE(out && *out);
    outs.push_back(std::move(**out));
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(outs[0], outs[2]);
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_TRUE(std::ranges::is_sorted(fractions));
  EXPECT_EQ(fractions.back(), 1.0f);
  double error = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    for (std::size_t k = 0; k < c; ++k) {
      if (!hole[i]) {
        ASSERT_EQ(outs[0][i * c + k], px[i * c + k]);
      } else {
        error += std::fabs(outs[0][i * c + k] - px[i * c + k]);
        ++n;
      }
    }
  }
  // The texture repeats, so the hole is rebuilt close to what it covered.
  EXPECT_LT(error / static_cast<double>(n), 0.08);
  auto other = complete_with(w, h, c, px, hole, remove::fill_options(1), {});
  ASSERT_TRUE(other && *other);
  EXPECT_NE(**other, outs[0]);
}

TEST(NonlocalTexture, MeanDifferencesOverKnownPairs) {
  // Gray 0, 1, 0, 1 across: every horizontal pair differs by 1, vertical pairs by 0; a hole pixel
  // drops its pairs and gets 0 itself.
  const std::size_t w = 4, h = 3;
  std::vector<float> gray(w * h);
  for (std::size_t i = 0; i < w * h; ++i) gray[i] = static_cast<float>(i % 2);
  std::vector<std::uint8_t> hole(w * h, 0);
  EXPECT_EQ(texture_features(w, h, hole, gray, 1, 1, 0), std::vector<float>(w * h, 1.0f));
  EXPECT_EQ(texture_features(w, h, hole, gray, 1, 0, 1), std::vector<float>(w * h, 0.0f));
  hole[5] = 1;
  const std::vector<float> th = texture_features(w, h, hole, gray, 1, 1, 0);
  EXPECT_EQ(th[5], 0.0f);
  // The pairs that touch the hole are dropped; the others in the window still differ by 1.
  EXPECT_EQ(th[0], 1.0f);
}

}  // namespace
}  // namespace ostrel::algo::nonlocal
