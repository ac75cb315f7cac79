// Crop and Straighten's photo detection: the sizes it gives up on, a blank page, rotated photos,
// photos at the border and the reading order.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ostrel/algo/scancrop.hpp"

namespace ostrel::algo::scancrop {
namespace {

using geom::Point;

struct Page {
  std::size_t w, h;
  std::vector<raster::Rgba> px;

  Page(std::size_t width, std::size_t height)
      : w(width), h(height), px(width * height, raster::Rgba{1, 1, 1, 1}) {}

  // A dark rectangle centred at (cx, cy), turned by `degrees`, with some texture.
  void photo(double cx, double cy, double pw, double ph, double degrees) {
    const double t = degrees * std::numbers::pi / 180, c = std::cos(t), s = std::sin(t);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const double dx = double(x) + 0.5 - cx, dy = double(y) + 0.5 - cy;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        if (std::abs(u) <= pw / 2 && std::abs(v) <= ph / 2) {
          const float g = 0.2f + 0.1f * float((x / 9 + y / 7) % 3);
          px[y * w + x] = {g, g * 0.8f, g * 0.5f, 1};
        }
      }
    }
  }
  std::vector<FoundPhoto> find() const { return find_photos(w, h, px); }
};

TEST(ScanCrop, SizesAndBlankPages) {
  EXPECT_TRUE(find_photos(7, 100, std::vector<raster::Rgba>(700, raster::Rgba{1, 1, 1, 1})).empty());
  EXPECT_TRUE(Page(300, 200).find().empty());
  Page small(8, 8);
  small.photo(4, 4, 4, 4, 0);
  EXPECT_EQ(small.find().size(), 1u);
}

TEST(ScanCrop, RotatedPhotosInReadingOrder) {
  Page page(900, 700);
  page.photo(650, 180, 300, 200, 0);   // top right
  page.photo(230, 200, 260, 180, 12);  // top left, a little lower
  page.photo(450, 520, 300, 180, 60);  // bottom: reported turned by −30°
  const std::vector<FoundPhoto> found = page.find();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(found[0].center.x, 230, 3);
  EXPECT_NEAR(found[0].angle, 12, 1);
  EXPECT_NEAR(found[1].center.x, 650, 3);
  EXPECT_NEAR(found[1].angle, 0, 0.5);
  EXPECT_NEAR(found[1].width, 300 - 2, 3);
  EXPECT_NEAR(found[1].height, 200 - 2, 3);
  EXPECT_NEAR(found[2].angle, -30, 1);
  EXPECT_NEAR(found[2].center.y, 520, 3);
}

TEST(ScanCrop, PhotoAtTheBorderAndReduction) {
  // 1600 × 1200 is analysed at half size and cleaned with radius 4; a photo touching the edge is
  // still found, the closing having eaten the four reduced pixels next to the page's edge.
  Page page(1600, 1200);
  page.photo(150, 600, 300, 500, 0);
  const std::vector<FoundPhoto> found = page.find();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].center.x - found[0].width / 2, 4 * 2 + 2, 2);
  EXPECT_NEAR(found[0].height, 500 - 4, 5);

  // Morphology: dilation reaches the border, erosion treats beyond it as empty.
  std::vector<std::uint8_t> m(5 * 5, 0);
  m[12] = 1;
  const auto grown = morph(m, 5, 5, 1, true);
  EXPECT_EQ(std::count(grown.begin(), grown.end(), 1), 9);
  const auto full = morph(std::vector<std::uint8_t>(25, 1), 5, 5, 1, false);
  EXPECT_EQ(std::count(full.begin(), full.end(), 1), 9);
  const auto hull = convex_hull({{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}, {1, 1}, {0, 0}});
  EXPECT_EQ(hull.size(), 4u);
}

}  // namespace
}  // namespace ostrel::algo::scancrop
