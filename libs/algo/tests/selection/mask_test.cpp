// Selection masks: the float bridge, the four combining modes against a per-pixel reference, and
// the merge of soft regions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/selection/mask.hpp"
#include "support.hpp"

namespace ostrel::algo::selection {
namespace {

using geom::Rect;
using raster::Surface;

// An absent surface reads as 0, because the combining calls return no surface at all when nothing
// remains selected.
std::uint8_t byte_at(const std::optional<Surface>& s, std::int32_t x, std::int32_t y) {
  if (!s) return 0;
  float v = 0;
  s->read_pixel(x, y, std::span(&v, 1));
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

TEST(SelectionMask, RoundingOfMaskAndRegionBytes) {
  // Values are clamped and rounded half up: 0.5 · 255 = 127.5 gives 128, while 0.499 of a byte
  // step gives 0. NaN has no integer value, so it needs its own answer, 0.
  struct Case {
    float v;
    std::uint8_t mask, region;
  } cases[] = {{1.5f, 255, 255},  {-0.2f, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0},
               {0.5f, 128, 128},  {1.0f, 255, 255}, {127.5f / 255.0f, 128, 128}, {0.1f / 255.0f, 0, 0},
               {0.499f / 255.0f, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(mask_byte(c.v), c.mask) << c.v;
    EXPECT_EQ(region_byte(c.v), c.region) << c.v;
  }
}

TEST(SelectionMask, FromSurfaceReadsEveryFormatAndMissingTiles) {
  // No surface means no selection, not an error.
  EXPECT_EQ(mask_from_surface(nullptr, {0, 0, 3, 2}), std::vector<float>(6, 0.0f));
  const Rect r{-300, -20, 400, 300};
  const Surface s = test::selection_surface(r, 7);
  // Wider than the selection by 10 pixels left and right and 5 above and below, so the edges of
  // the content are read too.
  const Rect probe{-310, -25, 410, 305};
  // The fast path against the generic region reader, which also covers pixels of missing tiles.
  std::vector<float> generic;
  s.read_region_into(probe, generic);
  EXPECT_EQ(mask_from_surface(&s, probe), generic);
  EXPECT_TRUE(mask_from_surface(&s, {5, 5, 5, 9}).empty());
  // A non-zero default pixel is what missing tiles read as.
  const float half = 0.5f;
  const Surface grey = Surface::with_default(SELECTION, std::span(&half, 1));
  // The default of 0.5 comes back as 128 / 255, since a selection holds bytes.
  EXPECT_EQ(mask_from_surface(&grey, {0, 0, 2, 1}), std::vector<float>(2, 128.0f / 255.0f));
  // Another format gives its first channel.
  Surface rgba(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::F32, true});
  // Four different values show which channel is taken, and 0.25 comes back exact because this
  // format is not reduced to bytes. The pixel beside it was never written and reads as 0.
  const float px[] = {0.25f, 0.5f, 0.75f, 1.0f};
  rgba.write_pixel(1, 0, px);
  EXPECT_EQ(mask_from_surface(&rgba, {0, 0, 2, 1}), (std::vector<float>{0.0f, 0.25f}));
  test::expect_same_for_thread_counts([&] { return mask_from_surface(&s, probe); });
}

TEST(SelectionMask, ToSurfaceStoresNoEmptyTilesAndSharesSolidOnes) {
  EXPECT_TRUE(mask_to_surface({}, {}).tiles().empty());
  const Rect aligned{0, 0, 512, 512};
  const Surface full = mask_to_surface(std::vector<float>(aligned.area(), 1.0f), aligned);
  // 512 × 512 pixels are four tiles of 256, all solid, so one tile can stand for the four.
  ASSERT_EQ(full.tiles().size(), 4u);
  for (const auto& [c, t] : full.tiles()) EXPECT_EQ(t, full.tiles().begin()->second);
  EXPECT_TRUE(mask_to_surface(std::vector<float>(aligned.area(), 0.0f), aligned).tiles().empty());
  // A rectangle that is not aligned: the partial tiles are stored, pixels outside stay 0.
  const Rect odd{10, 20, 300, 40};
  const Surface part = mask_to_surface(std::vector<float>(odd.area(), 1.0f), odd);
  // The bounds are those of the covered pixels and not of the tiles that hold them.
  EXPECT_EQ(part.content_bounds(), odd);
  // A short list reads as 0 past its end.
  const Surface short_list = mask_to_surface(std::vector<float>(3, 1.0f), {0, 0, 2, 2});
  EXPECT_EQ(byte_at(short_list, 0, 1), 255);
  EXPECT_EQ(byte_at(short_list, 1, 1), 0);
}

TEST(SelectionMask, CombineMatchesThePerPixelRules) {
  const Rect canvas{0, 0, 300, 280};
  const Surface current = test::selection_surface(canvas, 3);
  std::vector<float> mask = test::soft_mask(canvas.width(), canvas.height(), 11);
  // Three pixels of the first row get values a mask should not hold; the reference sends them
  // through mask_byte, giving 255, 0 and 0.
  mask[5] = 1.7f;
  mask[6] = -1.0f;
  mask[7] = std::numeric_limits<float>::quiet_NaN();
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    for (const bool with_current : {true, false}) {
      const auto out = combine(with_current ? &current : nullptr, mask, canvas, mode);
      for (std::int32_t y = 0; y < canvas.y1; ++y) {
        for (std::int32_t x = 0; x < canvas.x1; ++x) {
          const int C = with_current ? byte_at(current, x, y) : 0;
          const int N = mask_byte(mask[static_cast<std::size_t>(y) * canvas.width() + static_cast<std::size_t>(x)]);
          // In mode order: the new mask, the larger, the difference held at 0, the smaller. With C
          // = 200 and N = 90 these are 90, 200, 110 and 90.
          const int want = mode == 0 ? N : mode == 1 ? std::max(C, N) : mode == 2 ? std::max(C - N, 0) : std::min(C, N);
          ASSERT_EQ(byte_at(out, x, y), want) << int(mode) << " " << with_current << " at " << x << "," << y;
        }
      }
    }
  }
  test::expect_same_for_thread_counts([&] { return *combine(&current, mask, canvas, ADD); });
}

TEST(SelectionMask, CombineEdgeCases) {
  const Rect canvas{0, 0, 64, 64};
  const Surface current = test::selection_surface(canvas, 5);
  // The current selection as its own mask, so subtracting it leaves nothing and the result is
  // absent, not an empty surface.
  const std::vector<float> same = mask_from_surface(&current, canvas);
  EXPECT_FALSE(combine(&current, same, {}, ADD));
  EXPECT_FALSE(combine(&current, same, canvas, SUBTRACT));
  EXPECT_FALSE(combine(nullptr, same, canvas, INTERSECT));
  // Over a smaller rectangle the current selection outside it is dropped.
  Surface everywhere(SELECTION);
  const float one = 1.0f;
  everywhere.fill_rect(canvas, std::span(&one, 1));
  const Rect inner{10, 10, 20, 20};
  // Adding zeros changes nothing inside the inner rectangle, so the result shows just what was
  // kept of the full selection: 10 × 10 pixels.
  const auto out = combine(&everywhere, std::vector<float>(inner.area(), 0.0f), inner, ADD);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content_bounds(), inner);
}

TEST(SelectionMask, CombineRegion) {
  Surface current(SELECTION);
  const float one = 1.0f, half = 0.5f;
  current.fill_rect({0, 0, 40, 10}, std::span(&one, 1));
  current.fill_rect({0, 10, 40, 30}, std::span(&half, 1));
  // Coverage of 200 over x and y from 5 to 14, except for a hole at its first pixel, (5, 5).
  Region region{std::vector<std::uint8_t>(100, 200), {5, 5, 15, 15}};
  region.mask[0] = 0;
  // At (6, 5) the current byte is 255, so subtracting 200 leaves 55. At (6, 12) it is 128: adding
  // gives 200, subtracting stops at 0, intersecting gives 128. The points with x = 30 lie outside
  // the region, where adding and subtracting keep the current byte while replacing and
  // intersecting clear it.
  struct Case {
    std::uint8_t mode;
    bool with_current;
    std::int32_t x, y;
    int want;
  } cases[] = {
      {REPLACE, true, 6, 5, 200},   {REPLACE, true, 5, 5, 0},     {REPLACE, true, 30, 2, 0},
      {ADD, true, 6, 5, 255},       {ADD, true, 6, 12, 200},      {ADD, true, 30, 20, 128},
      {ADD, false, 6, 12, 200},     {SUBTRACT, true, 6, 5, 55},   {SUBTRACT, true, 6, 12, 0},
      {SUBTRACT, true, 30, 2, 255}, {INTERSECT, true, 6, 5, 200}, {INTERSECT, true, 6, 12, 128},
      {INTERSECT, true, 30, 2, 0},
  };
  for (const Case& c : cases) {
    const auto out = combine_region(c.with_current ? &current : nullptr, &region, c.mode);
    EXPECT_EQ(byte_at(out, c.x, c.y), c.want) << int(c.mode) << " at " << c.x << "," << c.y;
  }
  // With no current selection there is nothing to subtract from or intersect with.
  EXPECT_FALSE(combine_region(nullptr, &region, SUBTRACT));
  EXPECT_FALSE(combine_region(nullptr, &region, INTERSECT));
  EXPECT_FALSE(combine_region(&current, nullptr, REPLACE));
  const Region zeros{std::vector<std::uint8_t>(4, 0), {0, 0, 2, 2}};
  // Replacing by a region without coverage counts as selecting nothing.
  EXPECT_FALSE(combine_region(&current, &zeros, REPLACE));
  // A missing region adds nothing, and the current selection comes through unchanged.
  const auto kept = combine_region(&current, nullptr, ADD);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == current);
  EXPECT_FALSE(combine_region(&current, &zeros, INTERSECT));
  EXPECT_FALSE(combine_region(nullptr, nullptr, ADD));
}

TEST(SelectionMask, RegionAt) {
  // Three columns and two rows: (7, 8) is index 1 · 3 + 2 = 5, the value 60. The right and bottom
  // borders, x = 8 and y = 9, are already outside.
  const Region r{{10, 20, 30, 40, 50, 60}, {5, 7, 8, 9}};
  EXPECT_FLOAT_EQ(r.at(5, 7), 10.0f / 255.0f);
  EXPECT_FLOAT_EQ(r.at(7, 8), 60.0f / 255.0f);
  EXPECT_EQ(r.at(8, 7), 0.0f);
  EXPECT_EQ(r.at(5, 9), 0.0f);
  EXPECT_EQ(r.at(4, 7), 0.0f);
  // Pixel (1, 1) lies in the rectangle but would be index 3 of a one-byte mask; it reads as 0, not
  // past the end.
  const Region short_mask{{10}, {0, 0, 2, 2}};
  EXPECT_EQ(short_mask.at(1, 1), 0.0f);
}

}  // namespace
}  // namespace ostrel::algo::selection
