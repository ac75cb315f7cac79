// Response curves: the repairs of a point list, and evaluation against the Hermite formula written
// out plainly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/paint/curve.hpp"

namespace ostrel::paint {
namespace {

using Points = std::vector<std::pair<float, float>>;

ResponseCurve curve(const Points& p) {
  return ResponseCurve::from_points(p);
}

// The cubic Hermite value of segment k, as written: y0·h00 + h·m0·h10 + y1·h01 + h·m1·h11.
float reference_eval(const ResponseCurve& c, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const std::size_t n = c.size();
  if (t <= c.x(0)) return c.y(0);
  if (t >= c.x(n - 1)) return c.y(n - 1);
  std::size_t k = 0;
  while (k + 2 < n && c.x(k + 1) <= t) ++k;
  const float h = c.x(k + 1) - c.x(k);
  const float s = (t - c.x(k)) / h;
  const float s2 = s * s;
  const float s3 = s2 * s;
  const float y = c.y(k) * (2 * s3 - 3 * s2 + 1) + h * c.slope(k) * (s3 - 2 * s2 + s) +
                  c.y(k + 1) * (3 * s2 - 2 * s3) + h * c.slope(k + 1) * (s3 - s2);
  return std::clamp(y, c.y(k), c.y(k + 1));
}

TEST(ResponseCurve, UnusableListsGiveTheIdentity) {
  for (const Points& p :
       {Points{}, Points{{0.3f, 0.4f}}, Points{{NAN, 0.2f}, {INFINITY, 1.0f}, {0.5f, -INFINITY}}}) {
    const ResponseCurve c = curve(p);
    EXPECT_TRUE(c.is_identity());
    EXPECT_EQ(c.eval(0.37f), 0.37f);
    EXPECT_EQ(c.eval(-3.0f), 0.0f);
    EXPECT_EQ(c.eval(NAN), 0.0f);
  }
}

TEST(ResponseCurve, RepairsOfThePointList) {
  EXPECT_EQ(curve({{0.7f, 0.9f}, {0.0f, 0.1f}, {0.3f, 0.5f}, {1.0f, 1.0f}}),
            curve({{0.0f, 0.1f}, {0.3f, 0.5f}, {0.7f, 0.9f}, {1.0f, 1.0f}}));
  // Equal x: the first pair's x and the last pair's y.
  const ResponseCurve dup = curve({{0.0f, 0.0f}, {0.5f, 0.2f}, {0.5000001f, 0.6f}, {1.0f, 1.0f}});
  EXPECT_EQ(dup.size(), 3u);
  EXPECT_EQ(dup.x(1), 0.5f);
  EXPECT_EQ(dup.y(1), 0.6f);
  // −0 sorts before +0, whatever the input order.
  const ResponseCurve zeros = curve({{0.0f, 0.3f}, {-0.0f, 0.7f}, {1.0f, 1.0f}});
  EXPECT_EQ(zeros.size(), 2u);
  EXPECT_EQ(zeros.eval(0.0f), 0.3f);
  // Twenty points keep the sixteen lowest.
  Points many;
  for (int i = 19; i >= 0; --i) many.emplace_back(i / 19.0f, i / 40.0f);
  const ResponseCurve c16 = curve(many);
  EXPECT_EQ(c16.size(), 16u);
  EXPECT_EQ(c16.eval(0.95f), 15 / 40.0f);
  // Falling points are raised to a flat curve; out-of-range points are clamped.
  const ResponseCurve flat = curve({{0.0f, 1.0f}, {1.0f, 0.0f}});
  for (float t : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(flat.eval(t), 1.0f);
  EXPECT_EQ(curve({{-0.5f, 2.0f}, {1.0f, 1.0f}}), curve({{0.0f, 1.0f}, {1.0f, 1.0f}}));
}

TEST(ResponseCurve, EvaluatesTheHermiteFormulaWithinEachSegment) {
  const ResponseCurve line = curve({{0.0f, 0.2f}, {1.0f, 0.8f}});
  for (float t = 0.0f; t <= 1.0f; t += 0.05f) EXPECT_NEAR(line.eval(t), 0.2f + 0.6f * t, 1e-6f);
  EXPECT_EQ(line.eval(-1.0f), 0.2f);
  EXPECT_EQ(line.eval(2.0f), 0.8f);

  const ResponseCurve c = curve({{0.1f, 0.05f}, {0.3f, 0.6f}, {0.35f, 0.62f}, {0.8f, 0.63f}, {0.9f, 1.0f}});
  for (int i = 0; i <= 1000; ++i) {
    const float t = static_cast<float>(i) / 1000.0f;
    const float y = c.eval(t);
    ASSERT_EQ(y, reference_eval(c, t)) << t;
    ASSERT_TRUE(y >= 0.0f && y <= 1.0f);
  }
  // Never decreasing.
  float last = 0.0f;
  for (int i = 0; i <= 1000; ++i) {
    const float y = c.eval(static_cast<float>(i) / 1000.0f);
    ASSERT_GE(y, last);
    last = y;
  }
}

}  // namespace
}  // namespace ostrel::paint
