/*
 * Runs kernels over the tiles of small grayscale surfaces and checks what reaches the target. An
 * area is split into positions, a kernel answers a position with keep, remove or put, and the run
 * applies the answers or, when stopped, returns the reason as an error and leaves the target
 * unchanged. Kernels read tiles through a Source, built here from the target or from another
 * surface.
 */
#include "ostrel/raster/tile_driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace ostrel::raster {
namespace {

using geom::Rect;
using geom::TileCoord;
namespace td = tile_driver;

const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

Surface painted(const Rect& r, float v) {
  Surface s(GREY8);
  s.fill_rect(r, std::span(&v, 1));
  return s;
}

// The area touches columns 0 to 2 and rows 0 to 1, and x moves fastest, so index 2 ends the first
// row and index 5 the second. A zero-width area gives an empty list, not an error.
TEST(TileDriver, PositionsCoverTheAreaRowByRow) {
  const auto p = td::positions(Rect{250, 10, 520, 300});
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->size(), 6u);
  EXPECT_EQ((*p)[0].coord, (TileCoord{0, 0}));
  EXPECT_EQ((*p)[0].rect, (Rect{250, 10, 256, 256}));
  EXPECT_EQ((*p)[1].coord, (TileCoord{1, 0}));
  EXPECT_EQ((*p)[2].rect, (Rect{512, 10, 520, 256}));
  EXPECT_EQ((*p)[5].rect, (Rect{512, 256, 520, 300}));
  EXPECT_TRUE(td::positions(Rect{5, 5, 5, 9})->empty());
}

TEST(TileDriver, ResultsLandInPositionOrderAndPruneOnRequest) {
  Surface s = painted(Rect{0, 0, 512, 256}, 1.0f);
  const std::shared_ptr<Tile> kept = s.tiles().at({0, 0});
  const td::Source source(s);
  const auto all = td::positions(Rect{0, 0, 768, 256}).value();
  auto kernel = [&](const td::Position& p) {
    if (p.coord.tx == 0) return td::Result::keep();
    if (p.coord.tx == 1) return td::Result::remove();
    // Column 2 stores no tile, so at() yields the default one.
    return td::Result::put(std::make_shared<Tile>(*source.at(p.coord)));  // a default tile: prunable
  };
  ASSERT_TRUE(td::run(s, all, kernel));
  EXPECT_EQ(s.tiles().size(), 2u);
  EXPECT_EQ(s.tiles().at({0, 0}), kept);
  EXPECT_TRUE(s.tiles().contains({2, 0}));
  // The kernel keeps everything, so the drop to one tile comes from pruning alone.
  ASSERT_TRUE(td::run(s, all, [](const td::Position&) { return td::Result::keep(); }, {.prune = true}));
  EXPECT_EQ(s.tiles().size(), 1u);
}

TEST(TileDriver, OutOfMemoryAndCancellationLeaveTheTargetAlone) {
  const Surface before = painted(Rect{0, 0, 600, 300}, 0.5f);
  Surface s = before;
  const auto all = td::positions(Rect{0, 0, 600, 300}).value();
  std::atomic<int> calls{0};
  auto starving = [&](const td::Position& p) -> td::Result {
    ++calls;
    if (p.coord.tx == 1 && p.coord.ty == 1) throw std::bad_alloc();
    return td::Result::remove();
  };
  const auto oom = td::run(s, all, starving);
  ASSERT_FALSE(oom.has_value());
  // The bad_alloc comes back as an error value with the size of one tile, which is TILE_PIXELS at
  // one byte per pixel.
  EXPECT_EQ(oom.error(), td::Stop(AllocationError::OutOfMemory{TILE_PIXELS}));
  EXPECT_EQ(s, before);

  auto stop = [] { return true; };
  const auto cancelled = td::run(s, all, [](const td::Position&) { return td::Result::remove(); }, {.cancelled = stop});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), td::Stop(interrupt::Cancelled{}));
  EXPECT_EQ(s, before);
}

TEST(TileDriver, SourceSharesOneDefaultTileAndEditSamplesCopiesOnWrite) {
  const float grey = 0.25f;
  const Surface s = Surface::with_default(GREY8, std::span(&grey, 1));
  const td::Source source(s);
  EXPECT_EQ(source.stored({3, 3}), nullptr);
  EXPECT_EQ(source.at({3, 3}), source.at({-7, 2}));
  // 0.25 * 255 = 63.75, which rounds to 64.
  EXPECT_EQ(source.at({0, 0})->data.front(), 64);

  const td::Position p{{0, 0}, Rect{0, 0, 2, 1}};
  EXPECT_TRUE(td::edit_samples(source, p, [](std::span<float>) { return false; }).keeps());
  Surface target(GREY8);
  const auto brighten = [&](const td::Position& at) {
    return td::edit_samples(source, at, [](std::span<float> v) {
      for (float& x : v) x = 1.0f;
      return true;
    });
  };
  // The tile put into the target starts from the source's samples: the two in the rect become 255
  // and the rest stay 64.
  ASSERT_TRUE(td::run(target, std::span(&p, 1), brighten));
  EXPECT_EQ(target.tiles().at({0, 0})->data[0], 255);
  EXPECT_EQ(target.tiles().at({0, 0})->data[2], 64);  // outside the edited part
  EXPECT_EQ(source.at({0, 0})->data[0], 64);          // the shared tile is never written
}

}  // namespace
}  // namespace ostrel::raster
