#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo {
namespace {

// Fine checkerboard detail whose contrast rises to the left (`left` true) or the right.
std::vector<float> detail(std::size_t w, std::size_t h, bool sharp_left) {
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const bool sharp = (x < w / 2) == sharp_left;
      const float amp = sharp ? 0.4f : 0.02f;
      out[y * w + x] = 0.5f + (((x / 2 + y / 2) % 2) ? amp : -amp);
    }
  }
  return out;
}

panorama::RoiImage roi(std::vector<float> grey, std::size_t w, std::size_t h, std::int32_t x, std::int32_t y) {
  panorama::RoiImage r;
  r.pixels = std::move(grey);
  r.alpha.assign(w * h, 1.0f);
  r.width = w;
  r.height = h;
  r.channels = 1;
  r.x = x;
  r.y = y;
  return r;
}

TEST(MultiBand, AgreeingImagesBlendToThemselves) {
  const std::size_t w = 64, h = 48;
  std::vector<float> grey(w * h);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
  // Two copies of one picture, each weighted on half of it, then one with all the weight.
  std::vector<float> left(w * h), right(w * h);
  for (std::size_t i = 0; i < grey.size(); ++i) (i % w < w / 2 ? left : right)[i] = 1;
  const panorama::RoiImage both[] = {roi(grey, w, h, 0, 0), roi(grey, w, h, 0, 0)};
  const std::vector<float> halves[] = {left, right};
  for (std::size_t levels : {1u, 4u}) {
    const auto [out, coverage] = panorama::multiband(w, h, both, halves, levels);
    ASSERT_EQ(out.size(), w * h);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], grey[i], 1e-4) << i;
      ASSERT_GT(coverage[i], 0.99f);
    }
  }
}

TEST(MultiBand, UncoveredCanvasStaysEmptyAndOffsetsPlaceImages) {
  const std::size_t w = 40, h = 20;
  const panorama::RoiImage one[] = {roi(std::vector<float>(10 * 10, 0.75f), 10, 10, 25, 5)};
  const std::vector<float> weight[] = {std::vector<float>(100, 1.0f)};
  const auto [out, coverage] = panorama::multiband(w, h, one, weight, 3);
  EXPECT_NEAR(out[10 * w + 30], 0.75f, 1e-5);
  EXPECT_NEAR(coverage[10 * w + 30], 1.0f, 1e-5);
  EXPECT_EQ(coverage[0], 0.0f);
  EXPECT_EQ(coverage[19 * w + 5], 0.0f);
}

TEST(Seams, EveryCoveredCellGetsACoveringImage) {
  const std::size_t w = 30, h = 10;
  std::vector<float> a(w * h, 0.2f), b(w * h, 0.8f);
  std::vector<std::uint8_t> ma(w * h, 0), mb(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) {
    if (i % w < 20) ma[i] = 1;
    if (i % w >= 10 && i % w < 28) mb[i] = 1;
  }
  const std::vector<float> values[] = {a, b};
  const std::vector<std::uint8_t> masks[] = {ma, mb};
  const std::size_t order[] = {0, 1};
  const auto labels = panorama::seam_labels(w, h, values, masks, order);
  ASSERT_EQ(labels.size(), w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    if (x < 10) EXPECT_EQ(labels[i], 0);
    else if (x >= 20 && x < 28) EXPECT_EQ(labels[i], 1);
    else if (x >= 28) EXPECT_EQ(labels[i], -1);
    else EXPECT_TRUE(labels[i] == 0 || labels[i] == 1);
  }
}

