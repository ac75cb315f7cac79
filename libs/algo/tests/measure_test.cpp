#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "ostrel/algo/measure.hpp"

namespace ostrel::algo::measure {
namespace {

// A mask drawn row by row with '#' for a selected pixel, and a gray image of one value.
struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> mask;
  std::vector<float> gray;
  Picture(std::initializer_list<std::string_view> rows, float value = 0.5f) {
    h = static_cast<std::uint32_t>(rows.size());
    for (std::string_view row : rows) {
      w = static_cast<std::uint32_t>(row.size());
      for (char c : row) mask.push_back(c == '#');
    }
    gray.assign(mask.size(), value);
  }
  Features measure(std::int32_t x0 = 0, std::int32_t y0 = 0, double depth = 255) const {
    return measure_features(mask, gray, w, h, x0, y0, depth);
  }
};

TEST(Measure, ShapesGiveTheirAreasAndContours) {
  struct Case {
    std::initializer_list<std::string_view> rows;
    std::size_t features;
    double area, perimeter;
  };
  const Case cases[] = {
      {{"...", ".#.", "..."}, 1, 1, 4 / std::sqrt(2.0)},
      {{"#.", ".#"}, 1, 2, 8 / std::sqrt(2.0)},
      {{"#.#"}, 2, 2, 8 / std::sqrt(2.0)},
      {{"####", "####", "####"}, 1, 12, 2 * 3 + 2 * 2 + 2 * std::sqrt(2.0)},
      {{"...", "...", "..."}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Features f = Picture(c.rows).measure();
    ASSERT_EQ(f.features.size(), c.features);
    EXPECT_EQ(f.summary.area, c.area);
    EXPECT_NEAR(f.summary.perimeter, c.perimeter, 1e-12);
  }
  Picture p({"##########"});
  p.h = 10;
  p.mask.assign(100, 1);
  p.gray.assign(100, 1.0f);
  const Features f = p.measure(5, 7);
  EXPECT_NEAR(f.features[0].perimeter, 38.82842712474619, 1e-9);
  EXPECT_EQ(f.features[0].bounds, (geom::Rect{5, 7, 15, 17}));
  EXPECT_EQ(f.features[0].gray_mean, 255);
  EXPECT_EQ(f.features[0].histogram[255], 100u);
}

TEST(Measure, FeaturesAreNumberedByTheirFirstPixel) {
  // The U's arms meet only in the last row: one feature, found from its top-left pixel.
  const Features u = Picture({"#..#.#", "#..#..", "####.."}).measure();
  ASSERT_EQ(u.features.size(), 2u);
  EXPECT_EQ(u.features[0].area, 8);
  EXPECT_EQ(u.features[0].bounds, (geom::Rect{0, 0, 4, 3}));
  EXPECT_EQ(u.features[1].bounds, (geom::Rect{5, 0, 6, 1}));
  EXPECT_EQ(u.summary.bounds, (geom::Rect{0, 0, 6, 3}));
}

TEST(Measure, GrayStatisticsInDocumentUnits) {
  Picture p({"####"});
  p.gray = {0, 0.25f, 1, 0.5f};
  const Features f = p.measure(0, 0, 32768);
  const Feature& one = f.features[0];
  EXPECT_EQ(one.gray_min, 0);
  EXPECT_EQ(one.gray_max, 32768);
  EXPECT_DOUBLE_EQ(one.gray_mean, 32768 * 1.75 / 4);
  // 0.5 lies half-way between bins 127 and 128 and counts in the higher one.
  EXPECT_EQ(one.histogram[0], 1u);
  EXPECT_EQ(one.histogram[64], 1u);
  EXPECT_EQ(one.histogram[128], 1u);
  EXPECT_EQ(one.histogram[255], 1u);
  // An even count: the mean of the two middle 16-bit values, 16384 and 32768.
  EXPECT_DOUBLE_EQ(one.gray_median, 32768 * (16384.0 + 32768) * 0.5 / 65535);
  EXPECT_EQ(f.summary.gray_median, one.gray_median);
  EXPECT_EQ(f.summary.histogram, one.histogram);
  std::vector<std::uint16_t> odd = {9, 1, 5};
  EXPECT_DOUBLE_EQ(median(odd), 5.0 / 65535);
  EXPECT_EQ(median({}), 0);
}

}  // namespace
}  // namespace ostrel::algo::measure
