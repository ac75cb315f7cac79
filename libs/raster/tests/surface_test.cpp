/*
 * Exercises Surface as a sparse grid of shared 256 by 256 tiles over the whole 32-bit pixel plane.
 * A position without a tile reads as the default pixel, writing creates the tile it needs, and
 * copies of a surface share tiles until one of them writes. The tests watch three things: pixel
 * values through reads, stored positions through coords, and tile identity through the pointers
 * from tile_at. Calls that panic are checked beside their try_ forms, which return an
 * AllocationError and have to leave the surface as it was.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/interrupt.hpp"
#include "ostrel/raster/surface.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// Sized to the format's channel count, because read_pixel fills only as many samples as the buffer
// holds.
Floats pixel(const Surface& s, std::int32_t x, std::int32_t y) {
  Floats out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

TEST(Surface, NewSurfaceReadsAsItsDefault) {
  Surface s(RGBA8);
  EXPECT_EQ(pixel(s, -5000, 12), (Floats{0, 0, 0, 0}));
  EXPECT_EQ(s.content_bounds(), Rect{});
  EXPECT_EQ(s.tile_bounds(), Rect{});

  // Two values for four channels: the samples not given become 0. The 0.5 is stored as level 128,
  // so it reads back as 128 / 255, not as 0.5.
  Surface d = Surface::with_default(RGBA8, Floats{1.0f, 0.5f});
  EXPECT_EQ(Bytes(d.default_bytes().begin(), d.default_bytes().end()), (Bytes{255, 128, 0, 0}));
  EXPECT_EQ(d.default_pixel(), (Floats{1.0f, 128.0f / 255.0f, 0, 0}));
  // A buffer shorter than the pixel is allowed and receives the first channels.
  Floats two(2, -1.0f);
  d.read_pixel(3, 3, two);
  EXPECT_EQ(two, (Floats{1.0f, 128.0f / 255.0f}));
}

TEST(Surface, WritesLandInTheTileOfTheArithmeticShift) {
  Surface s(RGBA8);
  // -1 >> 8 is -1, and the place inside the tile is -1 & 255 = 255, so this is the last pixel of
  // tile (-1, -1). A division that truncates would give tile 0 instead.
  s.write_pixel(-1, -1, Floats{1, 0, 0, 1});
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{-1, -1}}));
  const Bytes& data = tile_at(s, {-1, -1})->data;
  // Byte offset of pixel (255, 255): (255 * 256 + 255) * 4 = 262140, four bytes before the end of
  // the tile.
  const std::size_t last = (255 * 256 + 255) * 4;
  EXPECT_EQ(Bytes(data.begin() + last, data.end()), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(s.tile_bounds(), (Rect{-256, -256, 0, 0}));
  EXPECT_EQ(s.content_bounds(), (Rect{-1, -1, 0, 0}));

  // Fewer values than channels leave the pixel's other samples as they were.
  s.write_pixel(-1, -1, Floats{0.0f});
  EXPECT_EQ(pixel(s, -1, -1), (Floats{0, 0, 0, 1}));
}

TEST(Surface, ContentBoundsFollowWritesAndPruneDropsDefaultTiles) {
  Surface s(RGB8);
  s.write_pixel(300, 10, Floats{1, 1, 1});
  EXPECT_EQ(s.content_bounds(), (Rect{300, 10, 301, 11}));
  EXPECT_EQ(s.tile_bounds(), (Rect{256, 0, 512, 256}));
  // Writing the default value back empties the content bounds but keeps the tile, so tile_bounds
  // does not move. Only prune compares the tile with the default and drops it.
  s.write_pixel(300, 10, Floats{0, 0, 0});
  EXPECT_EQ(s.content_bounds(), Rect{});
  EXPECT_EQ(s.tile_bounds(), (Rect{256, 0, 512, 256}));
  s.prune();
  EXPECT_TRUE(s.tiles().empty());
}

// Content bounds skip interior tiles once the border has set the bounds; the result must still be
// the exact box, whichever tile holds the extreme pixels.
TEST(Surface, ContentBoundsMatchAPixelByPixelScan) {
  struct Case {
    std::vector<std::pair<std::int32_t, std::int32_t>> pixels;
    std::vector<Rect> fills;
  };
  const Case cases[] = {
      {{{5, 5}}, {}},
      {{{-300, 700}, {900, -20}}, {}},
      {{}, {{-10, -10, 700, 600}}},
      // A big fill whose interior tiles sit inside the bounds, plus a stray pixel in an interior
      // tile and one just outside on a corner tile's far edge.
      {{{260, 260}, {1023, 1023}}, {{3, 7, 1000, 990}}},
      {{{-1, -1}, {0, 0}, {255, 255}, {256, 256}}, {}},
  };
  for (const Case& c : cases) {
    // The default is 0.5 so that both the fills with 1 and the single pixels with 0 differ from it
    // and count as content.
    Surface s = Surface::with_default(GRAY8, Floats{0.5f});
    for (Rect f : c.fills) s.fill_rect(f, Floats{1.0f});
    for (auto [x, y] : c.pixels) s.write_pixel(x, y, Floats{0.0f});
    // A stored tile holding only default pixels must not widen the bounds.
    s.tile_mut(6, 6);
    // The slow scan runs over tile_bounds, so it covers all stored tiles, including the one at (6,
    // 6) that must add nothing.
    EXPECT_EQ(s.content_bounds(), brute_content_bounds(s, s.tile_bounds()));
  }
}

TEST(Surface, ContentBoundsSaturateAtTheEndOfTheRange) {
  Surface s(GRAY8);
  // The tile of this pixel ends at 2^31, one more than a 32-bit integer can hold, so an edge
  // computed as tile start plus 256 would overflow. The exclusive right edge of the content is
  // exactly I32_MAX.
  s.write_pixel(I32_MAX - 1, 0, Floats{1.0f});
  EXPECT_EQ(s.content_bounds(), (Rect{I32_MAX - 1, 0, I32_MAX, 1}));
  // With both ends in use the box is 2^32 - 1 pixels wide, so its width no longer fits in 32
  // signed bits.
  s.write_pixel(I32_MIN, -1, Floats{1.0f});
  EXPECT_EQ(s.content_bounds(), (Rect{I32_MIN, -1, I32_MAX, 1}));
}

TEST(Surface, NegativeZeroIsContentInFloatSurfaces) {
  Surface s(RGBA_F32);
  // -0.0 equals 0.0 as a number but differs in the sign bit. Content is decided by bytes, so the
  // pixel counts, and prune must keep its tile or the sign would be lost.
  s.write_pixel(4, 4, Floats{-0.0f, 0, 0, 0});
  EXPECT_EQ(s.content_bounds(), (Rect{4, 4, 5, 5}));
  s.prune();
  EXPECT_EQ(s.tiles().size(), 1u);
}

TEST(Tile, FilledAndContentBounds) {
  const Bytes px{1, 2, 3};
  Tile t = Tile::filled(RGB8, px);
  ASSERT_EQ(t.data.size(), 3u * TILE_PIXELS);
  EXPECT_EQ(Bytes(t.data.end() - 3, t.data.end()), px);
  // A tile that repeats the given pixel throughout has no bounds at all, which is nullopt rather
  // than an empty box.
  EXPECT_EQ(Tile::content_bounds(t, px), std::nullopt);
  EXPECT_EQ(Tile::filled(RGB8, Bytes{0, 0, 0}).data, Bytes(3 * TILE_PIXELS, 0));

  // Differences at both ends of one row and in one byte of a pixel in a lower row.
  t.data[(10 * 256 + 0) * 3 + 2] = 9;
  t.data[(10 * 256 + 255) * 3] = 9;
  t.data[(200 * 256 + 17) * 3 + 1] = 9;
  // The right and bottom edges are exclusive: columns 0 and 255 give 0 to 256, rows 10 and 200
  // give 10 to 201. A single differing byte is enough to make a pixel count.
  EXPECT_EQ(Tile::content_bounds(t, px), (TileBounds{0, 10, 256, 201}));
  // Against another reference pixel every pixel differs, the three edited ones included, so the
  // box is the whole tile.
  EXPECT_EQ(Tile::content_bounds(t, Bytes{9, 9, 9}), (TileBounds{0, 0, 256, 256}));
  EXPECT_EQ(Tile::try_filled(RGB8, px)->data, Tile::filled(RGB8, px).data);
}

TEST(Surface, RegionWriteAndReadAcrossTileBorders) {
  const PixelFormat fmt{ColorMode::Rgb, SampleType::U16, true};
  Surface s(fmt);
  // Ten by ten pixels around the corner at (256, 256), so each of the four tiles gets a part.
  const Rect r{250, 250, 260, 260};
  Floats values(4 * 100);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 37) / 36.0f;
  // Indices 5 to 7 are green, blue and alpha of the second pixel. A value below range, a NaN and a
  // value above range go through the region path, to be stored as 0, 0 and 1.
  values[5] = -3.0f;
  values[6] = std::numeric_limits<float>::quiet_NaN();
  values[7] = 7.0f;
  s.write_region(r, values);
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));

  // The expected values pass through the single-sample encoder and back, so 16-bit rounding is
  // part of them and the comparison can be exact.
  Floats expected(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes b(2);
    encode_pixel({ColorMode::Grayscale, SampleType::U16, false}, std::span(values).subspan(i, 1), b);
    expected[i] = color::read_sample(b, SampleType::U16, 0);
  }
  EXPECT_EQ(s.read_region(r), expected);
  EXPECT_EQ(expected[5], 0.0f);
  EXPECT_EQ(expected[6], 0.0f);
  EXPECT_EQ(expected[7], 1.0f);
  // Row order: pixel (251, 250) is the second quadruple.
  EXPECT_EQ(pixel(s, 251, 250), Floats(expected.begin() + 4, expected.begin() + 8));

  // A wider read mixes stored pixels and the default; the buffer is reused and resized.
  Floats buf(10000, 42.0f);
  // Row 255 from x = 240 to 269. The stored pixels begin at x = 250, ten pixels or 40 floats in,
  // and they are row 5 of the region, which starts at 5 * 10 * 4 = 200 in expected.
  s.read_region_into({240, 255, 270, 256}, buf);
  ASSERT_EQ(buf.size(), 4u * 30);
  EXPECT_EQ(Floats(buf.begin(), buf.begin() + 4), (Floats{0, 0, 0, 0}));
  EXPECT_EQ(Floats(buf.begin() + 40, buf.begin() + 80),
            Floats(expected.begin() + 200, expected.begin() + 240));
  // The buffer also shrinks, from 120 floats to 4. Pixel (0, 0) lies in a stored tile but was
  // never written, so it holds the default.
  s.read_region_into({0, 0, 1, 1}, buf);
  EXPECT_EQ(buf, (Floats{0, 0, 0, 0}));
}

TEST(Surface, FloatRegionsRoundTripBitForBit) {
  Surface s(RGBA_F32);
  const Rect r{-3, -2, 2, 1};
  Floats values(4 * 15);
  // Values run from 0.1 down to -88.4, far outside 0..1; a float format keeps them as they are.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * -1.5f + 0.1f;
  values[3] = std::numeric_limits<float>::infinity();
  s.write_region(r, values);
  // An infinity is stored as the largest float (finite_test.cpp).
  Floats stored = values;
  stored[3] = std::numeric_limits<float>::max();
  EXPECT_EQ(s.read_region(r), stored);
}

TEST(Surface, RegionLengthsAreChecked) {
  Surface s(RGBA8);
  const Rect r{0, 0, 2, 2};
  // Two by two pixels of four channels need 16 values. The message has to name both the given and
  // the needed length.
  const std::string msg = panic_message([&] { s.write_region(r, Floats(15)); });
  EXPECT_NE(msg.find("region data length mismatch"), std::string::npos) << msg;
  EXPECT_NE(msg.find("15"), std::string::npos) << msg;
  EXPECT_NE(msg.find("16"), std::string::npos) << msg;

  // The try_ form reports a wrong length as TooLarge instead of panicking. The length is checked
  // before the first write, so no tile appears.
  auto e = s.try_write_region(r, Floats(15));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), AllocationError(AllocationError::TooLarge{}));
  EXPECT_TRUE(s.tiles().empty());
  EXPECT_TRUE(s.try_write_region(r, Floats(16)));
  EXPECT_EQ(s.tiles().size(), 1u);

  EXPECT_NE(panic_message([&] { s.write_interleaved(r, Bytes(17)); }).find("interleaved length mismatch"),
            std::string::npos);
}

TEST(Surface, EmptyRectsTouchNothing) {
  Surface s(RGBA8);
  // Zero width with a height of four: an empty rectangle needs one empty side, not two.
  const Rect empty{5, 5, 5, 9};
  EXPECT_TRUE(s.read_region(empty).empty());
  EXPECT_TRUE(s.to_interleaved(empty).empty());
  s.write_region(empty, Floats{});
  s.write_interleaved(empty, Bytes{});
  s.fill_rect(empty, Floats{1, 1, 1, 1});
  EXPECT_TRUE(s.take_tiles(empty).empty());
  EXPECT_FALSE(s.has_tiles_in(empty));
  EXPECT_TRUE(s.tiles().empty());
}

TEST(Surface, InterleavedBytesRoundTrip) {
  // Crosses the tile border at x = -256, so the ten columns split into four in tile -2 and six in
  // tile -1.
  const Rect r{-260, 100, -250, 103};
  Bytes bytes(4 * 30);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Surface s = Surface::from_interleaved(RGBA8, r, bytes);
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{-2, 0}, {-1, 0}}));
  EXPECT_EQ(s.to_interleaved(r), bytes);
  // Where no tile is stored the default pixel is repeated.
  Surface d = Surface::with_default(RGBA8, Floats{1, 0, 1, 0});
  EXPECT_EQ(d.to_interleaved({0, 0, 2, 1}), (Bytes{255, 0, 255, 0, 255, 0, 255, 0}));
}

TEST(Surface, FillSharesOneSolidTileAcrossCoveredPositions) {
  Surface s(RGBA8);
  // The upper two tiles are covered completely and can share one solid tile. The lower two get
  // only rows 256 to 299, 44 rows each, so each needs a tile of its own.
  s.fill_rect({0, 0, 512, 300}, Floats{1, 0.5f, 0, 1});
  ASSERT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(tile_at(s, {0, 0}), tile_at(s, {1, 0}));
  EXPECT_NE(tile_at(s, {0, 1}), tile_at(s, {1, 1}));
  const Bytes& lower = tile_at(s, {0, 1})->data;
  // The last filled pixel of the lower tile, at row 43 and column 255. The check after it takes
  // the first pixel of row 44, which has to be the default still.
  EXPECT_EQ(Bytes(lower.begin() + (43 * 256 + 255) * 4, lower.begin() + (44 * 256) * 4),
            (Bytes{255, 128, 0, 255}));
  EXPECT_EQ(Bytes(lower.begin() + 44 * 256 * 4, lower.begin() + 44 * 256 * 4 + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(s.content_bounds(), (Rect{0, 0, 512, 300}));

  // Filling with the default still stores tiles; pruning removes them.
  Surface d(RGBA8);
  // A fifth value for four channels is ignored.
  d.fill_rect({0, 0, 256, 256}, Floats{0, 0, 0, 0, 9});
  EXPECT_EQ(d.tiles().size(), 1u);
  d.prune();
  EXPECT_TRUE(d.tiles().empty());

  // Too few values panic here, unlike in write_pixel, where missing samples keep their old value.
  EXPECT_EQ(panic_message([&] {
              d.fill_rect({0, 0, 1, 1}, Floats{1, 1, 1});
            }),
            "index out of bounds: the len is 3 but the index is 3");
}

TEST(Surface, CopiesShareTilesUntilWritten) {
  Surface a(RGBA8);
  a.fill_rect({0, 0, 300, 10}, Floats{1, 1, 1, 1});
  a.write_pixel(600, 0, Floats{1, 0, 0, 1});
  Surface b = a;
  EXPECT_EQ(a, b);
  // The write gives b its own copy of tile (0, 0) first, so a keeps its white pixel. Tiles (1, 0)
  // and (2, 0) are not touched and stay the same objects in both surfaces.
  b.write_pixel(0, 0, Floats{0, 0, 1, 1});
  EXPECT_EQ(pixel(a, 0, 0), (Floats{1, 1, 1, 1}));
  EXPECT_EQ(pixel(b, 0, 0), (Floats{0, 0, 1, 1}));
  EXPECT_NE(tile_at(a, {0, 0}), tile_at(b, {0, 0}));
  EXPECT_EQ(tile_at(a, {1, 0}), tile_at(b, {1, 0}));
  EXPECT_EQ(tile_at(a, {2, 0}), tile_at(b, {2, 0}));
  EXPECT_NE(a, b);

  // A tile held by this surface alone is written in place.
  Tile* before = tile_at(b, {0, 0}).get();
  b.write_pixel(1, 0, Floats{0, 0, 1, 1});
  EXPECT_EQ(tile_at(b, {0, 0}).get(), before);
}

TEST(Surface, WholeTileWritesLeaveOtherHoldersAlone) {
  // A region covering whole tiles, some absent, one shared with a copy, one held alone, and a
  // partly covered one: every write lands, the copy keeps its bytes, the lone tile is written in
  // place, and the bytes match pixel-by-pixel writes.
  for (const PixelFormat fmt : {RGBA8, GRAY8, PixelFormat{ColorMode::Rgb, SampleType::U16, true}, RGBA_F32}) {
    const std::size_t c = fmt.channels();
    Surface a(fmt);
    a.fill_rect({0, 0, 256, 256}, Floats(c, 0.25f));
    a.write_pixel(300, 10, Floats(c, 0.5f));
    // From here on tiles (0, 0) and (1, 0) have two holders, so the region write must replace them
    // in a rather than change their bytes.
    const Surface copy = a;
    const Bytes before = a.to_interleaved({0, 0, 512, 256});
    Surface alone(fmt);
    alone.write_pixel(600, 3, Floats(c, 0.5f));
    // Moves tile (2, 0) out of the other surface, and the temporary list is gone after the call,
    // so a becomes its only holder.
    a.put_tiles(alone.take_tiles({512, 0, 768, 256}));
    // A raw pointer on purpose: a shared_ptr kept here would be a second holder, and the tile
    // would no longer be held alone.
    Tile* lone = tile_at(a, {2, 0}).get();
    // Covers tiles 0 to 2 completely and 32 columns of tile 3, which does not exist yet.
    const Rect r{0, 0, 800, 256};
    Floats values(r.area() * c);
    // 7919 has no factor in common with 1000, so the values pass through 1000 different steps from
    // 0 to 1 before they repeat, and a shifted pixel is noticed.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
    a.write_region(r, values);
    Surface slow(fmt);
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        // Index of the pixel's first sample in row order. It can use x and y directly because the
        // region starts at (0, 0).
        const std::size_t at = (static_cast<std::size_t>(y) * r.width() + static_cast<std::size_t>(x)) * c;
        slow.write_pixel(x, y, Floats(values.begin() + static_cast<std::ptrdiff_t>(at),
                                      values.begin() + static_cast<std::ptrdiff_t>(at + c)));
      }
    }
    EXPECT_EQ(a.to_interleaved(r), slow.to_interleaved(r));
    EXPECT_EQ(copy.to_interleaved({0, 0, 512, 256}), before);
    EXPECT_EQ(tile_at(a, {2, 0}).get(), lone);
    EXPECT_EQ(coords(a), (std::vector<TileCoord>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  }
}

TEST(Surface, EqualityComparesTileBytes) {
  Surface a(GRAY8), b(GRAY8);
  // Stores a tile that holds nothing but the default. All pixels still read the same, yet the
  // surfaces differ, because equality looks at the stored tiles. Pruning makes them equal again.
  a.tile_mut(0, 0);
  EXPECT_NE(a, b);
  a.prune();
  EXPECT_EQ(a, b);
  a.write_pixel(1, 1, Floats{0.5f});
  b.write_pixel(1, 1, Floats{0.5f});
  EXPECT_EQ(a, b);  // distinct tiles, equal bytes
  b.write_pixel(1, 2, Floats{0.5f});
  EXPECT_NE(a, b);
  // Two surfaces without tiles can still differ, by their default pixel or by their format.
  EXPECT_NE(Surface(GRAY8), Surface::with_default(GRAY8, Floats{1.0f}));
  EXPECT_NE(Surface(RGB8), Surface(RGBA8));
}

TEST(Surface, TakeTilesEmptiesTheRangeAndPutTilesRestores) {
  Surface s(RGBA8);
  // Positions without a tile are returned too, filled with the default pixel. Both entries point
  // to one shared tile, so a caller must not write into one as if it were its own.
  auto taken = s.take_tiles({0, 0, 512, 256});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first, (TileCoord{0, 0}));
  EXPECT_EQ(taken[1].first, (TileCoord{1, 0}));
  EXPECT_EQ(taken[0].second, taken[1].second);
  EXPECT_EQ(taken[0].second->data, Bytes(4 * TILE_PIXELS, 0));
  EXPECT_TRUE(s.tiles().empty());

  s.write_pixel(300, 0, Floats{1, 1, 1, 1});
  // Keeps the tile itself, so the checks below can show that taking and putting back move the same
  // object and do not copy its bytes.
  auto stored = tile_at(s, {1, 0});
  auto entries = s.take_tiles({0, 0, 512, 256});
  EXPECT_EQ(entries[1].second, stored);
  EXPECT_TRUE(s.tiles().empty());
  EXPECT_EQ(pixel(s, 300, 0), (Floats{0, 0, 0, 0}));

  // Putting back an lvalue list leaves the list intact; optional entries may be empty.
  s.put_tiles(entries);
  EXPECT_EQ(entries[1].second, stored);
  EXPECT_EQ(pixel(s, 300, 0), (Floats{1, 1, 1, 1}));
  // Entries that are nullopt are skipped. The same tile may be stored at several positions, here
  // (1, 0), (5, 5) and then (0, 0).
  std::vector<std::optional<TileEntry>> some{std::nullopt, TileEntry{{5, 5}, stored}};
  s.put_tiles(std::move(some));
  EXPECT_EQ(coords(s), (std::vector<TileCoord>{{0, 0}, {1, 0}, {5, 5}}));
  s.put_tiles(TileEntry{{0, 0}, stored});
  EXPECT_EQ(tile_at(s, {0, 0}), stored);

  // An RGBA8 tile has 4 * 65536 = 262144 bytes. One with 12 has to be refused before it replaces
  // the tile already at that position.
  auto wrong = std::make_shared<Tile>(Tile{Bytes(12)});
  EXPECT_NE(panic_message([&] {
              s.put_tiles(TileEntry{{0, 0}, wrong});
            }).find("tile data length mismatch"),
            std::string::npos);
  EXPECT_EQ(tile_at(s, {0, 0}), stored);

  auto t = s.try_take_tiles({-256, 0, 0, 256});
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ((*t)[0].first, (TileCoord{-1, 0}));
}

TEST(Surface, HasTilesInProbesTheTileRange) {
  Surface s(GRAY8);
  // This is tile (3, -4), because 1000 >> 8 = 3 and -1000 >> 8 = -4. It spans x from 768 to 1024
  // and y from -1024 to -768.
  s.write_pixel(1000, -1000, Floats{1.0f});
  EXPECT_TRUE(s.has_tiles_in({1000, -1000, 1001, -999}));
  EXPECT_TRUE(s.has_tiles_in({768, -1024, 1024, -768}));
  EXPECT_FALSE(s.has_tiles_in({0, 0, 1000, 1000}));
  // The full range names 2^48 tile positions, far too many to visit one by one, so the probe has
  // to work from the stored tiles or in some other bounded way.
  EXPECT_TRUE(s.has_tiles_in({I32_MIN, I32_MIN, I32_MAX, I32_MAX}));
  EXPECT_FALSE(s.has_tiles_in({I32_MIN, 0, I32_MAX, I32_MAX}));
}

TEST(Surface, StridedRowSamplingRunsPerTileColumn) {
  Surface s = Surface::with_default({ColorMode::Rgb, SampleType::U16, false}, Floats{0, 0.25f, 0});
  for (std::int32_t x : {250, 253, 256, 259, 251})
    s.write_pixel(x, 7, Floats{0, static_cast<float>(x) / 65535.0f, 0});
  Floats out(4);
  // The arguments are row, first x, step and channel. Reading x = 250, 253, 256 and 259 crosses
  // into the next tile at 256, and each value is x / 65535, so a wrong position shows in the
  // result.
  s.sample_row_strided(7, 250, 3, 1, out);
  EXPECT_EQ(out, (Floats{250.0f / 65535, 253.0f / 65535, 256.0f / 65535, 259.0f / 65535}));
  // Taken from the stored default: 0.25 * 65535 = 16383.75 is kept as level 16384.
  const float fallback = s.default_pixel()[1];
  Floats step1(3);
  // A step of 0 counts as 1, so this reads x = 250, 251 and 252, the last of which was never
  // written.
  s.sample_row_strided(7, 250, 0, 1, step1);
  EXPECT_EQ(step1, (Floats{250.0f / 65535, 251.0f / 65535, fallback}));
  // Absent tiles and positions past the end of the coordinate range read the default.
  Floats far(3);
  // The first position is valid but has no tile; the next ones, a further I32_MAX each, pass the
  // 32-bit range. The positions must not wrap round to negative x.
  s.sample_row_strided(7, I32_MAX - 1, I32_MAX, 1, far);
  EXPECT_EQ(far, (Floats{fallback, fallback, fallback}));
  // Channel 3 does not exist in a format of three channels, so the call panics.
  EXPECT_NE(panic_message([&] { s.sample_row_strided(7, 0, 1, 3, out); }), "");
}

TEST(AllocationError, Messages) {
  EXPECT_EQ(AllocationError(AllocationError::OutOfMemory{65536}).message(),
            "not enough memory to allocate 65536 bytes");
  EXPECT_EQ(AllocationError(AllocationError::TooLarge{}).message(),
            "requested surface allocation is too large");
}

TEST(AllocationError, UnrepresentableSizesAreRefusedBeforeAllocating) {
  Surface s(RGBA8);
  s.write_pixel(0, 0, Floats{1, 1, 1, 1});
  // The copy shares its tile with s, so it records both the content and the tile object for the
  // checks after the failures.
  const Surface before = s;
  const AllocationError too_large = AllocationError::TooLarge{};
  // channels × w × h overflows 64 bits.
  EXPECT_EQ(s.try_read_region({I32_MIN, I32_MIN, I32_MAX, I32_MAX}).error(), too_large);
  // Representable, but 2^54 bytes is no allocation this machine can make.
  EXPECT_EQ(s.try_read_region({0, 0, 1 << 30, 1 << 20}).error(), too_large);
  // The size is refused although the data is empty.
  EXPECT_EQ(s.try_write_region({I32_MIN, I32_MIN, I32_MAX, I32_MAX}, Floats{}).error(), too_large);
  // 2^48 positions fit the count limit, but their list of entries cannot be reserved.
  auto taken = s.try_take_tiles({I32_MIN, I32_MIN, I32_MAX, I32_MAX});
  ASSERT_FALSE(taken);
  // 2^32 / 256 = 2^24 tile positions on each axis, 2^48 together. The error gives the bytes of the
  // whole list, not just the number of entries.
  EXPECT_EQ(taken.error(),
            AllocationError(AllocationError::OutOfMemory{(std::uint64_t{1} << 48) * sizeof(TileEntry)}));
  EXPECT_EQ(s, before);
  // Equal bytes would not be enough: the same pointer shows that the failed calls did not even
  // copy the tile.
  EXPECT_EQ(tile_at(s, {0, 0}), tile_at(before, {0, 0}));
  // The infallible forms stop with a capacity overflow instead.
  EXPECT_EQ(panic_message([&] { (void)s.read_region({I32_MIN, I32_MIN, I32_MAX, I32_MAX}); }), "capacity overflow");
}

TEST(Interrupt, HelpersNeverCancelAndIgnoreProgress) {
  EXPECT_FALSE(interrupt::never());
  interrupt::ignore(0.5f);
  // Cancelled carries no data, so it says only that work was stopped, and any two values of it are
  // equal.
  static_assert(std::is_empty_v<interrupt::Cancelled>);
  EXPECT_EQ(interrupt::Cancelled{}, interrupt::Cancelled{});
}

}  // namespace
}  // namespace ostrel::raster