TEST(LaplacianPyramid, CollapseRestoresTheImage) {
  const std::size_t w = 37, h = 23, c = 3;
  std::vector<float> v(w * h * c);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  const auto lap = pyramid::laplacian(w, h, c, v, 5);
  EXPECT_EQ(lap.size(), 5u);
  const pyramid::Level back = pyramid::collapse(lap, c);
  ASSERT_EQ(back.values.size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(back.values[i], v[i], 1e-5) << i;
}

TEST(FocusStack, SharpestHalfOfEachImageWins) {
  const std::size_t w = 96, h = 64;
  const std::vector<float> a = detail(w, h, true), b = detail(w, h, false);
  const std::vector<float> alpha(w * h, 1.0f);
  const auto sa = pyramid::stack_score(w, h, a, alpha), sb = pyramid::stack_score(w, h, b, alpha);
  EXPECT_GT(sa[20 * w + 10], sb[20 * w + 10]);
  EXPECT_LT(sa[20 * w + 80], sb[20 * w + 80]);

  pyramid::FuseOptions options;
  pyramid::StackFuser fuser(w, h, 1, options);
  fuser.add(a, a, alpha);
  fuser.add(b, b, alpha);
  const std::vector<float> fused = std::move(fuser).finish();
  ASSERT_EQ(fused.size(), w * h);
  // Far from the switch the fused picture is the sharp one.
  for (std::size_t y = 8; y < h - 8; ++y) {
    for (std::size_t x : {8u, 20u, 76u, 88u}) {
      const float want = (x < w / 2 ? a : b)[y * w + x];
      ASSERT_NEAR(fused[y * w + x], want, 0.08) << x << "," << y;
    }
  }
}

TEST(FocusStack, EmptyFuserGivesZerosAndTransparentPixelsScoreBelowAll) {
  pyramid::StackFuser fuser(8, 8, 2, pyramid::FuseOptions{});
  const std::vector<float> out = std::move(fuser).finish();
  EXPECT_EQ(out, std::vector<float>(8 * 8 * 2, 0.0f));
  const std::vector<float> luma(16, 0.5f), alpha(16, 0.25f);
  for (float s : pyramid::stack_score(4, 4, luma, alpha)) EXPECT_EQ(s, -1.0f);
}

TEST(DepthFromFocus, DepthFollowsTheSharpLayer) {
  const std::size_t w = 96, h = 64;
  const std::vector<std::vector<float>> stack{detail(w, h, true), detail(w, h, false)};
  const dff::DffParams params{1, 1, 3, 3, 1e-4f, 3.0f, 0.04f, 1.0f, 1.0f};
  const std::vector<float> guide(w * h, 0.5f);
  const dff::DffResult r = dff::depth_from_focus(stack, guide, w, h, params);
  ASSERT_EQ(r.depth.size(), w * h);
  EXPECT_LT(r.depth[32 * w + 10], 0.25f);
  EXPECT_GT(r.depth[32 * w + 85], 0.75f);
  for (float d : r.depth) ASSERT_TRUE(d >= 0 && d <= 1);
  // Sizes that disagree give zeros rather than reading past a plane.
  const dff::DffResult bad = dff::depth_from_focus(stack, guide, w + 1, h, params);
  for (float d : bad.depth) EXPECT_EQ(d, 0.0f);
}

TEST(Blending, SameBytesOnOneAndManyThreads) {
  const std::size_t w = 80, h = 56;
  const std::vector<float> a = detail(w, h, true), b = detail(w, h, false), alpha(w * h, 1.0f);
  const auto run = [&](std::size_t threads) {
    base::WorkerLimit limit(threads);
    pyramid::StackFuser fuser(w, h, 1, pyramid::FuseOptions{});
    fuser.add(a, a, alpha);
    fuser.add(b, b, alpha);
    std::vector<float> all = std::move(fuser).finish();
    const std::vector<std::vector<float>> stack{a, b};
    const auto depth = dff::depth_from_focus(stack, a, w, h, dff::DffParams{});
    all.insert(all.end(), depth.depth.begin(), depth.depth.end());
    const panorama::RoiImage imgs[] = {roi(a, w, h, 0, 0), roi(b, w, h, 10, 4)};
    const std::vector<float> weights[] = {std::vector<float>(w * h, 1.0f), std::vector<float>(w * h, 0.5f)};
    const auto [blend, cover] = panorama::multiband(w + 10, h + 4, imgs, weights, 4);
    all.insert(all.end(), blend.begin(), blend.end());
    return all;
  };
  const auto one = run(1);
  const auto many = run(8);
  ASSERT_EQ(one.size(), many.size());
  EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
}

}  // namespace
}  // namespace ostrel::algo
