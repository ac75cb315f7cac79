/*
 * Tests the median, noise, surface blur, smart blur, noise reduction and lens blur kernels on
 * small generated windows. The median is held against a direct sort of the neighbourhood; the
 * others are held against a second route to the same pixels, such as a smaller rectangle, another
 * data grid or a run with a selection, or against values known in advance. Kernels return just the
 * requested rectangle, packed row by row with interleaved channels, so comparisons between
 * rectangles must shift the indices by each rectangle's origin and width.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ostrel/algo/filters/blur2.hpp"
#include "ostrel/algo/filters/denoise.hpp"
#include "ostrel/algo/filters/noise.hpp"
#include "ostrel/algo/filters/surface_blur.hpp"
#include "ostrel/base/parallel.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;

// Reference median: gathers the disc around each pixel, channel by channel, sorts it and takes the
// middle. Neighbours outside the window enter as 0 rather than being left out, so the number of
// samples is the same at the border as in the middle.
std::vector<float> brute_median(const image::Image& w, const geom::Rect& r, int radius) {
  const std::size_t c = w.channels;
  std::vector<float> out;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      for (std::size_t k = 0; k < c; ++k) {
        std::vector<float> v;
        for (int dy = -radius; dy <= radius; ++dy) {
          for (int dx = -radius; dx <= radius; ++dx) {
            // The added radius rounds the disc outwards. Radius 1 allows up to 2 and so takes the
            // full 3 by 3 square; radius 2 allows up to 6, which keeps (2, 1) at 5, drops the
            // corners (2, 2) at 8 and leaves 21 samples.
            if (dx * dx + dy * dy > radius * radius + radius) continue;
            v.push_back(w.rect.contains(x + dx, y + dy) ? w.pixel(x + dx, y + dy)[k] : 0.0f);
          }
        }
        std::sort(v.begin(), v.end());
        // The disc is symmetric about its centre, so the count is odd and this is the true middle:
        // index 4 of 9, or 10 of 21.
        out.push_back(v[v.size() / 2]);
      }
    }
  }
  return out;
}

TEST(Median, MatchesBruteForceOnGridAndOffGridData) {
  for (bool levels8 : {true, false}) {
    const auto w = test::make_window({0, 0, 30, 26}, 2, false, levels8);
    for (int radius : {1, 2, 5}) {
      const geom::Rect r{0, 0, 30, 26};  // reaches the window's edge: missing neighbours count as 0
      EXPECT_EQ(noise::median(w, r, false, static_cast<float>(radius), 0), brute_median(w, r, radius))
          << levels8 << " " << radius;
    }
  }
  const auto w = test::make_window({0, 0, 10, 10}, 1, false);
  // A radius of 0.4 must leave the samples untouched, bit for bit.
  EXPECT_EQ(noise::median(w, {2, 2, 8, 8}, false, 0.4f, 0), image::crop(w, {2, 2, 8, 8}));
  // Dust & Scratches: threshold 0 is the median, 255 keeps every sample within 1 of it.
  EXPECT_EQ(noise::median(w, {2, 2, 8, 8}, true, 2, 0), noise::median(w, {2, 2, 8, 8}, false, 2, 0));
  EXPECT_EQ(noise::median(w, {2, 2, 8, 8}, true, 2, 255), image::crop(w, {2, 2, 8, 8}));
}

TEST(Median, MixedChannelKindsSlideTogetherInBandsAsTheBruteForceSays) {
  // One window with every kind of channel a layer can bring: 8-bit levels (0, 4), 16-bit levels
  // (1, 5), free floats (2) and a flat one (3), so channels are grouped and slid side by side; the
  // rows are split into bands on several workers and on one, with the same result.
  const geom::Rect all{0, 0, 41, 73};
  image::Image w;
  w.rect = all;
  w.channels = 6;
  for (std::int32_t y = all.y0; y < all.y1; ++y) {
    for (std::int32_t x = all.x0; x < all.x1; ++x) {
      for (std::size_t k = 0; k < 6; ++k) {
        const float v = test::value(x, y, k, false);
        const float u16 = static_cast<float>(static_cast<std::uint32_t>(std::round(v * 65535.0f))) / 65535.0f;
        const float kinds[] = {std::round(v * 255.0f) / 255.0f, u16, v, 0.5f, std::round(v * 255.0f) / 255.0f, u16};
        w.samples.push_back(kinds[k]);
      }
    }
  }
  for (int radius : {2, 4, 9}) {
    // The full rectangle always needs neighbours beyond the window. The inner one stays inside at
    // radius 2, but at radius 4 it reaches past the top (3 - 4) and the bottom (70 + 4 against
    // 73).
    for (const geom::Rect r : {geom::Rect{0, 0, 41, 73}, geom::Rect{5, 3, 30, 70}}) {
      const auto want = brute_median(w, r, radius);
      EXPECT_EQ(noise::median(w, r, false, static_cast<float>(radius), 0), want) << radius;
      {
        base::WorkerLimit one(1);
        EXPECT_EQ(noise::median(w, r, false, static_cast<float>(radius), 0), want) << radius;
      }
      // Dust & Scratches keeps a sample within the threshold of its median.
      const auto dust = noise::median(w, r, true, static_cast<float>(radius), 6);
      const auto in = image::crop(w, r);
      for (std::size_t i = 0; i < want.size(); ++i) {
        // The limit is inclusive: a sample exactly 6/255 from its median is kept, and one further
        // away is replaced by the median.
        ASSERT_EQ(dust[i], std::fabs(in[i] - want[i]) <= 6.0f / 255.0f ? in[i] : want[i]) << radius << " " << i;
      }
    }
  }
}

TEST(AddNoise, TiledAndWholeAgreeAndAlphaStays) {
  const auto w = test::make_window({0, 0, 32, 32}, 4, true);
  for (auto dist : {Distribution::Uniform, Distribution::Gaussian}) {
    const auto whole = noise::add(w, {0, 0, 32, 32}, true, dist, false, 9, 100);
    const auto part = noise::add(w, {16, 8, 32, 24}, true, dist, false, 9, 100);
    for (std::int32_t y = 8; y < 24; ++y) {
      for (std::int32_t x = 16; x < 32; ++x) {
        for (std::size_t k = 0; k < 4; ++k) {
          // The part is 16 pixels wide and the whole 32, so position (16, 8) is part index 0 and
          // whole index (8 * 32 + 16) * 4 = 1088. Equal values show that the noise depends on the
          // position and not on where the rectangle starts.
          EXPECT_EQ(part[((y - 8) * 16 + (x - 16)) * 4 + k], whole[(y * 32 + x) * 4 + k]);
        }
      }
    }
    for (std::size_t i = 0; i < whole.size(); i += 4) {
      EXPECT_EQ(whole[i + 3], w.samples[i + 3]);
      if (w.samples[i + 3] <= 0) { EXPECT_EQ(whole[i], w.samples[i]); }
      if (dist == Distribution::Uniform) { EXPECT_LT(std::fabs(whole[i] - w.samples[i]), 0.5f); }
    }
  }
  const auto mono = noise::add(w, {0, 0, 32, 32}, true, Distribution::Uniform, true, 1, 50);
  for (std::size_t i = 0; i < mono.size(); i += 4) {
    if (w.samples[i + 3] <= 0) continue;
    // Monochrome noise shifts the colour channels of a pixel by the same amount. The tolerance
    // covers the rounding of adding and subtracting at different sample values.
    EXPECT_NEAR(mono[i] - w.samples[i], mono[i + 1] - w.samples[i + 1], 1e-6);
  }
}

TEST(SurfaceBlur, MethodsAgreeWithDirectSums) {
  // The same 8-bit picture as levels (histogram method) and nudged off the grid (direct or Fenwick).
  for (int radius : {3, 12}) {
    auto grid = test::make_window({0, 0, 40, 40}, 3, false, true);
    auto off = grid;
    // One float step moves the samples off the 8-bit levels while the picture stays practically
    // the same, so both routes should give nearly equal results.
    for (float& v : off.samples) v = std::nextafter(v, 2.0f);
    // Inset by the radius so that neighbourhoods stay inside the window; radius 12 leaves columns
    // and rows 12 to 27.
    const geom::Rect r{radius, radius, 40 - radius, 40 - radius};
    const auto a = blur::surface(grid, r, false, static_cast<float>(radius), 20);
    const auto b = blur::surface(off, r, false, static_cast<float>(radius), 20);
    EXPECT_LT(test::max_diff(a, b), 2e-5) << radius;
  }
  const auto flat = image::Image{std::vector<float>(20 * 20, 0.4f), {0, 0, 20, 20}, 1};
  for (float v : blur::surface(flat, {3, 3, 17, 17}, false, 3, 10)) EXPECT_NEAR(v, 0.4f, 1e-6);
  const auto w = test::make_window({0, 0, 12, 12}, 4, true);
  const auto out = blur::surface(w, {2, 2, 10, 10}, true, 2, 30);
  const auto in = image::crop(w, {2, 2, 10, 10});
  for (std::size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], in[i]);
}

TEST(SmartBlur, FlatStaysFlatAndEdgesAreDrawn) {
  image::Image w{std::vector<float>(20 * 20 * 3, 0.5f), {0, 0, 20, 20}, 3};
  for (std::int32_t y = 0; y < 20; ++y) {
    float* p = w.samples.data() + (y * 20 + 10) * 3;
    // Column 10 becomes a one pixel wide stripe, 0.4 brighter than its surroundings in all three
    // channels.
    p[0] = p[1] = p[2] = 0.9f;
  }
  const geom::Rect r{4, 4, 16, 16};
  const auto edges = blur2::smart_blur(w, r, 3, false, BlurQuality::High, SmartBlurMode::EdgeOnly, 3, 25);
  for (std::int32_t x = 4; x < 16; ++x) {
    const float v = edges[((8 - 4) * 12 + (x - 4)) * 3];
    // The stripe at column 10 marks itself and the column on either side, so 9 to 11 are white and
    // the rest of row 8 is black.
    EXPECT_EQ(v, (x >= 9 && x <= 11) ? 1.0f : 0.0f) << x;
  }
  const auto normal = blur2::smart_blur(w, r, 3, false, BlurQuality::Low, SmartBlurMode::Normal, 3, 25);
  EXPECT_NEAR(normal[((8 - 4) * 12 + 0) * 3], 0.5f, 1e-6);
  // Index 6 is column 10, the stripe itself. It keeps 0.9 because neighbours that differ by 0.4
  // are not mixed in; a plain blur would pull it towards 0.5.
  EXPECT_NEAR(normal[((8 - 4) * 12 + 6) * 3], 0.9f, 1e-6);
}

TEST(ReduceNoise, ZeroSettingsAndAlpha) {
  const auto w = test::make_window({0, 0, 40, 40}, 4, true);
  const geom::Rect r{5, 5, 35, 35};
  // With the other amounts at zero, the remaining 60 must have no effect of its own, so the output
  // equals the input exactly.
  EXPECT_EQ(denoise::reduce_noise(w, r, 3, true, 0, 60, 0, 0, false), image::crop(w, r));
  for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{5}}) {
    // One more than the mode's colour channels, for the alpha that comes last in each pixel and is
    // compared below.
    const std::size_t c = color::channels(static_cast<color::ColorMode>(mode)) + 1;
    const auto win = test::make_window({0, 0, 40, 40}, c, true);
    const auto out = denoise::reduce_noise(win, r, mode, true, 6, 60, 45, 25, true);
    const auto in = image::crop(win, r);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = c - 1; i < out.size(); i += c) EXPECT_EQ(out[i], in[i]);
  }
}

TEST(LensBlur, FocusDepthAndNoiseAcrossTiles) {
  auto w = test::make_window({0, 0, 40, 40}, 4, true);
  const geom::Rect r{8, 8, 32, 32};
  LensBlur p{.radius = 0, .blades = 6, .noise = 0};
  // Radius 0 without boost or noise keeps the picture up to the alpha rule.
  const auto same = blur2::lens_blur(w, r, 3, true, p);
  const auto in = image::crop(w, r);
  for (std::size_t i = 0; i < same.size(); i += 4) {
    // Nearly transparent pixels are left out, since their colour need not survive the alpha
    // weighting.
    if (in[i + 3] > 1e-6f) { EXPECT_NEAR(same[i], in[i], 1e-6); }
  }
  p.radius = 6;
  p.noise = 20;
  p.seed = 3;
  const auto whole = blur2::lens_blur(w, r, 3, true, p);
  const auto part = blur2::lens_blur(w, {20, 20, 32, 32}, 3, true, p);
  for (std::int32_t y = 20; y < 32; ++y) {
    for (std::int32_t x = 20; x < 32; ++x) {
      // Part pixel (0, 0) is position (20, 20), which is whole index (12 * 24 + 12) * 4 = 1200.
      // Both blur and noise must agree there, so neither may depend on the rectangle's origin.
      EXPECT_NEAR(part[((y - 20) * 12 + (x - 20)) * 4], whole[((y - 8) * 24 + (x - 8)) * 4], 1e-6);
    }
  }
}

// Compares floats by representation, because == treats -0 and +0 as equal and would hide a wrong
// choice between them.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(Median, RadiusOneFollowsTheTotalOrderAndFlatChannelsStay) {
  // Ties, both zeros and negatives: the ninth-of-nine in the IEEE total order (-0 before +0),
  // against a sort by that order. The second channel is flat and is its own median.
  const float values[] = {-1.0f, -0.0f, 0.0f, 0.25f, 0.25f, 1.0f, -0.5f};
  image::Image w;
  w.rect = {0, 0, 23, 17};
  w.channels = 2;
  for (std::int32_t y = 0; y < 17; ++y) {
    for (std::int32_t x = 0; x < 23; ++x) {
      w.samples.push_back(values[test::mix(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 3) % 7]);
      w.samples.push_back(0.75f);
    }
  }
  const auto key = [](float v) {
    const auto b = std::bit_cast<std::int32_t>(v);
    // For negative values this flips the lower 31 bits, so that integer order matches float order:
    // -0 becomes -1, just below +0 at 0, and -1.0 ends up below -0.5. Positive values pass
    // unchanged.
    return b ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 31) >> 1);
  };
  // Inset by one so that all nine neighbours exist; the loop below reads them without a bounds
  // check.
  const geom::Rect r{1, 1, 22, 16};
  const auto got = noise::median(w, r, false, 1, 0);
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x, i += 2) {
      std::vector<float> v;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) v.push_back(w.pixel(x + dx, y + dy)[0]);
      }
      std::sort(v.begin(), v.end(), [&](float a, float b) { return key(a) < key(b); });
      ASSERT_EQ(bits(got[i]), bits(v[4])) << x << "," << y;
      ASSERT_EQ(got[i + 1], 0.75f);
    }
  }
  for (int radius : {1, 3}) {
    const auto dust = noise::median(w, r, true, static_cast<float>(radius), 0);
    // Radius 3 reaches outside the window, yet the flat channel holds: at pixel (1, 1) 15 of the
    // 37 disc samples are missing and count as 0, so the middle one, index 18, is still 0.75.
    for (std::size_t k = 1; k < dust.size(); k += 2) ASSERT_EQ(dust[k], 0.75f) << radius;
  }
}

TEST(AddNoise, UniformBlocksAndTheInPlaceRunDoNotShow) {
  // Hashes are taken 64 pixels at a time: parts starting inside a block match the whole run.
  const auto w = test::make_window({0, 0, 150, 6}, 4, true);
  for (bool mono : {false, true}) {
    const auto whole = noise::add(w, w.rect, true, Distribution::Uniform, mono, 4, 80);
    // The first part starts at column 37 and crosses columns 64 and 128, the second is the single
    // column 64, and the third is 63 columns wide, one short of a block.
    for (const geom::Rect part : {geom::Rect{37, 1, 141, 5}, geom::Rect{64, 0, 65, 6}, geom::Rect{0, 2, 63, 3}}) {
      const auto got = noise::add(w, part, true, Distribution::Uniform, mono, 4, 80);
      for (std::int32_t y = part.y0; y < part.y1; ++y) {
        for (std::int32_t x = part.x0; x < part.x1; ++x) {
          for (std::size_t k = 0; k < 4; ++k) {
            ASSERT_EQ(bits(got[((y - part.y0) * part.width() + (x - part.x0)) * 4 + k]), bits(whole[(y * 150 + x) * 4 + k]))
                << mono << " " << x << "," << y << " " << k;
          }
        }
      }
    }
  }
  // The driver adds noise onto the tile's window in place; with a selection it goes through the
  // copy that the selection is mixed into. A full selection must give the same pixels.
  const geom::Rect canvas{0, 0, 300, 200};
  const raster::Surface s = test::make_surface(test::kRgba8, canvas);
  const color::PixelFormat sel_format{color::ColorMode::Grayscale, color::SampleType::U8, false};
  // The surface has no pixels of its own, just the default 1, so it selects everything wherever it
  // is read.
  const raster::Surface all = raster::Surface::with_default(sel_format, std::vector<float>{1.0f});
  for (auto dist : {Distribution::Uniform, Distribution::Gaussian}) {
    const FilterParams p = AddNoise{40, dist, false, 2};
    const auto plain = apply_tiled(s, p, {5, 3, 290, 190}, canvas, nullptr, 64, canvas);
    const auto mixed = apply_tiled(s, p, {5, 3, 290, 190}, canvas, &all, 64, canvas);
    ASSERT_TRUE(plain && mixed);
    EXPECT_TRUE(*plain == *mixed);
    // Rules out that the two runs agree merely because neither added any noise.
    EXPECT_FALSE(*plain == s);
  }
}

}  // namespace
}  // namespace ostrel::algo
