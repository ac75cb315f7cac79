// Every road into a float surface stores numbers only: a NaN as 0 and an infinity as the largest
// float of its sign, as a reader takes them from a file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "ostrel/raster/finite.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;
namespace td = tile_driver;

const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();
const float LARGEST = std::numeric_limits<float>::max();

const Floats GIVEN{NOT_A_NUMBER, INF, -INF, 0.25f};
const Floats STORED{0.0f, LARGEST, -LARGEST, 0.25f};

Bytes bytes_of(const Floats& values) {
  Bytes out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// A tile of the given pixel everywhere, its bytes written as they come.
std::shared_ptr<Tile> raw_tile(const Floats& pixel) {
  return std::make_shared<Tile>(Tile::filled(RGBA_F32, bytes_of(pixel)));
}

::testing::AssertionResult holds_numbers_only(const Surface& s) {
  const auto all_finite = [](std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      float v;
      std::memcpy(&v, bytes.data() + i, 4);
      if (!std::isfinite(v)) return false;
    }
    return true;
  };
  if (!all_finite(s.default_bytes())) return ::testing::AssertionFailure() << "the default pixel";
  for (const auto& [coord, tile] : s.tiles())
    if (!all_finite(tile->data)) return ::testing::AssertionFailure() << "tile " << coord.tx << ", " << coord.ty;
  return ::testing::AssertionSuccess();
}

TEST(FiniteSurface, EveryRoadStoresNaNAsZeroAndInfinitiesAsTheLargestFloat) {
  const Rect one{3, 4, 4, 5};
  const auto through_driver = [](Surface& s, const td::Position& at, auto&& kernel) {
    ASSERT_TRUE(td::run(s, std::span(&at, 1), kernel));
  };
  struct Road {
    std::string name;
    std::function<void(Surface&)> write;
  };
  const std::vector<Road> roads = {
      {"write_pixel", [&](Surface& s) { s.write_pixel(3, 4, GIVEN); }},
      {"write_region", [&](Surface& s) { s.write_region(one, GIVEN); }},
      {"try_write_region", [&](Surface& s) { ASSERT_TRUE(s.try_write_region(one, GIVEN)); }},
      {"write_interleaved", [&](Surface& s) { s.write_interleaved(one, bytes_of(GIVEN)); }},
      {"from_interleaved", [&](Surface& s) { s = Surface::from_interleaved(RGBA_F32, one, bytes_of(GIVEN)); }},
      {"fill_rect of part of a tile", [&](Surface& s) { s.fill_rect(Rect{0, 0, 9, 9}, GIVEN); }},
      {"fill_rect of whole tiles", [&](Surface& s) { s.fill_rect(Rect{0, 0, 512, 256}, GIVEN); }},
      {"with_default", [&](Surface& s) { s = Surface::with_default(RGBA_F32, GIVEN); }},
      {"solid_tile", [&](Surface& s) { s.put_tiles(TileEntry{{0, 0}, s.solid_tile(GIVEN)}); }},
      {"a kernel's own bytes",
       [&](Surface& s) {
         through_driver(s, {{0, 0}, TileCoord{0, 0}.rect()}, [](const td::Position&) {
           return td::Result::put(raw_tile(GIVEN));
         });
       }},
      {"a kernel's samples",
       [&](Surface& s) {
         const td::Source source(s);
         through_driver(s, {{0, 0}, one}, [&](const td::Position& at) {
           return td::edit_samples(source, at, [](std::span<float> v) {
             std::copy(GIVEN.begin(), GIVEN.end(), v.begin());
             return true;
           });
         });
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Surface s(RGBA_F32);
    road.write(s);
    Floats got(4);
    s.read_pixel(3, 4, got);
    EXPECT_EQ(got, STORED);
    EXPECT_TRUE(holds_numbers_only(s));
  }
}

// A kernel may hand on a tile it read: one holding what a float surface cannot is mended in a copy,
// and the tile the source still holds is never written.
TEST(FiniteSurface, TheTileDriverMendsASharedTileInACopy) {
  const std::shared_ptr<Tile> damaged = raw_tile(GIVEN);
  const Bytes before = damaged->data;
  Surface source(RGBA_F32);
  source.put_tiles(TileEntry{{0, 0}, damaged});
  const td::Source read(source);
  Surface target(RGBA_F32);
  const td::Position at{{0, 0}, TileCoord{0, 0}.rect()};
  ASSERT_TRUE(td::run(target, std::span(&at, 1), [&](const td::Position& p) { return td::Result::put(read.at(p.coord)); }));
  EXPECT_EQ(damaged->data, before);
  EXPECT_NE(target.tiles().at({0, 0}), damaged);
  EXPECT_TRUE(holds_numbers_only(target));
  Floats got(4);
  target.read_pixel(255, 255, got);
  EXPECT_EQ(got, STORED);

  // A tile of numbers stays shared, not copied.
  const std::shared_ptr<Tile> sound = raw_tile(STORED);
  source.put_tiles(TileEntry{{0, 0}, sound});
  const td::Source again(source);
  ASSERT_TRUE(td::run(target, std::span(&at, 1), [&](const td::Position& p) { return td::Result::put(again.at(p.coord)); }));
  EXPECT_EQ(target.tiles().at({0, 0}), sound);
}

// Arithmetic past the largest float, as a conversion between modes does it, stores the largest.
TEST(FiniteSurface, AConversionThatOverflowsStoresTheLargestFloat) {
  Surface s(RGBA_F32);
  s.fill_rect(Rect{0, 0, 300, 10}, Floats{LARGEST, LARGEST, LARGEST, 1.0f});
  for (const ColorMode mode : {ColorMode::Grayscale, ColorMode::Lab, ColorMode::Cmyk}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_TRUE(holds_numbers_only(s.convert({mode, SampleType::F32, true})));
  }
}

}  // namespace
}  // namespace ostrel::raster
