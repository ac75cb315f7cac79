// Distance fields of coverage: the exact transform against brute force, the chamfer and exact
// forms on known shapes, dilation, local coverage and the sub-pixel edge distance.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/distance.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::compose::effects {
namespace {

using testing::mix;

std::vector<std::uint8_t> random_mask(std::size_t w, std::size_t h, std::uint32_t seed, std::uint32_t one_in) {
  std::vector<std::uint8_t> m(w * h);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = mix(static_cast<std::uint32_t>(i) * 2654435761u ^ seed) % one_in == 0;
  return m;
}

TEST(EffectsDistance, ExactTransformMatchesBruteForce) {
  struct Case {
    std::size_t w, h;
    std::uint32_t one_in;
  };
  for (const Case c : {Case{1, 1, 1}, Case{9, 1, 4}, Case{1, 9, 4}, Case{13, 11, 9}, Case{24, 17, 40},
                       Case{40, 33, 200}, Case{300, 250, 3000}}) {
    const std::vector<std::uint8_t> mask = random_mask(c.w, c.h, static_cast<std::uint32_t>(c.w * 7 + c.h), c.one_in);
    const Edt e = edt_nearest(mask, c.w, c.h);
    ASSERT_EQ(e.dist.size(), mask.size());
    std::vector<std::size_t> features;
    for (std::size_t q = 0; q < mask.size(); ++q) {
      if (mask[q]) features.push_back(q);
    }
    for (std::size_t p = 0; p < mask.size(); ++p) {
      const std::int64_t px = static_cast<std::int64_t>(p % c.w), py = static_cast<std::int64_t>(p / c.w);
      std::int64_t best = -1;
      for (const std::size_t q : features) {
        const std::int64_t dx = static_cast<std::int64_t>(q % c.w) - px, dy = static_cast<std::int64_t>(q / c.w) - py;
        const std::int64_t d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < best) best = d2;
      }
      if (best < 0) {
        ASSERT_EQ(e.dist[p], 1e10f) << "no feature anywhere";
        continue;
      }
      ASSERT_NEAR(e.dist[p], std::sqrt(static_cast<double>(best)), 1e-4) << c.w << "x" << c.h << " at " << p;
      const std::uint32_t n = e.nearest[p];
      ASSERT_TRUE(mask[n]);
      const std::int64_t dx = static_cast<std::int64_t>(n % c.w) - px, dy = static_cast<std::int64_t>(n / c.w) - py;
      ASSERT_EQ(dx * dx + dy * dy, best) << "nearest index of " << p;
    }
  }
}

TEST(EffectsDistance, ExactTransformCornersAndTies) {
  const Edt lone = edt_nearest(std::vector<std::uint8_t>{0}, 1, 1);
  EXPECT_EQ(lone.dist[0], 1e10f);
  EXPECT_EQ(lone.nearest[0], 0u);
  EXPECT_EQ(edt_nearest(std::vector<std::uint8_t>{1}, 1, 1).dist[0], 0.0f);

  std::vector<std::uint8_t> one(7 * 5, 0);
  one[2 * 7 + 3] = 1;
  const Edt e = edt_nearest(one, 7, 5);
  EXPECT_FLOAT_EQ(e.dist[0], std::sqrt(13.0f));
  for (const std::uint32_t n : e.nearest) EXPECT_EQ(n, 17u);

  // Equally near in a row: the smaller x; in a column: the smaller y.
  std::vector<std::uint8_t> row(5, 0);
  row[0] = row[4] = 1;
  EXPECT_EQ(edt_nearest(row, 5, 1).nearest[2], 0u);
  EXPECT_EQ(edt_nearest(row, 1, 5).nearest[2], 0u);

  // A size that does not match the mask: everything far, index 0.
  const Edt bad = edt_nearest(std::vector<std::uint8_t>(6, 1), 4, 2);
  for (const float d : bad.dist) EXPECT_EQ(d, 1e20f);
}

TEST(EffectsDistance, ExactTransformDoesNotDependOnTheThreadCount) {
  const std::vector<std::uint8_t> mask = random_mask(640, 480, 77, 5000);
  const Edt a = edt_nearest(mask, 640, 480);
  const base::WorkerLimit one(1);
  const Edt b = edt_nearest(mask, 640, 480);
  EXPECT_EQ(a.dist, b.dist);
  EXPECT_EQ(a.nearest, b.nearest);
}

// A fully covered s × s square at (o, o) on an empty w × w map.
Map square(std::size_t w, std::size_t o, std::size_t s) {
  Map m(std::vector<float>(w * w, 0.0f), w, w);
  for (std::size_t y = o; y < o + s; ++y) {
    for (std::size_t x = o; x < o + s; ++x) m.data[y * w + x] = 1.0f;
  }
  return m;
}

