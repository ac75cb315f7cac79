/*
 * Checks how a layer's pixel mask and vector mask become one coverage value per pixel, and the
 * Gaussian blur and hash that sit beneath that. mask_vals is asked for a rectangle of the canvas;
 * a feathered mask is blurred once, kept in a cache shared by the process, and then read by each
 * tile that overlaps it. The tests therefore purge the cache and compare counter differences,
 * never absolute counts. The blur tests compare the threaded routines with the sequential ones bit
 * for bit, so a tile's values do not depend on how the work was split.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "ostrel/base/siphash.hpp"
#include "core_fixtures.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/masks_blur.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::compose {
namespace {

using doc::Layer;
using geom::Rect;
using testing::grey_mask;

constexpr Rect kCanvas{0, 0, 128, 128};

struct MaskFixture : ::testing::Test {
  // The patterns stand before ctx because members are initialised in the order of their
  // declaration and ctx is built from them.
  pattern::PreparedPatterns patterns{{}, color::SampleSpace()};
  Ctx ctx{patterns, kCanvas};
  Layer layer = testing::solid_layer({1, 1, 1, 1}, kCanvas);

  std::vector<float> values(const Rect& r) {
    // An absent result fails the test without ending it and returns an empty vector, so loops over
    // the values simply do not run.
    auto v = mask_vals(layer, r, ctx);
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::vector<float>{};
  }
};

doc::vector::Path square(double x0, double y0, double x1, double y1) {
  doc::vector::Subpath s;
  s.closed = true;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    s.knots.push_back(doc::vector::Knot::corner({x, y}));
  }
  doc::vector::Path p;
  p.subpaths.push_back(s);
  return p;
}

TEST_F(MaskFixture, NoMaskGivesNothing) { EXPECT_FALSE(mask_vals(layer, {0, 0, 4, 4}, ctx).has_value()); }

TEST_F(MaskFixture, DisabledMasksRevealEverything) {
  // This mask is 0 everywhere and would hide the whole layer, so values of 1 can only come from it
  // being switched off. The feather must be ignored along with it.
  layer.mask = grey_mask(0, 0, {});
  layer.mask->enabled = false;
  layer.mask->feather = 50;
  for (float v : values({0, 0, 16, 16})) ASSERT_EQ(v, 1.0f);
  layer.mask.reset();
  layer.vector_mask = doc::vector::VectorMask{square(10, 10, 20, 20), false};
  for (float v : values({0, 0, 16, 16})) ASSERT_EQ(v, 1.0f);
}

TEST_F(MaskFixture, DensityAndFeatherOfPixelMasks) {
  layer.mask = grey_mask(0, 1, {60, 60, 70, 70});
  layer.mask->density = 0.5f;
  // Density lifts the mask towards 1: a value of 0 at density 0.5 becomes 1 − 0.5 × (1 − 0) = 0.5.
  EXPECT_EQ(values({0, 0, 8, 8}), std::vector<float>(64, 0.5f));
  layer.mask->feather = 10;
  for (float v : values({0, 0, 8, 8})) EXPECT_NEAR(v, 0.5f, 1.0f / 65535);
  // The shown square is as wide as the feather, so the blur pulls its centre below 1, while
  // density keeps it above 0.5.
  const float centre = values({65, 65, 66, 66})[0];
  EXPECT_GT(centre, 0.5f);
  EXPECT_LT(centre, 1.0f);
}

TEST_F(MaskFixture, FeatherLimits) {
  layer.mask = grey_mask(0, 1, {60, 60, 70, 70});
  const auto with = [&](float feather) {
    layer.mask->feather = feather;
    return values(kCanvas);
  };
  // Feather is capped at 1000, so twice that gives the same mask. NaN, negative and infinite
  // values count as no feather at all.
  EXPECT_EQ(with(2000), with(1000));
  EXPECT_EQ(with(std::numeric_limits<float>::quiet_NaN()), with(0));
  EXPECT_EQ(masks::feather_of(-3), 0.0f);
  EXPECT_EQ(masks::feather_of(std::numeric_limits<float>::infinity()), 0.0f);
}

TEST_F(MaskFixture, VectorMasks) {
  doc::vector::VectorMask vm;
  layer.vector_mask = vm;  // no knots: reveals everything
  for (float v : values({0, 0, 8, 8})) ASSERT_EQ(v, 1.0f);
  layer.vector_mask->path.inverted = true;
  // A path without knots covers nothing special and reveals the layer, so inverting it must hide
  // the layer completely.
  for (float v : values({0, 0, 8, 8})) ASSERT_EQ(v, 0.0f);
  layer.vector_mask = doc::vector::VectorMask{square(40, 40, 60, 60)};
  EXPECT_EQ(values({45, 45, 46, 46})[0], 1.0f);
  EXPECT_EQ(values({10, 10, 11, 11})[0], 0.0f);
  // A pixel mask multiplies in.
  layer.mask = grey_mask(0.6f, 0.6f, {});
  EXPECT_NEAR(values({45, 45, 46, 46})[0], 0.6f, 1e-6f);
  // Feather 4 reaches ceil(12) + 2 + 2 = 16 pixels beyond the control bounds; beyond lies the
  // surface's default.
  layer.mask.reset();
  layer.vector_mask->feather = 4;
  // The square ends at 60, so pixel 76 is the first one out of reach and reads 0, while pixel 62
  // still lies in the soft edge.
  EXPECT_EQ(values({60 + 16, 50, 61 + 16, 51})[0], 0.0f);
  EXPECT_GT(values({62, 50, 63, 51})[0], 0.0f);
}

TEST_F(MaskFixture, OneComputationPerMaskAcrossTilesUntilAPurge) {
  layer.mask = grey_mask(0, 1, {30, 30, 90, 90});
  layer.mask->feather = 6;
  masks::purge_cache();
  const std::uint64_t before = masks::computations();
  std::vector<std::vector<float>> tiles(16);
  // The 16 tiles of 32 pixels cover the canvas as a 4 by 4 grid and are asked for at the same
  // time. Threads that arrive while the mask is being made must wait for that result and not
  // compute their own.
  base::parallel_for(16, [&](std::size_t i) {
    const auto x = static_cast<std::int32_t>(i % 4) * 32, y = static_cast<std::int32_t>(i / 4) * 32;
    tiles[i] = *mask_vals(layer, {x, y, x + 32, y + 32}, ctx);
  });
  EXPECT_EQ(masks::computations() - before, 1u);
  EXPECT_GT(masks::cache_bytes(), 0u);
  EXPECT_EQ(masks::purge_cache() > 0, true);
  EXPECT_EQ(masks::cache_bytes(), 0u);
  const auto again = values({0, 0, 32, 32});
  EXPECT_EQ(masks::computations() - before, 2u);
  // The values after the purge come from a second computation and must equal the first ones
  // exactly.
  EXPECT_EQ(again, tiles[0]);
}

TEST_F(MaskFixture, AnEditedMaskIsNotServedFromTheCache) {
  layer.mask = grey_mask(0, 1, {30, 30, 90, 90});
  layer.mask->feather = 3;
  const float before = values({60, 60, 61, 61})[0];
  // The edit goes through the same mask object, so a cache that knew the mask by its address alone
  // would still return the old value near 1.
  layer.mask->surface.fill_rect({0, 0, 128, 128}, std::array<float, 1>{0});
  const float after = values({60, 60, 61, 61})[0];
  EXPECT_GT(before, 0.9f);
  EXPECT_EQ(after, 0.0f);
}

TEST(CoreGaussian, LeavesValuesAloneWhenItCannotBlur) {
  std::vector<float> v{0, 1, 0, 0, 1, 0};
  const auto original = v;
  // Six values do not make a 4 by 2 image, so the call must leave them alone and not read past the
  // end. The smallest positive sigma squares to zero in 32 bits and has to be treated like sigma
  // 0.
  masks::gaussian(v.data(), v.size(), 4, 2, 2.0f);
  EXPECT_EQ(v, original);
  masks::gaussian(v.data(), v.size(), 3, 2, 0.0f);
  EXPECT_EQ(v, original);
  masks::gaussian(v.data(), v.size(), 3, 2, std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(v, original);
}

TEST(CoreGaussian, ASinglePixelSpreadsSymmetricallyAndKeepsItsSum) {
  const std::size_t w = 61, h = 61;
  std::vector<float> v(w * h, 0.0f);
  v[30 * w + 30] = 1.0f;
  masks::gaussian(v.data(), v.size(), w, h, 2.0f);
  EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 1.0, 1e-4);
  for (std::size_t d = 1; d < 8; ++d) {
    EXPECT_NEAR(v[30 * w + 30 - d], v[30 * w + 30 + d], 1e-7f);
    EXPECT_NEAR(v[(30 - d) * w + 30], v[(30 + d) * w + 30], 1e-7f);
  }
  // The remaining checks guard the shape: the peak falls off, and the spread measured along the
  // centre row is close to the sigma asked for. The row's weights are divided by their own sum,
  // since one row holds just part of the total.
  EXPECT_LT(v[30 * w + 33], v[30 * w + 30]);
  // Standard deviation close to 2 along a row through the centre.
  double var = 0, sum = 0;
  for (std::size_t x = 0; x < w; ++x) {
    const double m = v[30 * w + x];
    var += m * (static_cast<double>(x) - 30) * (static_cast<double>(x) - 30);
    sum += m;
  }
  EXPECT_NEAR(std::sqrt(var / sum), 2.0, 0.15);
}

TEST(CoreGaussian, ThreadedAndSequentialBlursAgree) {
  // Large enough for the threaded rows and transposes.
  const std::size_t w = 700, h = 300;
  std::vector<float> v(w * h);
  // A fixed scramble of the index gives uneven values from 0 to 1 that are the same on each run.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
  std::vector<float> threaded = v, chunk = v;
  masks::blur_rows(threaded.data(), threaded.size(), w, 9, 0.25f);
  masks::blur_rows_chunk(chunk.data(), chunk.size(), w, 9, 0.25f);
  EXPECT_EQ(threaded, chunk);
  std::vector<float> full = v, lines = v;
  masks::gaussian(full.data(), full.size(), w, h, 50.0f);
  // gaussian(50): per-pass variance 833.33…, radius 49, end weight from the formula.
  const float var = 50.0f * 50.0f / 3.0f;
  // In numbers: 99 × (816.67 − 833.33) / (1666.67 − 5000) = −1650 / −3333.33 ≈ 0.495. The test
  // works this out in float, as equality below is exact and a rounding difference in the weight
  // would show.
  const float alpha = 99.0f * (49.0f * 50.0f / 3.0f - var) / (2.0f * var - 2.0f * 50.0f * 50.0f);
  masks::gaussian_sequential(lines.data(), lines.size(), w, h, 49, alpha);
  EXPECT_EQ(full, lines);
}

TEST(CoreSipHash, MatchesTheReferenceValues) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t hash;
  } cases[] = {{{}, 0xbd60acb658c79e45ull}, {{'a', 'b', 'c'}, 0x4aa3e4b34416e6c9ull}};
  for (const auto& c : cases) {
    base::SipHasher13 h;
    // The length is hashed before the bytes, so the expected values belong to this framing and not
    // to the bare bytes.
    h.write_u64(c.bytes.size());
    h.write(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(h.finish(), c.hash);
  }
}

}  // namespace
}  // namespace ostrel::compose
