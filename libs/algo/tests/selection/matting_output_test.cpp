// Colour decontamination and masked copies of soft regions, and the segmentation sampler.
#include <gtest/gtest.h>

#include "ostrel/algo/matting/decontaminate.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using geom::Rect;
using raster::Surface;

const color::PixelFormat kRgb8{color::ColorMode::Rgb, color::SampleType::U8, false};
const color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

// Red on the left half, blue on the right.
Surface halves(const color::PixelFormat& f) {
  Surface s(f);
  // Four values are given whatever the format; in kRgb8 the last one has no channel to go to.
  const float red[] = {1, 0, 0, 1}, blue[] = {0, 0, 1, 1};
  s.fill_rect({0, 0, 40, 40}, red);
  s.fill_rect({40, 0, 80, 40}, blue);
  return s;
}

// Covered on the left, half covered in the middle column, uncovered on the right.
selection::Region edge_region() {
  selection::Region r{std::vector<std::uint8_t>(80 * 40, 0), {0, 0, 80, 40}};
  for (std::size_t y = 0; y < 40; ++y) {
    // The half-covered column, x = 40, is the first blue one, so a change of its colour shows up
    // at once.
    for (std::size_t x = 0; x < 80; ++x) r.mask[y * 80 + x] = x < 40 ? 255 : x == 40 ? 128 : 0;
  }
  return r;
}

// The array starts at zero, which is what a channel missing from the format reads as.
std::array<float, 4> pixel(const Surface& s, std::int32_t x, std::int32_t y) {
  std::array<float, 4> v{};
  s.read_pixel(x, y, v);
  return v;
}

TEST(Decontaminate, EdgePixelsTakeTheForegroundColour) {
  const Surface src = halves(kRgb8);
  const Surface out = matting::decontaminate(src, edge_region(), 1, 100);
  // The half-covered pixel was blue and takes the red of its covered neighbour. The pixel at x =
  // 41 has no coverage and stays blue, though it is just as near the edge.
  EXPECT_EQ(pixel(out, 40, 20)[0], 1.0f);
  EXPECT_EQ(pixel(out, 40, 20)[2], 0.0f);
  EXPECT_EQ(pixel(out, 41, 20)[2], 1.0f);
  // An amount of 0 leaves the picture as it is.
  EXPECT_TRUE(matting::decontaminate(src, edge_region(), 1, 0) == src);
  selection::Region hard = edge_region();
  // Raising 128 to 255 removes the partial coverage, so no pixel qualifies and the source must
  // come back with equal tiles.
  for (auto& b : hard.mask) b = b == 128 ? 255 : b;
  const Surface same = matting::decontaminate(src, hard, 5, 100);
  EXPECT_TRUE(same == src);
  EXPECT_EQ(same.tiles().begin()->second, src.tiles().begin()->second);
  test::expect_same_for_thread_counts([&] { return matting::decontaminate(src, edge_region(), 4, 60); });
}

TEST(MaskedCopy, CoverageBecomesAlpha) {
  const Surface rgb = matting::masked_copy(halves(kRgb8), edge_region());
  // The source has no alpha channel, so the copy changes format to have a place for the coverage.
  EXPECT_EQ(rgb.format(), kRgba8);
  EXPECT_EQ(pixel(rgb, 10, 10), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(rgb, 40, 10)[3], 128.0f / 255.0f);
  EXPECT_EQ(pixel(rgb, 60, 10)[3], 0.0f);
  Surface half_alpha(kRgba8);
  const float grey[] = {0.5f, 0.5f, 0.5f, 0.6f};
  half_alpha.fill_rect({0, 0, 80, 40}, grey);
  // Existing alpha is multiplied by the coverage, not replaced: 0.6 · 128 / 255 is about 0.301.
  // The tolerance is half a byte step, as the result is stored in bytes.
  EXPECT_NEAR(pixel(matting::masked_copy(half_alpha, edge_region()), 40, 0)[3], 0.6f * 128.0f / 255.0f, 0.5f / 255);
  EXPECT_TRUE(matting::masked_copy(half_alpha, {std::vector<std::uint8_t>(4, 0), {0, 0, 2, 2}}).tiles().empty());
}

TEST(Sampler, GreyBackdropScalingAndTrimming) {
  Surface s(kRgba8);
  const float clear[] = {1, 0, 0, 0}, solid[] = {0, 1, 0, 1};
  s.fill_rect({0, 0, 5, 5}, clear);
  s.fill_rect({5, 0, 10, 10}, solid);
  const segment::SurfaceSampler sampler(s);
  const auto img = sampler.rgb({0, 0, 10, 10});
  // The pixel is red but fully transparent, so mid grey shows and the hidden colour does not leak
  // through.
  EXPECT_EQ(img.data[0], (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(img.data[5], (std::array<float, 3>{0, 1, 0}));
  EXPECT_TRUE(sampler.rgb({3, 3, 3, 9}).data.empty());
  const auto scaled = sampler.rgb_scaled({0, 0, 10, 10}, 3);
  // 10 pixels at a factor of 3 make 4, rounded up, so the last column and row cover the remainder.
  EXPECT_EQ(scaled.width, 4u);
  EXPECT_EQ(scaled.height, 4u);
  const auto direct = img.downsample(3);
  // Scaling while reading must give exactly what reading in full and then reducing gives.
  EXPECT_EQ(scaled.data, direct.data);
  EXPECT_EQ(scaled.data[3], (std::array<float, 3>{0, 1, 0}));
  // The second argument is the largest count, not the step: 10 values held to 3 need a step of 4.
  EXPECT_EQ(segment::subsample(std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3), (std::vector<int>{0, 4, 8}));
  const selection::Region r{{0, 0, 0, 0, 7, 0, 0, 0, 0}, {10, 20, 13, 23}};
  const auto t = segment::trim_region(r);
  ASSERT_TRUE(t);
  // The one covered pixel is the middle of a 3 × 3 region that starts at (10, 20), so the
  // rectangle shrinks to (11, 21) and its mask to one byte.
  EXPECT_EQ(t->rect, (Rect{11, 21, 12, 22}));
  EXPECT_EQ(t->mask, std::vector<std::uint8_t>{7});
  EXPECT_FALSE(segment::trim_region({std::vector<std::uint8_t>(9, 0), {0, 0, 3, 3}}));
  // Trimming a region that is already tight changes nothing.
  EXPECT_EQ(*segment::trim_region(*t), *t);
}

}  // namespace
}  // namespace ostrel::algo
