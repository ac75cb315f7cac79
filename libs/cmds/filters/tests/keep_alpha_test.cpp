// Locked transparency after a filter: alpha restored exactly, untouched tiles left shared.
#include <gtest/gtest.h>

#include "keep_alpha.hpp"

namespace ostrel::cmds::filters {
namespace {

using geom::Rect;
using raster::Surface;

const color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};
const color::PixelFormat kRgba16{color::ColorMode::Rgb, color::SampleType::U16, true};

TEST(KeepAlpha, RestoresEveryAlphaAndDropsDefaultTiles) {
  for (const auto& format : {kRgba8, kRgba16}) {
    Surface source(format);
    const float half[] = {0.2f, 0.4f, 0.6f, 0.5f};
    source.fill_rect({0, 0, 300, 100}, half);
    source.fill_rect({600, 0, 700, 50}, half);
    // The "filter" paints everything opaque red over a wider area, and clears one tile.
    Surface filtered = source;
    const float red[] = {1, 0, 0, 1};
    filtered.fill_rect({0, 0, 520, 200}, red);
    filtered.put_tiles(raster::TileEntry{{2, 0}, filtered.solid_tile(std::vector<float>{0, 0, 0, 0})});
    keep_alpha(source, filtered);
    for (const auto& [x, y] : {std::pair{10, 10}, {299, 99}, {300, 10}, {400, 150}, {650, 20}}) {
      float a[4], b[4];
      source.read_pixel(x, y, a);
      filtered.read_pixel(x, y, b);
      EXPECT_EQ(a[3], b[3]) << x << "," << y;
    }
    float p[4];
    filtered.read_pixel(10, 10, p);
    EXPECT_EQ(p[0], 1.0f);
    // The cleared tile takes its alpha back too; a tile the source never had keeps the red colour
    // under alpha 0 and so stays stored.
    filtered.read_pixel(600, 10, p);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_TRUE(filtered.tiles().contains({1, 0}));
  }
  Surface plain(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, false});
  Surface other = plain;
  const float grey[] = {0.5f, 0.5f, 0.5f};
  other.fill_rect({0, 0, 10, 10}, grey);
  const Surface before = other;
  keep_alpha(plain, other);
  EXPECT_TRUE(other == before);
}

TEST(KeepAlpha, UntouchedTilesStayShared) {
  Surface source(kRgba8);
  const float c[] = {0.2f, 0.4f, 0.6f, 0.5f};
  source.fill_rect({0, 0, 512, 256}, c);
  Surface filtered = source;
  const float d[] = {0.9f, 0.4f, 0.6f, 1.0f};
  filtered.fill_rect({256, 0, 300, 10}, d);
  keep_alpha(source, filtered);
  EXPECT_EQ(filtered.tiles().at({0, 0}), source.tiles().at({0, 0}));
  float p[4], q[4];
  filtered.read_pixel(260, 5, p);
  source.read_pixel(260, 5, q);
  EXPECT_EQ(p[0], 230.0f / 255.0f);
  EXPECT_EQ(p[3], q[3]);
}

TEST(KeepAlpha, WritesInPlaceOnlyIntoTilesNothingElseHolds) {
  Surface source(kRgba8);
  const float c[] = {0.2f, 0.4f, 0.6f, 0.5f};
  source.fill_rect({0, 0, 512, 256}, c);
  const Rect r{0, 0, 512, 256};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(r.area()) * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 13);
  // A filter's fresh result, once with a snapshot (an undo step, say) holding its tiles too.
  Surface alone = Surface::from_interleaved(kRgba8, r, bytes);
  Surface held = Surface::from_interleaved(kRgba8, r, bytes);
  const Surface snapshot = held;
  const raster::Tile* own = alone.tiles().at({1, 0}).get();
  keep_alpha(source, alone);
  keep_alpha(source, held);
  EXPECT_EQ(alone.tiles().at({1, 0}).get(), own);
  EXPECT_TRUE(alone == held);
  EXPECT_EQ(snapshot.to_interleaved(r), bytes);
  float p[4], q[4];
  held.read_pixel(300, 7, p);
  source.read_pixel(300, 7, q);
  EXPECT_EQ(p[3], q[3]);
  EXPECT_EQ(p[0], static_cast<float>(bytes[(7 * 512 + 300) * 4]) / 255.0f);
}

}  // namespace
}  // namespace ostrel::cmds::filters