TEST(EffectsDistance, FieldsOfAFullSquareAgreeInBothForms) {
  const Map m = square(15, 4, 7);
  const auto at = [](const std::vector<float>& d, std::size_t x, std::size_t y) { return d[y * 15 + x]; };
  for (const bool chamfer : {true, false}) {
    const std::vector<float> in = dist_inside_by(m, chamfer);
    const std::vector<float> out = dist_outside_by(m, chamfer);
    EXPECT_FLOAT_EQ(at(in, 4, 7), 0.5f) << chamfer;  // border pixel
    EXPECT_FLOAT_EQ(at(in, 5, 7), 1.5f) << chamfer;
    EXPECT_FLOAT_EQ(at(in, 7, 7), 3.5f) << chamfer;  // centre
    EXPECT_FLOAT_EQ(at(in, 3, 7), -0.5f) << chamfer;
    EXPECT_FLOAT_EQ(at(out, 3, 7), 0.5f) << chamfer;  // shares a side with the square
    EXPECT_FLOAT_EQ(at(out, 1, 7), 2.5f) << chamfer;
    EXPECT_FLOAT_EQ(at(out, 4, 7), -0.5f) << chamfer;
  }
}

TEST(EffectsDistance, FractionalCoverageMovesTheEdge) {
  // Column 2 covered 0.3, columns 3.. full, columns 0..1 empty.
  Map m(std::vector<float>(8 * 5, 0.0f), 8, 5);
  for (std::size_t y = 0; y < 5; ++y) {
    m.data[y * 8 + 2] = 0.3f;
    for (std::size_t x = 3; x < 8; ++x) m.data[y * 8 + x] = 1.0f;
  }
  const std::vector<float> chamfer = dist_inside_by(m, true);
  EXPECT_FLOAT_EQ(chamfer[2 * 8 + 2], -0.2f);
  EXPECT_FLOAT_EQ(chamfer[2 * 8 + 3], 0.8f);
  const std::vector<float> exact = dist_inside_by(m, false);
  EXPECT_FLOAT_EQ(exact[2 * 8 + 2], 0.5f);
  EXPECT_FLOAT_EQ(exact[2 * 8 + 3], 1.5f);
  // Outside, the edge sits 1 − 0.3 beyond the partial pixel's centre.
  EXPECT_FLOAT_EQ(dist_outside_by(m, true)[2 * 8 + 1], 1.2f);
  EXPECT_FLOAT_EQ(dist_outside_by(m, false)[2 * 8 + 1], 1.2f);
  // No covered pixel at all: far everywhere.
  const Map none(std::vector<float>(12, 0.0f), 4, 3);
  EXPECT_EQ(dist_outside_by(none, false)[5], 1e10f - 0.5f + 1.0f);
  EXPECT_GT(dist_outside_by(none, true)[5], 1e19f);
}

TEST(EffectsDistance, DilateAndLocalCoverage) {
  const Map m = square(11, 4, 3);
  EXPECT_EQ(dilate(m, 0.0f).data, m.data);
  const Map d1 = dilate(m, 1.0f);
  EXPECT_EQ(d1.data[5 * 11 + 3], 1.0f);  // next to the square
  EXPECT_EQ(d1.data[5 * 11 + 2], 0.0f);  // two away
  Map half = m;
  for (float& v : half.data) v *= 0.5f;
  const Map dq = dilate(half, 0.25f);
  EXPECT_FLOAT_EQ(dq.data[5 * 11 + 5], 0.75f);
  const Map dq_full = dilate(m, 0.25f);
  EXPECT_FLOAT_EQ(dq_full.data[5 * 11 + 3], 0.25f);

  const Map flat(std::vector<float>(20, 0.5f), 5, 4);
  for (const float v : local_coverage(flat).data) EXPECT_EQ(v, 1.0f);
  const Map zero(std::vector<float>(20, 0.0f), 5, 4);
  EXPECT_EQ(local_coverage(zero).data, zero.data);
}

TEST(EffectsDistance, EdgeDistanceSidesAndMissingEdges) {
  // One vertical edge at column 2 of a 5 × 5 grid, normal pointing right (into the shape), its line
  // through the pixel centres.
  EdgeIndex index;
  index.w = index.h = 5;
  index.labels.assign(25, 0);
  for (std::uint32_t y = 0; y < 5; ++y) {
    index.edges.push_back({y * 5 + 2, 0.5f, 1.0f, 0.0f, 0.0f});
    index.labels[y * 5 + 2] = static_cast<std::uint32_t>(index.edges.size());
  }
  EXPECT_FLOAT_EQ(*edge_distance(index, 4, 2, 2, 2, true), 2.0f);
  EXPECT_FALSE(edge_distance(index, 0, 2, 2, 2, true).has_value());
  EXPECT_FLOAT_EQ(*edge_distance(index, 0, 2, 2, 2, false), 2.0f);
  EXPECT_FALSE(edge_distance(index, 4, 2, 2, 2, false).has_value());
  EXPECT_FALSE(edge_distance(index, 2, 2, 2, 2, true).has_value());  // on the line: s = 0
  EXPECT_FALSE(edge_distance(index, 4, 2, 1, 2, true).has_value());  // no edge there
  EXPECT_FALSE(edge_distance(index, 4, 2, 9, 2, true).has_value());  // off the grid
  index.edges[2].nx = 0.0f;                                          // degenerate normal
  EXPECT_FALSE(edge_distance(index, 4, 2, 2, 2, true).has_value());
}

}  // namespace
}  // namespace ostrel::compose::effects
