/*
 * Checks the per-pixel tone and saturation functions and the two area filters of retouch on small
 * inputs. The colour tests compare results with closed-form values worked out in double from the
 * luma helper, so a change to a curve shows up as a numeric difference. The filter tests build
 * interleaved sample buffers, hand views of them to the filters and compare the output with a slow
 * reference computed from the same buffer. That reference also supplies the blurred values for the
 * sharpening test, so an error in it would affect both.
 */
#include "ostrel/algo/retouch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ostrel::algo::retouch {
namespace {

// The weights sum to 1, so a grey has its own value as luma, and moving a colour along the line
// through its grey leaves luma unchanged. The gamut and sponge checks rely on both.
double luma(const Rgb& c) {
  return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

void expect_rgb(const Rgb& got, const std::array<double, 3>& want, double tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

TEST(DabEffects, ToneCurvesAtKnownPoints) {
  using enum ToneRange;
  // Dodging midtones at exposure 1 moves a value v towards v^0.5 by the weight 4v(1 − v). At 0.5
  // the weight is 4 × 0.5 × 0.5 = 1, so the result is exactly the square root.
  const double g = std::sqrt(0.5);
  struct Case {
    const char* what;
    Rgb in;
    ToneRange range;
    // With burn false the case dodges. With protect true the curve acts on luma, otherwise on each
    // channel by itself.
    bool burn, protect;
    float exposure;
    std::array<double, 3> want;
  };
  const Case cases[] = {
      {"zero exposure", {0.3f, 0.6f, 0.9f}, Midtones, false, true, 0.0f, {0.3, 0.6, 0.9}},
      {"negative exposure", {0.3f, 0.6f, 0.9f}, Shadows, true, false, -2.0f, {0.3, 0.6, 0.9}},
      {"dodge midtones grey", {0.5f, 0.5f, 0.5f}, Midtones, false, true, 1.0f, {g, g, g}},
      {"burn shadows of black stays", {0.0f, 0.0f, 0.0f}, Shadows, true, false, 1.0f, {0, 0, 0}},
      {"dodge shadows of black", {0.0f, 0.0f, 0.0f}, Shadows, false, false, 1.0f, {1, 1, 1}},
      // Protected black has no luma to scale by: it becomes the grey the curve gives.
      {"protected black", {0.0f, 0.0f, 0.0f}, Shadows, false, true, 0.5f, {0.5, 0.5, 0.5}},
      // k = 0.5 × 0.8² = 0.32: burn gives 0.8 × 0.68, dodge 0.8 + 0.2 × 0.32.
      {"burn highlights", {0.8f, 0.8f, 0.8f}, Highlights, true, false, 0.5f, {0.544, 0.544, 0.544}},
      {"dodge highlights", {0.8f, 0.8f, 0.8f}, Highlights, false, false, 0.5f, {0.864, 0.864, 0.864}},
      // Per channel: negative values count as 0 and a float value above 1 keeps its bell weight 0.
      {"per channel",
       {-0.5f, 1.5f, 0.25f},
       Midtones,
       true,
       false,
       1.0f,
       {0.0, 1.5, 0.25 + (0.0625 - 0.25) * 0.75}},
  };
  for (const Case& c : cases)
    expect_rgb(dodge_burn(c.in, c.range, c.burn, c.protect, c.exposure), c.want, 1e-6, c.what);

  // Exposure is capped at 1, so 3 must give the very same floats as 1; hence exact equality rather
  // than a tolerance.
  const Rgb in{0.2f, 0.4f, 0.7f};
  for (ToneRange r : {Shadows, Midtones, Highlights}) {
    EXPECT_EQ(dodge_burn(in, r, false, true, 3.0f), dodge_burn(in, r, false, true, 1.0f));
    EXPECT_EQ(dodge_burn(in, r, true, false, 3.0f), dodge_burn(in, r, true, false, 1.0f));
  }
}

TEST(DabEffects, ProtectedDodgeKeepsLumaAndPullsIntoGamut) {
  // A saturated red brightened on luma would pass 1 in red: it is pulled towards its grey instead.
  const Rgb in{0.9f, 0.1f, 0.1f};
  // Here l = 0.3392 and the weight is about 0.897, so the target luma is about 0.557. Plain
  // scaling by target / l, about 1.64, would put red near 1.48.
  const double l = luma(in);
  const double target = l + (std::pow(l, 0.5) - l) * std::min(4 * l * (1 - l), 1.0);
  const Rgb out = dodge_burn(in, ToneRange::Midtones, false, true, 1.0f);
  EXPECT_NEAR(std::max({out[0], out[1], out[2]}), 1.0, 1e-6);
  EXPECT_NEAR(luma(out), target, 1e-5);
  EXPECT_NEAR(out[1], out[2], 1e-6);  // the hue stays: green and blue move alike
  // Mixing towards grey lifts the low channels, so green must end above the 0.164 or so that
  // scaling alone would give.
  EXPECT_GT(out[1], in[1] * target / l);
  // A colour the curve keeps inside 0..1 is scaled along its luma.
  const Rgb soft{0.3f, 0.25f, 0.2f};
  // Burning midtones raises luma to the power 1 + exposure, here 1.5. Luma falls from about 0.259
  // to 0.161, and the three channels shrink by that one ratio.
  const Rgb s = dodge_burn(soft, ToneRange::Midtones, true, true, 0.5f);
  const double ls = luma(soft);
  const double ts = ls + (std::pow(ls, 1.5) - ls) * (4 * ls * (1 - ls));
  expect_rgb(s, {0.3 * ts / ls, 0.25 * ts / ls, 0.2 * ts / ls}, 1e-6, "scaled");
}

TEST(DabEffects, SpongeFactors) {
  const Rgb in{0.6f, 0.4f, 0.2f};
  const double l = luma(in);
  const double s = (0.6 - 0.2) / 0.6;
  // Moves each channel away from or towards the luma grey by factor k: 0 gives grey, 1 the input,
  // and more than 1 saturates. With l = 0.437, k = 1.3 takes red from 0.6 to about 0.649.
  const auto along = [&](double k) {
    return std::array<double, 3>{l + k * (0.6 - l), l + k * (0.4 - l), l + k * (0.2 - l)};
  };
  struct Case {
    const char* what;
    bool saturate, vibrance;
    float amount;
    std::array<double, 3> want;
  };
  // The input's saturation s is 2/3, so the vibrant factors at amount 0.5 are 1 + 0.5 × 1/3 ≈
  // 1.167 and 1 − 0.5 × 0.75 = 0.625.
  const Case cases[] = {
      {"amount 0", false, false, 0.0f, {0.6, 0.4, 0.2}},
      {"grey", false, false, 1.0f, {l, l, l}},
      {"amount clamped", false, false, 7.0f, {l, l, l}},
      {"desaturate half", false, false, 0.5f, along(0.5)},
      {"saturate", true, false, 0.3f, along(1.3)},
      {"vibrant saturate", true, true, 0.5f, along(1 + 0.5 * (1 - s))},
      {"vibrant desaturate", false, true, 0.5f, along(1 - 0.5 * (0.75 * s + 0.25))},
  };
  for (const Case& c : cases) expect_rgb(sponge(in, c.saturate, c.vibrance, c.amount), c.want, 1e-6, c.what);

  // No measurable saturation: vibrance desaturates by a quarter of the amount, saturates fully.
  const Rgb dim{1e-7f, 0.9e-7f, 0.9e-7f};
  const double ld = luma(dim);
  // The channels are near 1e-7, so the usual 1e-6 tolerance would accept almost anything. At 1e-13
  // the check can tell s taken as 0 from the computed ratio of 0.1.
  EXPECT_NEAR(sponge(dim, false, true, 1.0f)[0], ld + 0.75 * (dim[0] - ld), 1e-13);
  EXPECT_NEAR(sponge(dim, true, true, 1.0f)[0], ld + 2 * (dim[0] - ld), 1e-13);

  // Saturating past 1 is pulled back to fit with the same luma.
  const Rgb out = sponge({0.8f, 0.4f, 0.4f}, true, false, 1.0f);
  // Doubling the distance from luma 0.5196 would put red at 1.0804, so the pull towards grey has
  // to act.
  EXPECT_NEAR(std::max({out[0], out[1], out[2]}), 1.0, 1e-6);
  EXPECT_NEAR(luma(out), luma({0.8f, 0.4f, 0.4f}), 1e-6);
  EXPECT_GE(std::min({out[0], out[1], out[2]}), 0.0f);
}

// The filters against direct two-dimensional sums with clamped coordinates, in double.
struct Buf {
  std::size_t w, h, c;
  std::vector<float> v;
  bool alpha = false;
  std::size_t ai = 0;
  SampleBuffer view() const { return {v, w, h, c, alpha, ai}; }
  // Coordinates are signed so that kernel taps left of or above the buffer can be passed in; they
  // read the nearest edge sample. The buffer must hold at least one pixel.
  float at(long x, long y, std::size_t k) const {
    x = std::clamp<long>(x, 0, static_cast<long>(w) - 1);
    y = std::clamp<long>(y, 0, static_cast<long>(h) - 1);
    return v[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * c + k];
  }
};

// Unsigned wraparound makes the sequence repeatable for a given seed. The upper 24 bits divided by
// 2^24 fit a float exactly and stay below 1.
Buf noisy(std::size_t w, std::size_t h, std::size_t c, std::uint32_t seed) {
  Buf b{w, h, c, std::vector<float>(w * h * c)};
  for (float& x : b.v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f;
  }
  return b;
}

// The area is not clipped to the buffer: {6, 5, 12, 9} on a 9 × 7 picture yields 6 × 4 pixels, the
// outer ones built from replicated edges.
std::vector<double> reference_blur(const Buf& b, const Area& r, double sigma) {
  // The kernel reaches three sigmas, rounded up: sigma 1.5 gives radius 5, or 11 taps a side.
  const long rad = std::max<long>(static_cast<long>(std::ceil(3 * sigma)), 1);
  std::vector<double> w;
  double sum = 0;
  for (long i = -rad; i <= rad; ++i) {
    w.push_back(std::exp(-double(i * i) / std::max(2 * sigma * sigma, 1e-6)));
    sum += w.back();
  }
  std::vector<double> out;
  for (std::size_t y = r.y0; y < r.y1; ++y) {
    for (std::size_t x = r.x0; x < r.x1; ++x) {
      std::vector<double> acc(b.c, 0.0);
      for (long j = -rad; j <= rad; ++j) {
        for (long i = -rad; i <= rad; ++i) {
          const double wt =
              w[static_cast<std::size_t>(i + rad)] * w[static_cast<std::size_t>(j + rad)] / (sum * sum);
          const long sx = static_cast<long>(x) + i, sy = static_cast<long>(y) + j;
          // Colour is weighted by its alpha and divided by the blurred alpha afterwards, so the
          // colour of clear pixels does not bleed in. An opaque 1 and a clear 0 at equal weight
          // give 0.5 / 0.5 = 1.
          const double a = b.alpha ? b.at(sx, sy, b.ai) : 1.0;
          for (std::size_t k = 0; k < b.c; ++k)
            acc[k] += wt * b.at(sx, sy, k) * (b.alpha && k != b.ai ? a : 1.0);
        }
      }
      for (std::size_t k = 0; k < b.c; ++k) {
        if (!b.alpha || k == b.ai) {
          out.push_back(acc[k]);
        } else if (acc[b.ai] > 1e-6) {
          out.push_back(acc[k] / acc[b.ai]);
        } else {
          // With almost no alpha in reach the division would be meaningless, so the pixel's own
          // colour stands.
          out.push_back(b.at(static_cast<long>(x), static_cast<long>(y), k));
        }
      }
    }
  }
  return out;
}

TEST(DabEffects, LocalBlurMatchesADirectGaussian) {
  Buf rgb = noisy(9, 7, 3, 1);
  Buf rgba = noisy(8, 8, 4, 2);
  rgba.alpha = true;
  rgba.ai = 3;
  Buf grey_alpha_first = noisy(6, 5, 2, 3);  // alpha as sample 0
  grey_alpha_first.alpha = true;
  struct Case {
    const Buf* b;
    Area r;
    float sigma;
  };
  const Case cases[] = {
      {&rgb, {2, 1, 7, 6}, 1.0f},  {&rgb, {0, 0, 9, 7}, 0.7f},  {&rgb, {6, 5, 12, 9}, 1.5f},  // past the edge
      {&rgba, {1, 2, 6, 7}, 1.0f}, {&rgba, {0, 0, 3, 3}, 2.0f}, {&grey_alpha_first, {0, 0, 6, 5}, 1.2f},
  };
  for (const Case& c : cases) {
    const std::vector<float> got = local_blur(c.b->view(), c.r, c.sigma);
    const std::vector<double> want = reference_blur(*c.b, c.r, c.sigma);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 2e-5) << "sigma " << c.sigma << " at " << i;
  }
}

TEST(DabEffects, LocalBlurEdgeCases) {
  const Buf b = noisy(5, 4, 3, 9);
  // Sigma 0: radius 1, but only the centre weight survives.
  const std::vector<float> same = local_blur(b.view(), {1, 1, 4, 3}, 0.0f);
  ASSERT_EQ(same.size(), 3u * 2u * 3u);
  for (std::size_t y = 0; y < 2; ++y)
    for (std::size_t x = 0; x < 3; ++x)
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(same[(y * 3 + x) * 3 + k], b.at(long(x + 1), long(y + 1), k));
  EXPECT_TRUE(local_blur(b.view(), {2, 2, 2, 4}, 1.0f).empty());
  EXPECT_TRUE(local_blur({b.v, 5, 4, 0, false, 0}, {0, 0, 2, 2}, 1.0f).empty());
  // Ten samples cannot hold 5 × 4 × 3 = 60, so the result must be empty even though the area
  // itself is valid.
  EXPECT_TRUE(
      local_blur({std::span<const float>(b.v).first(10), 5, 4, 3, false, 0}, {0, 0, 2, 2}, 1.0f).empty());

  // Nothing opaque around: the pixel keeps its colour and a zero alpha.
  Buf clear{5, 5, 2, std::vector<float>(50, 0.0f), true, 1};
  // Sets only the colour sample of the centre pixel; its alpha stays 0 like the rest.
  clear.v[(2 * 5 + 2) * 2] = 0.7f;
  const std::vector<float> kept = local_blur(clear.view(), {2, 2, 3, 3}, 1.0f);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], 0.7f);
  EXPECT_EQ(kept[1], 0.0f);
}

