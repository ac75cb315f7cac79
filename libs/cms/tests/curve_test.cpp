/*
 * Checks how ICC curve elements are parsed and how the resulting curves are evaluated and
 * inverted. The parsing tests build elements byte by byte and expect either a curve with the
 * number of bytes it used, or an exact error text. The others go forward through gamma, table and
 * parametric curves and back again, including inputs outside 0..1 and curves that have no unique
 * inverse.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/cms/testing/icc_bytes.hpp"
#include "ostrel/cms/curve.hpp"

namespace ostrel::cms {
namespace {

using namespace testing;

Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

TEST(ParseCurve, DecodesEachEncoding) {
  struct Case {
    Bytes bytes;
    Curve curve;
    std::size_t length;
  };
  // A length is 12 bytes of header plus the data: 2 bytes per curv entry, 4 per para number, so
  // five parameters end at 12 + 20 = 32. A single curv entry is a gamma in 1/256 steps: 563 / 256
  // = 2.19921875.
  const Case cases[] = {
      {curv({}), Curve(), 12},
      {curv({563}), Curve::gamma(2.19921875), 14},
      {curv({0, 65535}), Curve::table({0.0f, 1.0f}), 16},
      {para(0, {2.2}), Curve::gamma(std::round(2.2 * 65536) / 65536), 16},
      {para(3, {2.4, 0.5, 0.25, 0.125, 0.0625}), Curve(Curve::Parametric{3, {2.4, 0.5, 0.25, 0.125, 0.0625, 0, 0}}), 32},
  };
  for (const Case& c : cases) {
    auto r = parse_curve(c.bytes);
    ASSERT_TRUE(r) << r.error().message();
    // Parametric inputs are s15Fixed16: compare through a round trip of the same quantisation.
    if (const auto* p = std::get_if<Curve::Parametric>(&c.curve.value())) {
      // std::get throws if the parser returned another kind of curve, which fails the test before
      // the parameters are compared.
      const auto& got = std::get<Curve::Parametric>(r->first.value());
      EXPECT_EQ(got.kind, p->kind);
      for (int k = 0; k < 7; ++k) EXPECT_NEAR(got.params[k], p->params[k], 1.0 / 65536);
    } else {
      EXPECT_EQ(r->first, c.curve);
    }
    EXPECT_EQ(r->second, c.length);
  }
}

TEST(ParseCurve, RefusesWithItsTexts) {
  Bytes long_curve = element("curv");
  put32(long_curve, (1u << 20) + 1);  // no entries follow: refused before any is read
  // The whole element has 32 bytes; cutting it to 28 removes the fifth parameter.
  const Bytes short_para = cut(para(3, {2.4, 1, 0, 1, 0}), 28);
  const std::pair<Bytes, std::string> cases[] = {
      {long_curve, "invalid ICC profile: curve too long"},
      {para(5, {1, 1, 1, 1, 1, 1, 1}), "unsupported ICC feature: parametric curve type 5"},
      {short_para, "ICC profile is truncated"},
      {element("abcd"), "unsupported ICC feature: curve type \"abcd\""},
      {element("cu\nv"), "unsupported ICC feature: curve type \"cu\\nv\""},
      {Bytes{'c', 'u'}, "ICC profile is truncated"},
      {cut(curv({1, 2, 3}), 17), "ICC profile is truncated"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = parse_curve(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST(Curve, EvaluatesAndInverts) {
  const Curve gamma2 = Curve::gamma(2.0);
  // Negative inputs are mirrored through zero: -(0.5²) = -0.25, and the inverse returns to -0.5.
  EXPECT_DOUBLE_EQ(gamma2.eval64(-0.5), -0.25);
  EXPECT_DOUBLE_EQ(gamma2.eval_inverse64(-0.25), -0.5);

  const Curve ramp = Curve::table({0.0f, 1.0f});
  EXPECT_DOUBLE_EQ(ramp.eval64(0.25), 0.25);
  // A table holds its end value beyond 0..1, while a NaN passes through instead of being clamped
  // to an end.
  EXPECT_DOUBLE_EQ(ramp.eval64(1.5), 1.0);
  EXPECT_DOUBLE_EQ(ramp.eval_inverse64(0.25), 0.25);
  EXPECT_TRUE(std::isnan(ramp.eval64(NAN)));

  struct Inverse {
    std::vector<float> table;
    float y;
    float x;
  };
  // Positions are index / (n - 1). In the second row 0.75 lies halfway between entries 2 and 3, so
  // x = 2.5 / 3 = 5/6; in the third it lies halfway between entries 0 and 1, so x = 0.5 / 2 =
  // 0.25.
  const Inverse inverses[] = {
      {{0, 0, 0.5f, 1}, 0.0f, 1.0f / 3},   // end of the leading flat run
      {{0, 0, 0.5f, 1}, 0.75f, 5.0f / 6},  // inside
      {{1, 0.5f, 0}, 0.75f, 0.25f},        // decreasing
      {{1, 0.5f, 0}, 1.2f, 0.0f},
      {{0.5f, 0.5f, 0.5f}, 0.5f, 1.0f},  // flat: y at the ends
      {{0.5f, 0.5f, 0.5f}, 0.7f, 0.0f},
      {{0.3f}, 0.7f, 0.7f},  // fewer than two entries: unchanged
  };
  for (const Inverse& c : inverses) EXPECT_FLOAT_EQ(table_inverse(c.table, c.y), c.x);
}

TEST(Curve, ParametricFunctionsAndTheirInverses) {
  const std::array<double, 7> srgb = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};
  // 0.5 is above the break at 0.04045, so the power applies: ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.2140.
  EXPECT_NEAR(para(3, srgb, 0.5), 0.2140, 5e-5);
  ASSERT_TRUE(para_inverse(3, srgb, para(3, srgb, 0.5)));
  EXPECT_NEAR(*para_inverse(3, srgb, para(3, srgb, 0.5)), 0.5, 1e-12);
  // b is not 0, so negative inputs follow the linear segment instead of mirroring.
  EXPECT_DOUBLE_EQ(para(3, srgb, -0.5), -0.5 / 12.92);
  // Mirrored when b and d are 0.
  const std::array<double, 7> pure = {2.0, 1, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(para(3, pure, -0.5), -0.25);
  EXPECT_DOUBLE_EQ(*para_inverse(3, pure, -0.25), -0.5);

  struct Case {
    std::uint16_t kind;
    std::array<double, 7> p;
  };
  const Case kinds[] = {
      {1, {2.2, 1.5, -0.1, 0, 0, 0, 0}},
      {2, {1.8, 1.1, 0.05, 0.02, 0, 0, 0}},
      {4, {2.2, 0.9, 0.1, 0.2, 0.1, 0.01, 0.005}},
  };
  for (const Case& c : kinds) {
    // All three inputs lie on the power segment of each kind, where the curve rises strictly and x
    // can be recovered. The highest break is 0.1, in kind 4.
    for (double x : {0.2, 0.5, 0.9}) {
      const Curve curve(Curve::Parametric{c.kind, c.p});
      EXPECT_NEAR(curve.eval_inverse64(curve.eval64(x)), x, 1e-9) << c.kind << " at " << x;
    }
  }
  // Without a closed form (a = 0) the bisection answers inside 0..1.
  const Curve flat(Curve::Parametric{1, {2.0, 0, 0.5, 0, 0, 0, 0}});
  EXPECT_FALSE(para_inverse(1, {2.0, 0, 0.5, 0, 0, 0, 0}, 0.3));
  for (double y : {-1.0, 0.0, 0.3, 2.0}) {
    const double x = flat.eval_inverse64(y);
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
}

}  // namespace
}  // namespace ostrel::cms
