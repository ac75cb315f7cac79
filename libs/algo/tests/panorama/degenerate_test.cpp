/*
 * Runs one pair of tiny or thin images through feature matching and alignment, direct
 * registration, focus stacking, depth from focus and multi-band blending in turn. Results are held
 * to neutral properties such as no pairs, finite parameters, matching sizes and depths within [0,
 * 1], except for the blend, which must return its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/direct.hpp"
#include "ostrel/algo/panorama/alignment.hpp"
#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/pyramid.hpp"

namespace ostrel::algo {
namespace {

// Tiny and thin images reach every kernel's edge handling: they give neutral results, never a crash.
TEST(DegenerateSizes, TinyImagesGiveNeutralResults) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 2}, {5, 5}, {17, 2}, {40, 3}};
  for (const auto& [w, h] : sizes) {
    std::vector<float> a(w * h), b(w * h);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<float>((i * 37) % 11) / 10.0f;
      b[i] = static_cast<float>((i * 53) % 13) / 12.0f;
    }
    const panorama::GreyImage grey[] = {{w, h, a, {}}, {w, h, b, {}}};
    const auto features = panorama::detect_many(grey, 100);
    const auto pairs = panorama::match_pairs(features);
    // Images this small must yield no pair, and `align` then has to report failure instead of a
    // placement.
    EXPECT_TRUE(pairs.empty()) << w << "x" << h;
    EXPECT_FALSE(panorama::align(features, pairs, panorama::AlignOptions{}));

    const direct::GrayPlane fixed{a, w, h, {}}, moving{b, w, h, {}};
    const direct::DirectFit fit = direct::register_planes(fixed, moving, 3, direct::IDENTITY, 0);
    // A fit with too little data may divide by nearly nothing, so finiteness is checked before the
    // same parameters drive `warp`.
    for (const double p : fit.params) EXPECT_TRUE(std::isfinite(p)) << w << "x" << h;
    EXPECT_EQ(direct::warp(moving, fit.params).values.size(), w * h);

    const std::vector<float> alpha(w * h, 1.0f);
    pyramid::StackFuser fuser(w, h, 1, pyramid::FuseOptions{});
    fuser.add(a, a, alpha);
    fuser.add(b, b, alpha);
    EXPECT_EQ(std::move(fuser).finish().size(), w * h);

    const std::vector<std::vector<float>> stack{a, b};
    const dff::DffResult depth = dff::depth_from_focus(stack, a, w, h, dff::DffParams{});
    ASSERT_EQ(depth.depth.size(), w * h);
    // The range test also rejects NaN, for which both comparisons are false.
    for (const float d : depth.depth) EXPECT_TRUE(d >= 0 && d <= 1) << w << "x" << h;

    panorama::RoiImage roi;
    roi.pixels = a;
    roi.alpha = alpha;
    roi.width = w;
    roi.height = h;
    roi.channels = 1;
    const panorama::RoiImage images[] = {roi};
    const std::vector<float> weights[] = {alpha};
    // Six levels are more than these sizes can be halved: 40 goes to 20, 10, 5, 3 and 2, while a
    // side of 1 stays 1. One opaque image with full weight must still come back unchanged.
    const auto [blend, coverage] = panorama::multiband(w, h, images, weights, 6);
    ASSERT_EQ(blend.size(), w * h);
    for (std::size_t i = 0; i < blend.size(); ++i) EXPECT_NEAR(blend[i], a[i], 1e-4) << w << "x" << h;
  }
}

}  // namespace
}  // namespace ostrel::algo