TEST(DabEffects, LocalSharpenIsAnUnsharpMask) {
  // Flat stays flat.
  const Buf flat{6, 6, 3, std::vector<float>(108, 0.4f)};
  for (float v : local_sharpen(flat.view(), {0, 0, 6, 6}, 1.0f, false)) EXPECT_NEAR(v, 0.4f, 1e-6);

  // A step edge overshoots without protection and stays within the 3 × 3 range with it.
  Buf edge{8, 3, 2, std::vector<float>(48), true, 1};
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      edge.v[(y * 8 + x) * 2] = x < 4 ? 0.2f : 0.8f;
      // Alpha rises from 0.25 to 0.6 across the columns, so the blurred colour is right only if it
      // is weighted by alpha.
      edge.v[(y * 8 + x) * 2 + 1] = 0.25f + 0.05f * static_cast<float>(x);
    }
  const Area all{0, 0, 8, 3};
  const std::vector<float> loose = local_sharpen(edge.view(), all, 1.0f, false);
  const std::vector<float> tight = local_sharpen(edge.view(), all, 1.0f, true);
  const std::vector<double> blurred = reference_blur(edge, all, 1.0);
  bool overshoot = false;
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      const std::size_t i = (y * 8 + x) * 2;
      const double o = edge.v[i];
      EXPECT_NEAR(loose[i], o + (o - blurred[i]), 2e-5);
      // Records that the unprotected result really leaves 0.2..0.8; without that, the range checks
      // on the protected one could pass with nothing to limit.
      overshoot = overshoot || loose[i] < 0.2f - 1e-3f || loose[i] > 0.8f + 1e-3f;
      // The starting values are inverted so that the first neighbour replaces both; this works
      // because the samples lie within 0..1.
      double lo = 1, hi = 0;
      for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) {
          lo = std::min<double>(lo, edge.at(long(x) + dx, long(y) + dy, 0));
          hi = std::max<double>(hi, edge.at(long(x) + dx, long(y) + dy, 0));
        }
      EXPECT_GE(tight[i], lo);
      EXPECT_LE(tight[i], hi);
      EXPECT_EQ(loose[i + 1], edge.v[i + 1]);  // alpha copied
      EXPECT_EQ(tight[i + 1], edge.v[i + 1]);
    }
  }
  EXPECT_TRUE(overshoot);
}

}  // namespace
}  // namespace ostrel::algo::retouch
