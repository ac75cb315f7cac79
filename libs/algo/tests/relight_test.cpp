#include "ostrel/algo/relight.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::algo::relight {
namespace {

using filters::Relight;

constexpr std::uint8_t kRgb = static_cast<std::uint8_t>(color::ColorMode::Rgb);
constexpr std::uint8_t kGrey = static_cast<std::uint8_t>(color::ColorMode::Grayscale);

image::Image flat(geom::Rect r, std::vector<float> pixel) {
  image::Image im{{}, r, pixel.size()};
  for (std::uint64_t i = 0; i < r.area(); ++i)
    im.samples.insert(im.samples.end(), pixel.begin(), pixel.end());
  return im;
}

TEST(Relight, SizesFollowSoftnessAndBounds) {
  struct Case {
    float softness;
    geom::Rect bounds;
    float sigma;
    std::int32_t k, margin;
  };
  const Case cases[] = {
      {25, {0, 0, 1000, 800}, 16.0f, 16, 65},
      {1, {0, 0, 100, 100}, 2.0f, 2, 9},
      {100, {0, 0, 2000, 2000}, 96.0f, 32, 321},
      {25, {0, 0, 4000, 4000}, 80.0f, 32, 273},
      {50, {}, 2.0f, 2, 9},
  };
  for (const Case& c : cases) {
    const Sizes s = sizes(c.softness, c.bounds);
    EXPECT_FLOAT_EQ(s.sigma, c.sigma) << c.softness;
    EXPECT_EQ(s.k, c.k) << c.softness;
    EXPECT_EQ(s.margin, c.margin) << c.softness;
    // The framework reads exactly as far as the kernel needs.
    if (!c.bounds.is_empty()) {
      EXPECT_EQ(halo_for(Relight{0, 0, 40, 0, 0, c.softness}, c.bounds).margin, c.margin);
    }
  }
}

TEST(Relight, FlatAreasTakeTheShadeOverTheirBrightness) {
  const geom::Rect bounds{0, 0, 40, 30};
  const geom::Rect area{5, 5, 25, 20};
  const auto run = [&](const image::Image& src, Relight p) {
    return relight(src, area, {bounds, kRgb, false}, p);
  };
  const float sin40 = std::sin(40.0f * std::numbers::pi_v<float> / 180.0f);
  struct Case {
    const char* what;
    float grey;
    Relight p;
    std::array<double, 3> gain;  // result over the input colour
  };
  const Case cases[] = {
      // Overhead light: n · l = 1, shade = ambient + intensity, divided by the brightness 0.5.
      {"overhead", 0.5f, {45, 90, 40, 55, 0, 25}, {1.9, 1.9, 1.9}},
      {"defaults",
       0.5f,
       {45, 40, 40, 55, 0, 25},
       {2 * (0.55 + 0.4 * sin40), 2 * (0.55 + 0.4 * sin40), 2 * (0.55 + 0.4 * sin40)}},
      {"warm", 0.5f, {0, 90, 40, 55, 100, 25}, {1.9 * 1.15, 1.9 * 0.95, 1.9 * 0.75}},
      {"cool", 0.5f, {0, 90, 40, 55, -100, 25}, {1.9 * 0.8, 1.9 * 0.9, 1.9 * 1.15}},
      // Too dark to divide by its own brightness: the floor 0.04 is used.
      {"black", 0.01f, {0, 90, 40, 55, 0, 25}, {0.95 / 0.04, 0.95 / 0.04, 0.95 / 0.04}},
  };
  for (const Case& c : cases) {
    // The framework hands over the area with its halo, edge pixels repeated past the surface.
    const image::Image src = flat(bounds.inflate(40), {c.grey, c.grey, c.grey});
    const std::vector<float> out = run(src, c.p);
    ASSERT_EQ(out.size(), area.area() * 3);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], c.grey * c.gain[i % 3], 1e-4) << c.what;
  }

  // No intensity: the source comes back whatever the rest says.
  const image::Image src = flat(bounds, {0.3f, 0.6f, 0.9f});
  EXPECT_EQ(run(src, {10, 20, 0, 90, 100, 50}), image::crop(src, area));
  EXPECT_EQ(run(src, {10, 20, NAN, 90, 100, 50}), image::crop(src, area));
}

TEST(Relight, TransparentPixelsStayAndDoNotDarkenTheirNeighbours) {
  // Grey with alpha: left half opaque grey 0.5, right half transparent white.
  const geom::Rect bounds{0, 0, 30, 20};
  image::Image src{{}, bounds, 2};
  for (std::int32_t y = 0; y < 20; ++y)
    for (std::int32_t x = 0; x < 30; ++x) {
      src.samples.push_back(x < 15 ? 0.5f : 1.0f);
      src.samples.push_back(x < 15 ? 1.0f : 0.0f);
    }
  const std::vector<float> out = relight(src, bounds, {bounds, kGrey, true}, {0, 90, 40, 55, 0, 25});
  ASSERT_EQ(out.size(), src.samples.size());
  for (std::size_t i = 0; i < out.size(); i += 2) {
    const std::size_t x = (i / 2) % 30;
    if (x < 15) {
      // Only opaque grey counts in the estimate, so even next to the white the brightness is 0.5.
      EXPECT_NEAR(out[i], 0.5f / 0.5f * 0.95f, 1e-4) << x;
      EXPECT_EQ(out[i + 1], 1.0f);
    } else {
      EXPECT_EQ(out[i], 1.0f);
      EXPECT_EQ(out[i + 1], 0.0f);
    }
  }
}

TEST(Relight, SlopesFaceTheLight) {
  // A ramp rising to the right: light from the left (angle 180) meets its face, from the right not.
  const geom::Rect bounds{0, 0, 64, 16};
  image::Image src{{}, bounds, 1};
  for (std::int32_t y = 0; y < 16; ++y)
    for (std::int32_t x = 0; x < 64; ++x) src.samples.push_back(0.2f + 0.6f * static_cast<float>(x) / 63.0f);
  const geom::Rect mid{28, 6, 36, 10};
  const auto lit = relight(src, mid, {bounds, kGrey, false}, {180, 30, 100, 0, 0, 1});
  const auto unlit = relight(src, mid, {bounds, kGrey, false}, {0, 30, 100, 0, 0, 1});
  for (std::size_t i = 0; i < lit.size(); ++i) EXPECT_GT(lit[i], unlit[i]) << i;
}

TEST(Relight, BandsGiveWhatOneRectangleGives) {
  // 10000 wide with margin 9: ⌊8,000,000 / 10018⌋ − 18 = 780 rows per band, so 900 rows take two.
  const geom::Rect bounds{0, 0, 10000, 900};
  image::Image src{{}, bounds.inflate(9), 1};
  src.samples.resize(src.rect.area());
  for (std::size_t i = 0; i < src.samples.size(); ++i) src.samples[i] = 0.3f + 0.4f * std::sin(0.001f * i);
  const Relight p{30, 40, 60, 40, 20, 1};
  const Sizes s = sizes(p.softness, bounds);
  ASSERT_EQ(s.margin, 9);
  const std::vector<float> banded = relight(src, bounds, {bounds, kGrey, false}, p);
  const std::vector<float> whole =
      relight_rect(src, bounds, color::ColorMode::Grayscale, false, p, s.k, s.sigma);
  ASSERT_EQ(banded.size(), whole.size());
  double worst = 0;
  for (std::size_t i = 0; i < whole.size(); ++i)
    worst = std::max(worst, std::abs(double(banded[i]) - whole[i]));
  EXPECT_LT(worst, 1e-4);
}

}  // namespace
}  // namespace ostrel::algo::relight
