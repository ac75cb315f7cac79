/*
 * Runs short stage lists on a few floats to pin down what each stage does at its limits, then
 * checks that optimizing a pipeline drops or merges stages without changing its result. The tests
 * go through one helper that builds a pipeline and evaluates it once. The last test covers the
 * colour matrices on their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/cms/math.hpp"
#include "ostrel/cms/pipeline.hpp"

namespace ostrel::cms {
namespace {

// The length of the input list sets the pipeline's input channel count. The result buffer has 16
// zeroed slots, so it holds more channels than the tests use.
std::array<float, 16> run(std::vector<Stage> stages, std::initializer_list<float> in, std::size_t out = 3) {
  const Pipeline p{std::move(stages), in.size(), out};
  std::array<float, 16> o{};
  p.eval(std::data(in), o.data());
  return o;
}

template <class... S>
std::vector<Stage> stages(S... s) {
  return {Stage(s)...};
}

TEST(Pipeline, EncodingStagesAndClamps) {
  EXPECT_EQ(run({}, {0.1f, 0.2f, 0.3f})[2], 0.3f);
  auto v4 = run(stages(Stage::DecodeLabV4{}, Stage::EncodeLabV4{}), {1.0f, 0.5f, 0.5f});
  EXPECT_EQ(v4[0], 1.0f);
  EXPECT_EQ(v4[1], 0.5f);
  EXPECT_EQ(v4[2], 0.5f);
  // L* 120 and a* −200 lie outside the encodable range and end at 1 and 0.
  auto clamped = run(stages(Stage::EncodeLabV4{}), {120.0f, -200.0f, 0.0f});
  EXPECT_EQ(clamped[0], 1.0f);
  EXPECT_EQ(clamped[1], 0.0f);
  auto white = run(stages(Stage::LabToXyz{}), {100.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(white[0], 0.9642f);
  EXPECT_FLOAT_EQ(white[1], 1.0f);
  EXPECT_FLOAT_EQ(white[2], 0.8249f);
  auto black = run(stages(Stage::XyzToLab{}), {-0.1f, 0.0f, 0.0f});
  EXPECT_NEAR(black[0], 0.0f, 1e-5);
  EXPECT_NEAR(black[1], 0.0f, 1e-5);
  EXPECT_NEAR(black[2], 0.0f, 1e-5);
  // a* is built from the difference of the X and Y terms, so a NaN in X would reach it unless the
  // stage replaced it by zero.
  auto nan_xyz = run(stages(Stage::XyzToLab{}), {NAN, 0.0f, 0.0f});
  EXPECT_NEAR(nan_xyz[1], 0.0f, 1e-5);
  // Version 2 Lab: L* 100 is 0xFF00.
  EXPECT_NEAR(run(stages(Stage::DecodeLabV2{}), {65280.0f / 65535.0f, 0.5f, 0.5f})[0], 100.0f, 1e-4);
  // XYZ 1.0 is encoded as 0x8000, so the largest value that fits is 65535/32768, just under 2, and
  // 2.5 is clamped to 1.
  EXPECT_NEAR(run(stages(Stage::EncodeXyz{}), {1.0f, 2.5f, -1.0f})[0], 32768.0f / 65535.0f, 1e-7);
  EXPECT_EQ(run(stages(Stage::EncodeXyz{}), {1.0f, 2.5f, -1.0f})[1], 1.0f);

  // Tables clamp their input, parametric and gamma curves do not.
  Stage ramp(Stage::Curves{{Curve::table({0.0f, 1.0f}), Curve::table({0.0f, 1.0f}), Curve::gamma(1.0)}});
  auto curves = run({ramp}, {1.5f, -0.5f, 1.5f});
  EXPECT_EQ(curves[0], 1.0f);
  EXPECT_EQ(curves[1], 0.0f);
  EXPECT_EQ(curves[2], 1.5f);
  // A 3 × 1 matrix widens one channel to three; clamp then limits every live channel.
  Stage widen(Stage::Matrix{{1.0, 2.0, 3.0}, {0.0, 0.0, 0.5}, 3, 1});
  auto wide = run(stages(Stage::Clamp{}), {0.4f}, 1);
  EXPECT_EQ(wide[0], 0.4f);
  // The third channel is 3 × 0.4 + 0.5 = 1.7 before the clamp.
  auto spread = run({widen, Stage(Stage::Clamp{})}, {0.4f});
  EXPECT_FLOAT_EQ(spread[0], 0.4f);
  EXPECT_FLOAT_EQ(spread[1], 0.8f);
  EXPECT_EQ(spread[2], 1.0f);
}

TEST(Pipeline, OptimizeDropsCancelsAndMerges) {
  struct Case {
    std::vector<Stage> in;
    std::size_t kept;
  };
  const Stage identity3 = Stage::matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1});
  Stage tiny_offset = identity3, small_offset = identity3;
  // The two offsets lie on either side of the tolerance below which a matrix counts as identity:
  // 1e-13 is dropped, 1e-11 is kept.
  std::get<Stage::Matrix>(tiny_offset.v).offset[1] = 1e-13;
  std::get<Stage::Matrix>(small_offset.v).offset[1] = 1e-11;
  std::vector<float> ramp256(256);
  for (int j = 0; j < 256; ++j) ramp256[j] = static_cast<float>(j) / 255.0f;
  const Stage column(Stage::Matrix{{1.0, 2.0, 3.0}, {0.0, 0.0, 0.0}, 3, 1});
  // In the second case the inner encode and decode cancel first, which brings the outer pair
  // together so that it cancels too. One curve that is not an identity keeps its whole stage. The
  // 3 × 1 column stays apart from the 3 × 3 matrix after it, where two 3 × 3 matrices become one.
  const Case cases[] = {
      {stages(Stage::EncodeLabV4{}, Stage::DecodeLabV4{}), 0},
      {stages(Stage::LabToXyz{}, Stage::EncodeLabV4{}, Stage::DecodeLabV4{}, Stage::XyzToLab{}), 0},
      {stages(Stage::DecodeXyz{}, Stage::EncodeLabV2{}), 2},
      {{tiny_offset}, 0},
      {{small_offset}, 1},
      {{Stage(Stage::Curves{{Curve(), Curve::gamma(2.2)}})}, 1},
      {{Stage(Stage::InverseCurves{{Curve(), Curve::table(ramp256), Curve::gamma(1.0 + 1e-10)}})}, 0},
      {{Stage(Stage::Curves{})}, 0},
      {{Stage::matrix3({2, 0, 0, 0, 2, 0, 0, 0, 2}), Stage::matrix3({1, 1, 0, 0, 1, 0, 0, 0, 1})}, 1},
      {{column, Stage::matrix3({2, 0, 0, 0, 2, 0, 0, 0, 2})}, 2},
  };
  for (const Case& c : cases) {
    Pipeline p{c.in, 3, 3};
    p.optimize();
    EXPECT_EQ(p.stages.size(), c.kept) << c.in.size() << " stages";
  }

  // Merged matrices act as both in turn, offsets included.
  Stage first = Stage::matrix3({1, 2, 0, 0, 1, 0, 0, 0, 1});
  std::get<Stage::Matrix>(first.v).offset = {0.5, 0, 0};
  Stage second = Stage::matrix3({2, 0, 0, 0, 3, 0, 1, 0, 1});
  std::get<Stage::Matrix>(second.v).offset = {0, 0.25, 0};
  Pipeline both{{first, second}, 3, 3};
  // Taken before optimize(), which replaces the stages in place.
  const auto expected = run(both.stages, {0.1f, 0.2f, 0.3f});
  both.optimize();
  ASSERT_EQ(both.stages.size(), 1u);
  // The first offset has to pass through the second matrix: the 0.5 added to channel 0 is doubled
  // to 1.0, while the second offset of 0.25 is added as it stands.
  const auto merged = run(both.stages, {0.1f, 0.2f, 0.3f});
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(merged[k], expected[k]);
}

TEST(Math, PrimariesAndAdaptation) {
  const auto m = math::rgb_to_xyz_matrix({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.9505, 1.0, 1.089});
  ASSERT_TRUE(m);
  // Full red, green and blue must add up to the white point, so each row sums to one of its
  // coordinates.
  EXPECT_NEAR((*m)[3] + (*m)[4] + (*m)[5], 1.0, 1e-12);
  EXPECT_NEAR((*m)[0] + (*m)[1] + (*m)[2], 0.9505, 1e-12);
  // These primaries lie on one line, enclose no triangle and give no invertible matrix.
  EXPECT_FALSE(math::rgb_to_xyz_matrix({0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.95, 1.0, 1.09}));
  const auto same = math::bradford({0.95, 1.0, 1.09}, {0.95, 1.0, 1.09});
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(same[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
  // Adaptation has to carry the source white exactly onto the target white.
  const auto adapt = math::bradford({0.9505, 1.0, 1.089}, {0.9642, 1.0, 0.8249});
  const auto white = math::apply(adapt, {0.9505, 1.0, 1.089});
  EXPECT_NEAR(white[0], 0.9642, 1e-12);
  EXPECT_NEAR(white[2], 0.8249, 1e-12);
}

}  // namespace
}  // namespace ostrel::cms
