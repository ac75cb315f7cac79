#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ostrel/base/panic.hpp"
#include "ostrel/cms/clut.hpp"

namespace ostrel::cms {
namespace {

// A table whose single output at every node is a distinct number: node index n holds n.
Clut numbered(std::vector<std::size_t> grid) {
  std::size_t n = 1;
  for (std::size_t g : grid) n *= g;
  std::vector<float> data(n);
  std::iota(data.begin(), data.end(), 0.0f);
  return Clut(std::move(grid), 1, std::move(data));
}

float eval1(const Clut& t, std::initializer_list<float> in) {
  float out[15];
  t.eval(std::data(in), out);
  return out[0];
}

TEST(Clut, StridesAndPreconditions) {
  const Clut t({2, 3, 4}, 2, std::vector<float>(48));
  EXPECT_EQ(t.strides(), (std::vector<std::size_t>{24, 8, 2}));
  EXPECT_THROW(Clut({}, 1, {}), base::Panic);
  EXPECT_THROW(Clut({2}, 16, std::vector<float>(32)), base::Panic);
  try {
    Clut({2, 2}, 1, std::vector<float>(3));
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("CLUT data length"), std::string::npos);
  }
}

TEST(Clut, NodesEndsAndClamping) {
  // f(i, j, k) = 9i + 3j + k on a 3 × 3 × 3 grid: linear, so tetrahedral interpolation is exact.
  const Clut t = numbered({3, 3, 3});
  EXPECT_FLOAT_EQ(eval1(t, {0.5f, 0.0f, 1.0f}), 11.0f);  // a node, unchanged
  EXPECT_FLOAT_EQ(eval1(t, {1.0f, 1.0f, 1.0f}), 26.0f);  // the last node exactly
  EXPECT_FLOAT_EQ(eval1(t, {1.5f, -2.0f, 7.0f}), eval1(t, {1.0f, 0.0f, 1.0f}));
  EXPECT_FLOAT_EQ(eval1(t, {0.25f, 0.75f, 0.5f}), 9 * 0.5f + 3 * 1.5f + 1.0f);
  // One grid point along an input makes the result independent of it.
  const Clut flat = numbered({1, 3});
  EXPECT_FLOAT_EQ(eval1(flat, {0.0f, 0.5f}), eval1(flat, {0.9f, 0.5f}));
}

TEST(Clut, TetrahedraOnTiesFollowTheGreaterOrEqualSide) {
  // Node values chosen so that each tetrahedron gives a different answer at the probe.
  std::vector<float> data(8);
  for (int n = 0; n < 8; ++n) data[n] = static_cast<float>(n * n);  // X=16, Y=4, Z=1, XY=36, XZ=25, YZ=9, XYZ=49
  const Clut t({2, 2, 2}, 1, data);
  const auto weighted = [](float c1, float c2, float w1, float w2, float w3) {
    return w1 * c1 + w2 * (c2 - c1) + w3 * (49 - c2);
  };
  struct Case {
    float rx, ry, rz;
    float c1, c2;  // the vertices the table of tests picks
    float w1, w2, w3;
  };
  const Case cases[] = {
      {0.4f, 0.4f, 0.4f, 16, 36, 0.4f, 0.4f, 0.4f},  // all equal: X, XY
      {0.5f, 0.5f, 0.2f, 16, 36, 0.5f, 0.5f, 0.2f},  // rx = ry > rz
      {0.5f, 0.2f, 0.2f, 16, 36, 0.5f, 0.2f, 0.2f},  // rx > ry = rz
      {0.2f, 0.5f, 0.5f, 4, 9, 0.5f, 0.5f, 0.2f},    // ry = rz > rx: Y, YZ
      {0.5f, 0.2f, 0.5f, 16, 25, 0.5f, 0.5f, 0.2f},  // rx = rz > ry: X, XZ
      {0.2f, 0.3f, 0.6f, 1, 9, 0.6f, 0.3f, 0.2f},    // Z, YZ
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(eval1(t, {c.rx, c.ry, c.rz}), weighted(c.c1, c.c2, c.w1, c.w2, c.w3), 1e-5)
        << c.rx << " " << c.ry << " " << c.rz;
  }
}

TEST(Clut, FourInputsBlendTwoSlicesAndOthersAreMultilinear) {
  const Clut four = numbered({3, 3, 3, 3});  // linear: 27k + 9x + 3y + z
  EXPECT_FLOAT_EQ(eval1(four, {0.5f, 0.25f, 0.5f, 0.75f}), 27 + 9 * 0.5f + 3 + 1.5f);
  EXPECT_FLOAT_EQ(eval1(four, {1.0f, 0.0f, 0.0f, 0.0f}), 54.0f);  // input 0 at 1 gives the last slice
  // A slice not on the grid is never read when input 0 sits on a node.
  std::vector<float> data(16, 0.0f);
  data[8] = NAN;  // node (1, 0, 0, 0)
  const Clut guarded({2, 2, 2, 2}, 1, data);
  EXPECT_FLOAT_EQ(eval1(guarded, {0.0f, 0.3f, 0.3f, 0.3f}), 0.0f);

  const Clut two = numbered({2, 2});  // bilinear: 0, 1, 2, 3
  EXPECT_FLOAT_EQ(eval1(two, {0.25f, 0.5f}), 0.5f + 0.5f);
  const Clut five = numbered({2, 2, 2, 2, 2});
  EXPECT_FLOAT_EQ(eval1(five, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}), 15.5f);
  EXPECT_FLOAT_EQ(eval1(five, {1, 0, 1, 0, 1}), 21.0f);
  const Clut one = numbered({5});
  EXPECT_FLOAT_EQ(eval1(one, {0.6f}), 2.4f);
}

TEST(Clut, SampleCallsOncePerNodeInStorageOrder) {
  std::vector<std::pair<float, float>> seen;
  const Clut t = Clut::sample({3, 3}, [&](std::span<const float> c) {
    seen.emplace_back(c[0], c[1]);
    return c[0] * 10 + c[1];
  });
  const std::vector<std::pair<float, float>> expected = {{0, 0},   {0, 0.5f},   {0, 1},   {0.5f, 0}, {0.5f, 0.5f},
                                                         {0.5f, 1}, {1, 0},     {1, 0.5f}, {1, 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(t.outputs(), 1u);
  EXPECT_FLOAT_EQ(t.data()[5], 6.0f);
}

}  // namespace
}  // namespace ostrel::cms
