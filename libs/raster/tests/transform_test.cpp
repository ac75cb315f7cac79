/*
 * Checks the two operations that derive a new surface from an existing one: conversion to another
 * pixel format and translation by whole pixels within a kept rectangle. Both are judged by the
 * pixels and the default of the result, and also by its tile map: which positions are stored and
 * which tile pointers are shared. Pointer identity matters because equal pixels alone would not
 * reveal a needless copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "ostrel/raster/surface.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;

// read_pixel fills one float per channel, so the buffer is sized from the surface's own format.
Floats pixel(const Surface& s, std::int32_t x, std::int32_t y) {
  Floats out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

// Dropping alpha leaves the colour as it is: red with alpha 0 stays full red and is neither
// multiplied by alpha nor blended. On the way back alpha is 1 both in stored pixels and in the
// default.
TEST(Convert, AlphaIsDroppedOrMadeOpaque) {
  Surface s = Surface::with_default(RGBA8, Floats{0.2f, 0.4f, 0.6f, 0.0f});
  s.write_pixel(3, 3, Floats{1.0f, 0.0f, 0.0f, 0.0f});
  const Surface rgb = s.convert(RGB8);
  EXPECT_EQ(pixel(rgb, 3, 3), (Floats{1, 0, 0}));
  EXPECT_EQ(rgb.default_pixel(), (Floats{51.0f / 255, 102.0f / 255, 153.0f / 255}));
  const Surface back = rgb.convert(RGBA8);
  EXPECT_EQ(back.default_pixel()[3], 1.0f);
  EXPECT_EQ(pixel(back, 3, 3), (Floats{1, 0, 0, 1}));
  EXPECT_EQ(pixel(back, 4, 3)[3], 1.0f);
}

TEST(Convert, SampleTypesRequantize) {
  const PixelFormat g16{ColorMode::Grayscale, SampleType::U16, false};
  const PixelFormat gf{ColorMode::Grayscale, SampleType::F32, false};
  Surface s(GRAY8);
  s.write_interleaved({0, 0, 3, 1}, Bytes{255, 128, 1});
  // Widening multiplies by 257, so 128 becomes 0x8080 and 255 reaches the full 0xffff. Both bytes
  // of a sample are equal, so byte order plays no part here.
  EXPECT_EQ(s.convert(g16).to_interleaved({0, 0, 3, 1}), (Bytes{0xff, 0xff, 0x80, 0x80, 0x01, 0x01}));
  EXPECT_EQ(s.convert(gf).read_region({0, 0, 3, 1}), (Floats{1.0f, 128.0f / 255, 1.0f / 255}));

  Surface w(g16);
  w.write_interleaved({0, 0, 3, 1}, Bytes{0x80, 0x80, 0x7f, 0x00, 0x80, 0x00});  // 32896, 127, 128
  // Narrowing divides by 257 and rounds: 127 and 128 give about 0.494 and 0.498, both 0. Adding
  // 128 and shifting right by 8 would turn 128 into 1.
  EXPECT_EQ(w.convert(GRAY8).to_interleaved({0, 0, 3, 1}), (Bytes{128, 0, 0}));

  Surface f(gf);
  f.write_region({0, 0, 4, 1}, Floats{1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f});
  // Values outside 0 to 1 are clamped, NaN becomes 0, and 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(f.convert(GRAY8).to_interleaved({0, 0, 4, 1}), (Bytes{255, 0, 0, 128}));
}

TEST(Convert, ModesGoThroughRgba) {
  Surface s(RGB8);
  s.write_pixel(0, 0, Floats{0.2f, 0.4f, 0.6f});
  const Surface grey = s.convert({ColorMode::Grayscale, SampleType::F32, false});
  // Read back from the surface because the 8-bit store has already quantized the values; the
  // expected grey must start from those.
  const Floats in = pixel(s, 0, 0);
  EXPECT_EQ(pixel(grey, 0, 0), (Floats{0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2]}));

  Surface g(GRAY8);
  g.write_pixel(0, 0, Floats{0.4f});
  // 0.4 * 255 = 102 survives unchanged, so conversion to Bitmap applies no threshold.
  EXPECT_EQ(g.convert({ColorMode::Bitmap, SampleType::U8, false}).to_interleaved({0, 0, 1, 1}), (Bytes{102}));

  // Through CMYK and Lab the pixels convert as convert_pixel converts them.
  for (const PixelFormat target : {PixelFormat{ColorMode::Cmyk, SampleType::U16, true},
                                   PixelFormat{ColorMode::Lab, SampleType::F32, false}}) {
    const Surface c = s.convert(target);
    Surface expected = Surface::with_default(target, convert_pixel(RGB8, target, s.default_pixel()));
    expected.write_pixel(0, 0, convert_pixel(RGB8, target, in));
    EXPECT_EQ(c, expected) << target.debug_string();
  }
}

TEST(Convert, SharedTilesConvertOnceAndStayShared) {
  Surface s(RGBA8);
  s.fill_rect({0, 0, 2560, 2560}, Floats{1, 0, 0, 1});
  std::set<const Tile*> distinct;
  for (const auto& [c, t] : s.tiles()) distinct.insert(t.get());
  ASSERT_EQ(s.tiles().size(), 100u);
  ASSERT_EQ(distinct.size(), 1u);

  const Surface c = s.convert(GRAY8);
  ASSERT_EQ(c.tiles().size(), 100u);
  distinct.clear();
  for (const auto& [coord, t] : c.tiles()) distinct.insert(t.get());
  EXPECT_EQ(distinct.size(), 1u);
  // The result shares one tile among its 100 positions, but that tile is new and not the source's.
  EXPECT_FALSE(distinct.contains(s.tiles().begin()->second.get()));

  auto t = s.try_convert(GRAY8);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, c);
}

TEST(Convert, TilesAreKeptEvenWhenTheyBecomeTheDefault) {
  Surface s = Surface::with_default(RGBA8, Floats{0, 0, 0, 1});
  s.write_pixel(0, 0, Floats{0, 0, 0, 0});
  // Transparent and opaque black differ only in alpha, so without it the written pixel equals the
  // default. The tile stays stored although the content bounds are empty.
  const Surface c = s.convert(RGB8);
  EXPECT_EQ(c.tiles().size(), 1u);
  EXPECT_EQ(c.content_bounds(), Rect{});

  // The same format gives equal pixels in new storage.
  const Surface same = s.convert(RGBA8);
  EXPECT_EQ(same, s);
  EXPECT_NE(tile_at(same, {0, 0}), tile_at(s, {0, 0}));

  Surface empty = Surface::with_default(RGB8, Floats{1, 0, 0});
  auto e = empty.try_convert(RGBA8);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->tiles().empty());
  EXPECT_EQ(e->default_pixel(), (Floats{1, 0, 0, 1}));
}

TEST(Translate, WholeTileMovesShareTheTiles) {
  Surface s(RGBA8);
  s.write_pixel(10, 10, Floats{1, 1, 1, 1});
  s.write_pixel(300, 600, Floats{1, 1, 1, 1});
  s.tile_mut(5, 5);  // default only: outside the content bounds
  const Rect keep = s.content_bounds();

  const Surface same = s.translated(0, 0, keep);
  // Tile (5, 5) lies outside keep, so it is absent even from a move by zero.
  EXPECT_EQ(coords(same), (std::vector<TileCoord>{{0, 0}, {1, 2}}));
  EXPECT_EQ(tile_at(same, {1, 2}), tile_at(s, {1, 2}));

  // The move is one tile right and two up, so (0, 0) goes to (1, -2) and (1, 2) to (2, 0), with
  // the tile pointers carried over.
  const Surface moved = s.translated(256, -512, keep);
  EXPECT_EQ(coords(moved), (std::vector<TileCoord>{{1, -2}, {2, 0}}));
  EXPECT_EQ(tile_at(moved, {1, -2}), tile_at(s, {0, 0}));
  EXPECT_EQ(tile_at(moved, {2, 0}), tile_at(s, {1, 2}));
  EXPECT_EQ(pixel(moved, 266, -502), (Floats{1, 1, 1, 1}));
}

TEST(Translate, OnePixelMoveComposesTwoTiles) {
  Surface s(GRAY8);
  s.fill_rect({0, 0, 256, 256}, Floats{1.0f});
  const Surface moved = s.translated(1, 0, s.content_bounds());
  EXPECT_EQ(coords(moved), (std::vector<TileCoord>{{0, 0}, {1, 0}}));
  EXPECT_EQ(pixel(moved, 0, 100), (Floats{0.0f}));
  EXPECT_EQ(pixel(moved, 1, 100), (Floats{1.0f}));
  EXPECT_EQ(moved.content_bounds(), (Rect{1, 0, 257, 256}));
  // Tile (1, 0) receives just source column 255, which lands in its local column 0.
  EXPECT_EQ(Tile::content_bounds(*tile_at(moved, {1, 0}), Bytes{0}), (TileBounds{0, 0, 1, 256}));
}

TEST(Translate, UniformTilesShareOneRepresentative) {
  Surface s = Surface::with_default(RGBA8, Floats{0, 0, 1, 1});
  s.fill_rect({0, 0, 2048, 2048}, Floats{1, 0, 0, 1});
  const auto solid = tile_at(s, {3, 3});
  const Surface moved = s.translated(10, 10, s.content_bounds());
  std::size_t shared = 0;
  for (const auto& [c, t] : moved.tiles()) {
    // The moved square spans 10 to 2058, touching tiles 0 to 8 on each axis. Tiles 1 to 7 draw on
    // red source pixels alone and reuse the solid tile, 7 * 7 = 49 in all. Tiles 0 and 8 mix red
    // with the default and need storage of their own.
    const bool interior = c.tx >= 1 && c.ty >= 1 && c.tx <= 7 && c.ty <= 7;
    if (interior) {
      EXPECT_EQ(t, solid) << c.tx << ", " << c.ty;
      ++shared;
    } else {
      EXPECT_NE(t, solid);
    }
  }
  EXPECT_EQ(shared, 49u);
  EXPECT_EQ(moved.content_bounds(), (Rect{10, 10, 2058, 2058}));
  EXPECT_EQ(pixel(moved, 9, 500), (Floats{0, 0, 1, 1}));
  EXPECT_EQ(pixel(moved, 10, 500), (Floats{1, 0, 0, 1}));

  // A uniform value equal to the default stores nothing.
  Surface d(RGBA8);
  d.fill_rect({0, 0, 1024, 1024}, Floats{0, 0, 0, 0});
  d.write_pixel(0, 0, Floats{1, 1, 1, 1});
  // The moved area reaches 1027 and so touches 25 positions, yet just the one holding the white
  // pixel is stored.
  const Surface dm = d.translated(3, 3, {0, 0, 1024, 1024});
  EXPECT_EQ(coords(dm), (std::vector<TileCoord>{{0, 0}}));
}

// Against a pixel-by-pixel model: result (x, y) is the source at (x - dx, y - dy) when that lies in
// keep, else the default.
TEST(Translate, GeneralMovesMatchThePixelModel) {
  Surface s = Surface::with_default(RGB8, Floats{0.1f, 0.2f, 0.3f});
  std::mt19937 rng(3);
  const Rect content{-300, -40, 400, 300};
  Bytes bytes(3 * content.area());
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  s.write_interleaved(content, bytes);
  // Filled after the random bytes, so that tiles (-1, 0) and (0, 0) are uniform while their
  // neighbours are not. Moves then meet both kinds of tile.
  s.fill_rect({-256, 0, 256, 256}, Floats{0.5f, 0.5f, 0.5f});

  struct Case {
    std::int32_t dx, dy;
    Rect keep;
  };
  // The cases mix moves below and beyond a tile, both signs, single-axis moves, a whole-tile dx
  // with a partial dy, and keeps that are smaller than the content or empty.
  const Case cases[] = {
      {1, 0, content},
      {-257, 3, content},
      {100, -700, content},
      {0, 13, content},
      {512, 7, {-100, 10, 50, 200}},
      {-5, -5, {0, 0, 300, 100}},
      {7, 0, {}},
  };
  for (const Case& c : cases) {
    const Surface m = s.translated(c.dx, c.dy, c.keep);
    // Two extra pixels on each side let the comparison catch content spilling past the moved edge.
    const Rect view = content.inflate(2).translate(c.dx, c.dy);
    const Bytes got = m.to_interleaved(view);
    std::size_t i = 0;
    for (std::int32_t y = view.y0; y < view.y1; ++y) {
      for (std::int32_t x = view.x0; x < view.x1; ++x, i += 3) {
        const bool inside = c.keep.contains(x - c.dx, y - c.dy);
        const Bytes want = inside ? s.to_interleaved({x - c.dx, y - c.dy, x - c.dx + 1, y - c.dy + 1})
                                  : Bytes(s.default_bytes().begin(), s.default_bytes().end());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + i))
            << c.dx << ", " << c.dy << " at " << x << ", " << y;
      }
    }
    // No stored tile of the result is all default.
    Surface pruned = m;
    pruned.prune();
    EXPECT_EQ(pruned.tiles().size(), m.tiles().size());
  }
}

TEST(Translate, EmptyInputsGiveEmptyResults) {
  Surface s = Surface::with_default(RGB8, Floats{1, 0, 0});
  EXPECT_TRUE(s.translated(3, 4, {0, 0, 10, 10}).tiles().empty());
  s.write_pixel(0, 0, Floats{0, 0, 0});
  // An empty keep must store nothing both for a whole-tile move (0) and for one that composes
  // tiles (5), while the default still carries over.
  for (std::int32_t dx : {0, 5}) {
    const Surface m = s.translated(dx, 0, {});
    EXPECT_TRUE(m.tiles().empty());
    EXPECT_EQ(m.default_pixel(), (Floats{1, 0, 0}));
  }
  // Content whose source lies outside keep stores no tile.
  EXPECT_TRUE(s.translated(300, 0, {100, 100, 200, 200}).tiles().empty());
}

}  // namespace
}  // namespace ostrel::raster
