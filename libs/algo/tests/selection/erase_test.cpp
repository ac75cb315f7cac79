// The magic eraser's proportional erase and its colour mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/erase.hpp"
#include "support.hpp"

namespace ostrel::algo::erase {
namespace {

using geom::Rect;
using raster::Surface;

// Erases regions from evenly coloured surfaces and checks the stored bytes together with the
// returned damage rectangle. Each case fills a surface with opaque, describes the area with region
// and reads single pixels back with bytes_at. An empty damage rectangle means that nothing was
// changed.
const color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

Surface opaque(const color::PixelFormat& f, const Rect& r) {
  Surface s(f);
  const float px[] = {0.2f, 0.4f, 0.6f, 1.0f};
  s.fill_rect(r, px);
  return s;
}

std::vector<std::uint8_t> bytes_at(const Surface& s, std::int32_t x, std::int32_t y) {
  // Gives the raw bytes of one pixel: four for 8-bit RGBA, six for 16-bit RGB.
  return s.to_interleaved({x, y, x + 1, y + 1});
}

selection::Region region(const Rect& r, std::uint8_t v) { return {std::vector<std::uint8_t>(r.area(), v), r}; }

TEST(MagicEraser, OpacitiesAndPartialCoverage) {
  const Rect r{0, 0, 4, 4};
  // The colour stays until alpha reaches 0, then it is cleared as well. Opacity 0.5 leaves alpha
  // 127.5, stored as 128, while coverage 128 at full opacity leaves 255 - 128 = 127. Opacity 1.5
  // acts like 1.
  struct Case {
    float opacity;
    std::uint8_t coverage;
    std::vector<std::uint8_t> want;
  } cases[] = {{1.0f, 255, {0, 0, 0, 0}},
               {1.5f, 255, {0, 0, 0, 0}},
               {0.5f, 255, {51, 102, 153, 128}},
               {1.0f, 128, {51, 102, 153, 127}}};
  for (const Case& c : cases) {
    Surface s = opaque(kRgba8, r);
    const Rect damage = magic_erase(s, region(r, c.coverage), nullptr, std::nullopt, c.opacity);
    EXPECT_EQ(damage, r);
    EXPECT_EQ(bytes_at(s, 1, 1), c.want) << c.opacity << " " << int(c.coverage);
  }
  // Infinity is refused like NaN and not limited to 1, as the finite 1.5 is.
  for (const float o : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Surface s = opaque(kRgba8, r);
    EXPECT_EQ(magic_erase(s, region(r, 255), nullptr, std::nullopt, o), Rect{});
    EXPECT_TRUE(s == opaque(kRgba8, r));
  }
  // A pixel already transparent loses its colour too.
  Surface faint(kRgba8);
  const float clear[] = {0.5f, 0.5f, 0.5f, 0.0f};
  faint.fill_rect(r, clear);
  magic_erase(faint, region(r, 255), nullptr, std::nullopt, 0.3f);
  // Once all its pixels are zero, the surface keeps no tile for them.
  EXPECT_TRUE(faint.tiles().empty());
}

TEST(MagicEraser, SelectionColourModeAndTiles) {
  const Rect r{0, 0, 600, 300};
  // Without alpha and without a colour nothing changes.
  const color::PixelFormat rgb{color::ColorMode::Rgb, color::SampleType::U16, false};
  Surface plain = opaque(rgb, r);
  EXPECT_EQ(magic_erase(plain, region({0, 0, 2, 2}, 255), nullptr, std::nullopt, 1), Rect{});
  // Two values for three channels: the missing blue comes out as 0.
  const float paint[] = {1.0f, 0.0f};
  EXPECT_EQ(magic_erase(plain, region({0, 0, 2, 2}, 255), nullptr, std::span<const float>(paint), 1), (Rect{0, 0, 2, 2}));
  EXPECT_EQ(bytes_at(plain, 1, 1), (std::vector<std::uint8_t>{255, 255, 0, 0, 0, 0}));
  // A selection of 0 protects the pixels, though their tile is still written back.
  Surface s = opaque(kRgba8, r);
  Surface sel(selection::SELECTION);
  const float one = 1.0f;
  // The selection ends at x = 300, so of the two covered pixels below the one at x = 100 is erased
  // and the one at x = 350 is protected.
  sel.fill_rect({0, 0, 300, 300}, std::span(&one, 1));
  selection::Region reg = region({0, 0, 600, 300}, 0);
  reg.mask[10 * 600 + 100] = 255;
  reg.mask[10 * 600 + 350] = 255;
  const Rect damage = magic_erase(s, reg, &sel, std::nullopt, 1);
  // The damage is given in whole tiles of 256 pixels: x = 100 is in the first and x = 350 in the
  // second, both in the top row.
  EXPECT_EQ(damage, (Rect{0, 0, 512, 256}));
  EXPECT_EQ(bytes_at(s, 100, 10), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(bytes_at(s, 350, 10)[3], 255);
  // A region whose size does not match its rectangle changes nothing.
  EXPECT_EQ(magic_erase(s, {std::vector<std::uint8_t>(3, 255), {0, 0, 2, 2}}, nullptr, std::nullopt, 1), Rect{});
}

}  // namespace
}  // namespace ostrel::algo::erase
