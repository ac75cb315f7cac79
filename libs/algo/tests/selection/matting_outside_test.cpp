// Mattes refined from a mask that shows what it does not store: everything beyond the region keeps
// the mask's own coverage in the surface, the masked copy and the decontamination.
#include <gtest/gtest.h>

#include "ostrel/algo/matting/decontaminate.hpp"
#include "ostrel/algo/matting/guided.hpp"

namespace ostrel::algo {
namespace {

using geom::Rect;
using raster::Surface;

const color::PixelFormat kRgb8{color::ColorMode::Rgb, color::SampleType::U8, false};

// A hidden square (coverage 0) with a soft column at its left edge, inside a region 8..24.
selection::Region hole() {
  selection::Region r{std::vector<std::uint8_t>(16 * 16, 255), {8, 8, 24, 24}};
  for (std::size_t y = 4; y < 12; ++y) {
    for (std::size_t x = 4; x < 12; ++x) r.mask[y * 16 + x] = x == 4 ? 128 : 0;
  }
  return r;
}

TEST(MattingOutside, EverythingBeyondTheRegionKeepsTheOutsideCoverage) {
  const selection::Region r = hole();
  const Surface mask = matting::region_surface(r, 255);
  EXPECT_EQ(mask.default_pixel(), std::vector<float>{1.0f});
  EXPECT_EQ(mask.to_interleaved({2, 2, 3, 3})[0], 255);
  EXPECT_EQ(mask.to_interleaved({16, 16, 17, 17})[0], 0);
  EXPECT_EQ(mask.to_interleaved({12, 16, 13, 17})[0], 128);
  EXPECT_EQ(matting::region_surface(r).default_pixel(), std::vector<float>{0.0f});

  Surface picture(kRgb8);
  const float green[3] = {0, 1, 0};
  picture.fill_rect({0, 0, 300, 40}, green);  // reaches into a second tile
  const Surface copy = matting::masked_copy(picture, r, 1.0f);
  ASSERT_TRUE(copy.format().alpha);
  EXPECT_EQ(copy.to_interleaved({2, 2, 3, 3}), (std::vector<std::uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(copy.to_interleaved({290, 30, 291, 31}), (std::vector<std::uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(copy.to_interleaved({16, 16, 17, 17})[3], 0);
  EXPECT_EQ(copy.to_interleaved({12, 16, 13, 17})[3], 128);
  // Beyond the picture's content the default pixel stands, opaque: the picture has no alpha.
  EXPECT_EQ(copy.to_interleaved({500, 500, 501, 501})[3], 255);
  // Without an outside coverage only the region is copied.
  EXPECT_EQ(matting::masked_copy(picture, r).to_interleaved({2, 2, 3, 3})[3], 0);

  // The decontamination takes the pixels beyond the region as fully covered.
  const Surface clean = matting::decontaminate(picture, r, 3, 100, 1.0f);
  EXPECT_EQ(clean.to_interleaved({12, 16, 13, 17}), (std::vector<std::uint8_t>{0, 255, 0}));
}

}  // namespace
}  // namespace ostrel::algo
