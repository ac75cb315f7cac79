#include "ostrel/raster/tile_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::raster {
namespace {

using geom::Rect;
namespace td = tile_driver;

const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};
constexpr std::uint64_t TILE = TILE_PIXELS;  // bytes of one GREY8 tile

// The room the installed measure leaves, for as long as a test holds one.
std::uint64_t room = 0;
bool fits(std::uint64_t bytes) { return bytes <= room; }

class Installed {
 public:
  explicit Installed(std::uint64_t tiles) {
    room = tiles * TILE;
    tile_budget::install(&fits);
  }
  ~Installed() { tile_budget::install(nullptr); }
};

TEST(TileBudget, PassesAreWeighedAgainstTheRoomAloneOrTogether) {
  EXPECT_TRUE(tile_budget::admit(std::uint64_t{1} << 62)) << "nothing installed admits everything";
  const Installed three(3);
  EXPECT_EQ(tile_budget::tile_bytes(3, GREY8), 3 * TILE);
  EXPECT_EQ(tile_budget::tile_bytes(std::uint64_t{1} << 62, {color::ColorMode::Rgb, color::SampleType::F32, true}),
            UINT64_MAX);
  EXPECT_TRUE(tile_budget::admit_tiles(3, GREY8));
  EXPECT_EQ(tile_budget::admit_tiles(4, GREY8).error(), AllocationError(AllocationError::OutOfMemory{4 * TILE}));
  // Alone, each pass of two tiles fits; together, the second would hold four.
  EXPECT_TRUE(tile_budget::admit_tiles(2, GREY8));
  EXPECT_TRUE(tile_budget::admit_tiles(2, GREY8));
  {
    const tile_budget::Together together;
    EXPECT_TRUE(tile_budget::admit_tiles(2, GREY8));
    {
      const tile_budget::Together inner;
      EXPECT_TRUE(tile_budget::admit_tiles(1, GREY8));
    }
    EXPECT_EQ(tile_budget::admit_tiles(1, GREY8).error(), AllocationError(AllocationError::OutOfMemory{4 * TILE}));
  }
  EXPECT_TRUE(tile_budget::admit_tiles(3, GREY8));
}

// A weighed pass of more tiles than the room is stopped before its first kernel runs and leaves the
// target as it was; the same pass unweighed runs.
TEST(TileBudget, AWeighedPassPastTheRoomRunsNoKernel) {
  const Installed three(3);
  const float grey = 0.5f;
  Surface s(GREY8);
  s.fill_rect(Rect{0, 0, 512, 512}, std::span(&grey, 1));  // four positions, one shared tile
  const Surface before = s;
  const auto all = td::positions(Rect{0, 0, 512, 512}).value();
  std::atomic<int> calls{0};
  const auto fresh = [&](const td::Position&) {
    ++calls;
    return td::Result::put(std::make_shared<Tile>(Tile::filled(GREY8, std::array<std::uint8_t, 1>{9})));
  };
  const auto refused = td::run(s, all, fresh, {.weigh = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), td::Stop(AllocationError::OutOfMemory{4 * TILE}));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(s, before);
  EXPECT_TRUE(td::run(s, all, fresh));
  EXPECT_EQ(calls.load(), 4);
}

// A move by less than a tile of a canvas that shares one tile shares it again wherever a moved
// position shows only that tile: only the tiles along the edges are made, and only they are weighed.
TEST(TileBudget, AMovedSharedCanvasWeighsTheTilesItMakes) {
  const float grey = 0.5f;
  Surface s(GREY8);
  s.fill_rect(Rect{0, 0, 1024, 1024}, std::span(&grey, 1));  // 16 positions, one shared tile
  // Moved by one pixel the canvas reaches five columns of four rows: the three columns whose source
  // lies inside it share the tile, the first and the last are made.
  {
    const Installed eight(8);
    const Surface moved = s.translated(1, 0, s.content_bounds());
    EXPECT_EQ(moved.tiles().size(), 20u);
    EXPECT_EQ(moved.tiles().at({1, 0}), s.tiles().at({0, 0}));
    EXPECT_EQ(moved.rgba(1, 0), s.rgba(0, 0));
    EXPECT_EQ(moved.rgba(0, 0), Surface(GREY8).rgba(0, 0));
  }
  const Installed seven(7);
  EXPECT_THROW((void)s.translated(1, 0, s.content_bounds()), std::bad_alloc);
  EXPECT_EQ(s.translated(256, 0, s.content_bounds()).tiles().size(), 16u) << "a move by whole tiles makes none";
}

}  // namespace
}  // namespace ostrel::raster
