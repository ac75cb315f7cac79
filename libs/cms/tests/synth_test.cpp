/*
 * Checks the synthetic press model from the inks upwards: colours of paper and solids, separation
 * of Lab colours into CMYK, the tables filled from those separations and the profile that wraps
 * them. The tests share one coated model. Small grids keep the table tests quick, and exact
 * comparisons are used where results must not depend on threading.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/synth.hpp"

namespace ostrel::cms::synth {
namespace {

// Built on first use and shared from then on; it is const, so no test can change it for the next.
const CmykModel& model() {
  static const CmykModel m = CmykModel::coated(CmykParams::coated().dot_gain);
  return m;
}

TEST(CmykModel, PaperAndInks) {
  const auto white = model().lab({0, 0, 0, 0});
  EXPECT_EQ(white[0], 100.0);
  EXPECT_NEAR(white[1], 0.0, 1e-12);
  EXPECT_NEAR(white[2], 0.0, 1e-12);
  const auto paper = model().xyz({0, 0, 0, 0});
  // The paper reflects only about 88 % in Y, yet its L* above is exactly 100: lab() is relative to
  // the paper, xyz() is not.
  EXPECT_NEAR(paper[1], 0.8761832947230308, 1e-15);
  // Solid black is the paper scaled down to the black floor.
  EXPECT_NEAR(model().xyz({0, 0, 0, 1})[1], 0.005257099768338185 + 0.01573597087826479, 1e-12);
  // Out-of-range inks are clamped.
  EXPECT_EQ(model().lab({2, -1, 0.5, 0}), model().lab({1, 0, 0.5, 0}));
  const GamutBoundary boundary = gamut_boundary(model(), CmykParams::coated());
  EXPECT_NEAR(boundary.l_min, 6.09, 0.01);
  // All four solids together are darker than l_min, so the boundary's black is not the full
  // overprint.
  EXPECT_LT(model().lab({1, 1, 1, 1})[0], boundary.l_min);
}

TEST(Separation, WhiteGreysAndTheInkLimit) {
  const CmykParams params = CmykParams::coated();
  EXPECT_EQ(separate(model(), params, {100, 0, 0}, std::nullopt), (std::array<double, 4>{0, 0, 0, 0}));
  // A light grey needs little of each ink: below the black start no black is generated.
  const auto light = separate(model(), params, {90, 0, 0}, std::nullopt);
  EXPECT_EQ(light[3], 0.0);
  EXPECT_LE(std::min({light[0], light[1], light[2]}), 0.2);
  for (double l : {5.0, 20.0, 35.0}) {
    for (double a : {-60.0, 0.0, 60.0}) {
      const auto inks = separate(model(), params, {l, a, -a / 2}, std::nullopt);
      // The limit is 300 % over all four inks: with black at 0.5, the other three may reach 2.5.
      // Several targets are dark and strongly coloured, where the demand for ink is high.
      EXPECT_LE((inks[0] + inks[1]) + inks[2], 3.0 - inks[3] + 1e-12) << l << " " << a;
    }
  }
  // A dark neutral gets black.
  EXPECT_GT(separate(model(), params, {30, 0, 0}, std::nullopt)[3], 0.3);
}

TEST(Tables, SameOnAnyNumberOfThreadsAndPerceptualScalesBlack) {
  CmykParams small = CmykParams::coated();
  small.b2a_grid = 7;
  const GamutBoundary boundary = gamut_boundary(model(), small);
  const Clut pooled = b2a_table(model(), small, &boundary);
  Clut serial = [&] {
    // The limit is tied to the lambda's scope, so it ends before the later tables are built.
    const base::WorkerLimit one(1);
    return b2a_table(model(), small, &boundary);
  }();
  // Exact equality, because splitting the work must not change a single value. EXPECT_TRUE also
  // avoids printing both tables on failure.
  EXPECT_TRUE(pooled.data() == serial.data());
  // The darkest node of the perceptual table aims at the press's own black.
  const Clut colorimetric = b2a_table(model(), small, nullptr);
  const auto target = perceptual_target({0, 0, 0}, boundary);
  EXPECT_EQ(target[0], boundary.l_min);
  EXPECT_NE(std::vector<float>(pooled.data().begin(), pooled.data().begin() + 4),
            std::vector<float>(colorimetric.data().begin(), colorimetric.data().begin() + 4));
}

TEST(Tables, PerceptualTargetsStayWithinTheBoundary) {
  const GamutBoundary boundary = gamut_boundary(model(), CmykParams::coated());
  const auto grey = perceptual_target({50, 0, 0}, boundary);
  // A neutral colour has to stay neutral, without picking up a tint from the compression.
  EXPECT_EQ(grey[1], 0.0);
  EXPECT_EQ(grey[2], 0.0);
  const auto vivid = perceptual_target({50, 120, 0}, boundary);
  EXPECT_LT(vivid[1], 120.0);
  EXPECT_GT(vivid[1], 0.0);
}

TEST(Profile, OneNodeA2BAndLut16Wrapping) {
  // A grid of one has only the node without ink, so its three values are the Lab of bare paper.
  CmykParams tiny = CmykParams::coated();
  tiny.a2b_grid = 1;
  tiny.b2a_grid = 2;
  const Profile p = cmyk_profile(tiny);
  const Clut& a2b = p.a2b[0]->stages[1].as<Stage::Clut>()->table;
  ASSERT_EQ(a2b.data().size(), 3u);
  EXPECT_FLOAT_EQ(a2b.data()[0], 65280.0f / 65535.0f);  // L* 100 in the legacy encoding
  EXPECT_FLOAT_EQ(a2b.data()[1], 32768.0f / 65535.0f);
  EXPECT_EQ(p.a2b[0]->kind, LutKind::Lut16);
  EXPECT_EQ(p.a2b[0]->stages[0], Stage(Stage::Curves{std::vector<Curve>(4, Curve::table({0.0f, 1.0f}))}));
  // The profile stores the white in steps of 1/65536, so the model's value is rounded the same way
  // before comparing.
  EXPECT_EQ(p.media_white[0], std::round(model().paper[0] * 65536) / 65536);
}

}  // namespace
}  // namespace ostrel::cms::synth
