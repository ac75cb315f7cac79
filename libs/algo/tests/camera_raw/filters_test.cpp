/*
 * Runs the camera-raw kernels (box, Gaussian and guided filters, haze recovery, edge mask,
 * vignette, tone curves) on tiny planes whose results can be worked out by hand. A plane is a flat
 * row-major vector, so its width and height travel beside it. The row kernels change a row of
 * pixels in place, which is why each check starts from a fresh row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/camera_raw/stages.hpp"

namespace ostrel::algo::camera_raw {
namespace {

TEST(CameraRawFilters, BoxMeanRepeatsTheEdgeSample) {
  const Plane p = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(box_mean(p, 3, 2, 0), p);
  const Plane flat(12, 0.7f);
  // Radius 9 reaches past both sides of the 4 × 3 plane, so the edge rule must hold for windows
  // larger than the image.
  for (std::size_t r : {1u, 2u, 9u}) {
    for (float v : box_mean(flat, 4, 3, r)) EXPECT_NEAR(v, 0.7f, 1e-6f) << r;
  }
  Plane corner(16, 0.0f);
  corner[0] = 1;
  // At the corner, four of the nine window positions fall back on sample (0, 0): itself and the
  // three positions above, left and diagonal. That gives 4/9; averaging in-plane samples only
  // would give 1/4.
  EXPECT_FLOAT_EQ(box_mean(corner, 4, 4, 1)[0], 4.0f / 9.0f);
}

TEST(CameraRawFilters, GaussRadiiFollowTheThreeBoxRule) {
  const struct {
    float sigma;
    std::array<std::size_t, 3> radii;
  } cases[] = {{0.3f, {1, 0, 0}}, {0.5f, {1, 0, 0}}, {1, {0, 0, 1}}, {2, {1, 1, 2}}, {3, {2, 2, 3}}, {10, {9, 9, 10}}};
  // A box of radius r has variance ((2r + 1)² − 1) / 12, and variances add: {9, 9, 10} gives 30 +
  // 30 + 36.7 = 96.7, near 10² = 100. The two sigmas below 1 expect their single box first, not
  // last.
  for (const auto& c : cases) EXPECT_EQ(gauss_radii(c.sigma), c.radii) << c.sigma;
  const Plane p = {0, 1, 0, 1, 0, 1};
  // The blur starts at sigma 0.3: just below it the plane comes back unchanged, and at 0.3 the
  // radii {1, 0, 0} leave a single box pass, because radius 0 changes nothing.
  EXPECT_EQ(gauss(p, 3, 2, 0.29f), p);
  EXPECT_EQ(gauss(p, 3, 2, 0.3f), box_mean(p, 3, 2, 1));
}

TEST(CameraRawFilters, GuidedKeepsStepsAndConstants) {
  const std::size_t w = 20, h = 6;
  Plane step(w * h);
  for (std::size_t i = 0; i < step.size(); ++i) step[i] = i % w < 10 ? 0.2f : 0.8f;
  const Plane out = guided(step, step, w, h, 3, 0.005f);
  // Samples 9 and 10 of row 0 are the last dark and the first bright one. A window split about
  // evenly has variance near 0.3² = 0.09, far above the 0.005 regulariser, so most of the 0.6 jump
  // must survive.
  EXPECT_GT(out[10] - out[9], 0.55f);
  EXPECT_NEAR(out[0], 0.2f, 1e-4f);
  const Plane flat(w * h, 0.4f);
  for (float v : guided(flat, flat, w, h, 3, 0.005f)) EXPECT_NEAR(v, 0.4f, 1e-6f);
  for (float v : guided_fast(flat, flat, 5, 3, 2, 0.005f, 2)) EXPECT_NEAR(v, 0.4f, 1e-6f);
  // On a smooth ramp the subsampled filter follows the direct one closely.
  Plane ramp(64 * 64);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 64) / 63.0f;
  const Plane direct = guided(ramp, ramp, 64, 64, 16, 0.005f);
  const Plane fast = guided_fast(ramp, ramp, 64, 64, 16, 0.005f, 2);
  for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(direct[i], fast[i], 0.02f) << i;
}

TEST(CameraRawKernels, DarkChannelAndRecovery) {
  const Plane grid = {0.5f, 0.2f, 0.9f, 0.7f, std::nanf(""), 0.4f};
  // A reach of 5 covers the whole 3 × 2 grid from any pixel, so each output is the overall minimum
  // 0.2. The NaN must neither win the minimum nor spread.
  for (float v : dark_channel(grid, 3, 2, 5)) EXPECT_EQ(v, 0.2f);
  const std::array<float, 3> A = {0.8f, 0.8f, 0.8f};
  std::vector<Rgba> row = {{0.3f, 0.5f, 0.75f, 0.4f}};
  const Plane one(4, 1.0f), floor(4, 0.1f);
  std::vector<Rgba> same = row;
  // Transmission 1 means no haze, so the colour has to come back as it went in, and alpha is never
  // part of the recovery.
  recover_row(0, same, one, 2, 2, 1, A, 1);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(same[0][c], row[0][c], 1e-6f);
  EXPECT_EQ(same[0][3], 0.4f);
  std::vector<Rgba> near = row;
  recover_row(0, near, floor, 2, 2, 1, A, 1);
  // Recovery is (I − A) / t + A: (0.75 − 0.8) / 0.1 + 0.8 = 0.3.
  EXPECT_NEAR(near[0][2], 0.8f - 0.5f, 1e-5f);
  std::vector<Rgba> black = {{0, 0, 0, 1}};
  // A negative amount adds haze by mixing towards A. Both expected shares fit 0.25 + 0.25 · (1 −
  // t): 0.25 at t = 1 and 0.475 at t = 0.1.
  recover_row(0, black, one, 2, 2, 1, A, -1);
  EXPECT_NEAR(black[0][0], 0.25f * 0.8f, 1e-6f);
  black = {{0, 0, 0, 1}};
  recover_row(0, black, floor, 2, 2, 1, A, -1);
  EXPECT_NEAR(black[0][0], 0.475f * 0.8f, 1e-6f);
}

TEST(CameraRawKernels, EdgeMaskOnFlatAndStep) {
  const Plane flat(25, 0.5f);
  EXPECT_EQ(edge_weight(12, 5, flat, 5, 0.04f), 0.0f);
  Plane step(25, 0.0f);
  for (std::size_t i = 0; i < 25; ++i) step[i] = i % 5 >= 3 ? 0.05f : 0.0f;
  // Index 12 is row 2, column 2, whose right neighbour is on the raised side; the difference 0.05
  // exceeds the threshold 0.04, so the weight is full.
  EXPECT_EQ(edge_weight(12, 5, step, 5, 0.04f), 1.0f);
  // Index 10 is the first column of row 2. Index 9 before it is the raised end of row 1, so a
  // lookup that wrapped across rows would give a nonzero weight here.
  EXPECT_EQ(edge_weight(10, 5, step, 5, 0.04f), 0.0f);
}

TEST(CameraRawKernels, VignetteShapeAndStyles) {
  CameraRaw s;
  s.vignette_amount = -100;
  s.vignette_roundness = 100;
  VignetteShape v = vignette_shape(s, 400, 200);
  EXPECT_EQ(v.cx, 200);
  // Full roundness makes a circle on the shorter half side, 200 / 2 = 100; roundness 0 follows the
  // image and gives rx = 400 / 2.
  EXPECT_EQ(v.rx, 100);
  EXPECT_EQ(v.ry, 100);
  s.vignette_roundness = 0;
  v = vignette_shape(s, 400, 200);
  EXPECT_EQ(v.rx, 200);
  EXPECT_EQ(v.exponent, 2);
  EXPECT_FLOAT_EQ(v.inner, 0.45f);
  EXPECT_FLOAT_EQ(v.outer, 0.82f);
  s.vignette_roundness = -100;
  s.vignette_midpoint = 100;
  s.vignette_feather = 0;
  v = vignette_shape(s, 400, 200);
  EXPECT_EQ(v.exponent, 8);
  EXPECT_FLOAT_EQ(v.inner, 0.2f);
  // Feather 0 still leaves a ramp 0.02 wide, so inner and outer never coincide here.
  EXPECT_FLOAT_EQ(v.outer, 0.22f);

  VignetteShape k{.cx = 0, .rx = 1, .cy = 0, .ry = 1, .exponent = 2, .inner = 0.2f, .outer = 0.5f,
                  .style = "paintOverlay", .amount = -1};
  std::vector<Rgba> row = {{0.1f, 0.1f, 0.1f, 1}, {0.5f, 0.6f, 0.7f, 0.5f}};
  vignette_row(0, row, k);  // pixel 0 at radius 0.707, pixel 1 farther
  // Both pixels lie beyond outer = 0.5, so the effect is at full strength: amount −1 paints black
  // while alpha stays.
  EXPECT_EQ(row[1], (Rgba{0, 0, 0, 0.5f}));
  k.amount = 0.5f;
  row = {{0.5f, 0.5f, 0.5f, 1}, {0.2f, 0.2f, 0.2f, 1}};
  vignette_row(0, row, k);
  // A positive amount moves towards white: 0.2 + 0.5 · (1 − 0.2) = 0.6.
  EXPECT_NEAR(row[1][0], 0.6f, 1e-6f);
  k.style = "highlightPriority";
  k.amount = -1;
  k.highlights = 1;
  row = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  vignette_row(0, row, k);
  EXPECT_EQ(row[1], (Rgba{1, 1, 1, 1}));
  k.inner = 5;
  k.outer = 6;
  row = {{0.3f, 0.3f, 0.3f, 1}};
  vignette_row(0, row, k);
  EXPECT_EQ(row[0], (Rgba{0.3f, 0.3f, 0.3f, 1}));
}

TEST(CameraRawCurves, PointAndParametricTables) {
  const std::vector<float> id = curve_lut({}, 1024);
  // A single point does not define a curve, so it yields the same identity table as no points at
  // all.
  EXPECT_EQ(id, curve_lut(std::vector<std::pair<float, float>>{{10, 40}}, 1024));
  const std::vector<float> diag = curve_lut(std::vector<std::pair<float, float>>{{0, 0}, {255, 255}}, 1024);
  for (std::size_t k = 0; k < 1024; ++k) EXPECT_NEAR(diag[k], id[k], 1e-6f);
  const std::vector<std::pair<float, float>> lift = {{0, 0}, {64, 128}, {255, 255}};
  const std::vector<float> t = curve_lut(lift, 1024);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_GE(t.front(), 0.0f);
  EXPECT_LE(t.back(), 1.0f);
  // Input 64/255 falls at 256.75 in the table, between two entries, so the tolerance allows for
  // interpolation.
  EXPECT_NEAR(sample_lut(t, 64.0f / 255.0f), 128.0f / 255.0f, 1e-3f);
  EXPECT_EQ(curve_lut(std::vector<std::pair<float, float>>{{255, 255}, {0, 0}, {128, 200}}, 1024),
            curve_lut(std::vector<std::pair<float, float>>{{0, 0}, {128, 200}, {255, 255}}, 1024));
  EXPECT_EQ(sample_lut(t, 1.0f), t.back());
  // Outside 0..1 the lookup continues with slope 1 from the end entry instead of clamping, which
  // keeps values above white distinct.
  EXPECT_FLOAT_EQ(sample_lut(t, 1.2f), t.back() + 0.2f);
  EXPECT_FLOAT_EQ(sample_lut(t, -0.1f), t.front() - 0.1f);

  CameraRaw s;
  EXPECT_FALSE(parametric_lut(s));
  s.curve_shadows = 100;
  const auto p = parametric_lut(s);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0], 0.0f);
  EXPECT_EQ((*p)[1023], 1.0f);
  float most = 0;
  for (std::size_t i = 0; i < 1024; ++i) most = std::max(most, (*p)[i] - static_cast<float>(i) / 1023.0f);
  EXPECT_NEAR(most, 0.141f, 0.005f);
  s.curve_splits = {0, 50, 100};
  CameraRaw clamped = s;
  clamped.curve_splits = {5, 50, 95};
  // The outer splits are held to 5 and 95, so 0 and 100 give the same table as those limits.
  EXPECT_EQ(parametric_lut(s), parametric_lut(clamped));
  s = {};
  s.curve_darks = -400;
  s.curve_splits = {80, 20, 50};
  const auto falling = parametric_lut(s);
  ASSERT_TRUE(falling);
  // Even an extreme slider value with splits out of order must give a table that never falls, or
  // tones would swap order.
  EXPECT_TRUE(std::is_sorted(falling->begin(), falling->end()));
}

}  // namespace
}  // namespace ostrel::algo::camera_raw
