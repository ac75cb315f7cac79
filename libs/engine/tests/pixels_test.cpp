/*
 * Checks adjustments applied to tiled surfaces and masks, and the flattening of layers into one
 * surface. Most tests paint a small surface with `fill_rect`, keep a copy or a stored expectation,
 * run `pixels::adjust_surface` or `pixels::adjust_mask` in place, and compare pixels, raw bytes
 * and the tile map. `pixels::adjusted` computes the same change into a float buffer without
 * touching its source, so two tests use it to work out what the in-place call must give. Copies of
 * a surface share their tiles, so several checks compare tile entries as well as colours. The last
 * test composites documents with and without cropping to the canvas.
 */
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/engine/pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "ostrel/color/color.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::adjust::Adjustment;
using geom::Rect;
using raster::Surface;

// The last field says whether there is an alpha channel, so a pixel is read as 4 floats here, 5
// for `CMYKA8` and 1 for `GREY8`.
const PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat CMYKA8{ColorMode::Cmyk, SampleType::U8, true};
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

// Invert is easy to work out by hand: a colour channel v becomes 1 - v and alpha stays, so opaque
// red {1, 0, 0, 1} turns into {0, 1, 1, 1}.
const Adjustment INVERT{doc::adjust::Invert{}};

std::vector<float> pixel(const Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

// The tolerance is half an 8-bit step, so a stored byte that is one off fails. The size check has
// to come first because the loop indexes `want` by the size of `got`.
void expect_pixel(const Surface& s, std::int32_t x, std::int32_t y, std::vector<float> want) {
  const std::vector<float> got = pixel(s, x, y);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 0.5f / 255.0f) << x << "," << y << " #" << k;
}

// An 8-bit grey selection: 255 over `full`, `partial` (0..1) over `part`.
Surface selection(const Rect& full, const Rect& part = {}, float partial = 0) {
  Surface s(GREY8);
  const float one = 1;
  s.fill_rect(full, std::span(&one, 1));
  // `part` is painted second and so wins where the two overlap. Pixels in neither rectangle keep
  // the surface's zero default, which means not selected.
  if (!part.is_empty()) s.fill_rect(part, std::span(&partial, 1));
  return s;
}

TEST(AdjustSurface, ChangesOnlyTheContentAndLeavesOtherTilesShared) {
  Surface s(RGBA8);
  const float red[] = {1, 0, 0, 1};
  s.fill_rect({10, 10, 20, 20}, red);
  const float clear_blue[] = {0, 0, 1, 0};
  s.fill_rect({600, 600, 610, 610}, clear_blue);  // stored, but transparent: nothing to adjust
  // Tiles are 256 pixels square, so 600 / 256 puts the blue square in column 2, row 2, far from
  // the red one in tile {0, 0}.
  const auto far_tile = s.tiles().at({2, 2});
  ASSERT_TRUE(pixels::adjust_surface(s, INVERT, nullptr, ColorMode::Rgb));
  expect_pixel(s, 10, 10, {0, 1, 1, 1});
  expect_pixel(s, 19, 19, {0, 1, 1, 1});
  // Rectangles exclude their right and bottom edges, so x = 9 and x = 20 both lie just outside the
  // red square. Had the transparent default been inverted, these would read {1, 1, 1, 0}.
  expect_pixel(s, 9, 10, {0, 0, 0, 0});
  expect_pixel(s, 20, 19, {0, 0, 0, 0});
  EXPECT_EQ(s.tiles().at({2, 2}), far_tile);
}

// A tile is adjusted a band of rows at a time, the bands side by side on the pool: rows in bands far
// apart change as a whole-tile evaluation changes them, the rest keep their bytes, an earlier copy
// of the surface keeps its own, and a tile the adjustment leaves alone stays shared.
TEST(AdjustSurface, BandsOfATileChangeOnlyTheirRowsAndNeverTheSharedTile) {
  Surface s(RGBA8);
  const float white[] = {1, 1, 1, 1}, grey[] = {0.5f, 0.3f, 0.7f, 1};
  s.fill_rect({0, 0, 256, 256}, white);
  // Grey goes into rows 100 to 103 and 250 to 255 and the rest stays white, so the rows that
  // change lie far apart in one tile.
  s.fill_rect({0, 100, 256, 104}, grey);
  s.fill_rect({40, 250, 256, 256}, grey);
  s.fill_rect({256, 0, 300, 256}, white);  // a second tile, white throughout
  const Surface before = s;
  // The bytes are copied out now because `before` shares its tiles with `s`. A write through a
  // shared tile would change `before` too, and comparing it with itself later would not show that.
  const std::vector<std::uint8_t> stored = before.to_interleaved({0, 0, 300, 256});
  doc::adjust::Levels stretch;
  // The input range 10..245 is stretched to the full output range. White lies above the upper
  // point and stays 1, while the grey channels move, so a tile of pure white comes out unchanged.
  stretch.master = {10 / 255.0f, 245 / 255.0f, 1.6f, 0, 1};
  const Adjustment levels{stretch};
  auto want = pixels::adjusted(before, {0, 0, 300, 256}, levels, nullptr, ColorMode::Rgb);
  ASSERT_TRUE(want);
  ASSERT_TRUE(pixels::adjust_surface(s, levels, nullptr, ColorMode::Rgb));
  Surface expected = before;
  // Writing the floats into a surface of the same format rounds them to bytes, so the two results
  // can be compared exactly.
  expected.write_region({0, 0, 300, 256}, *want);
  EXPECT_EQ(s.to_interleaved({0, 0, 300, 256}), expected.to_interleaved({0, 0, 300, 256}));
  EXPECT_NE(pixel(s, 50, 101), pixel(before, 50, 101));
  // Row 200 is white and lies between the two grey strips.
  EXPECT_EQ(pixel(s, 50, 200), pixel(before, 50, 200));
  EXPECT_EQ(before.to_interleaved({0, 0, 300, 256}), stored);
  EXPECT_NE(s.tiles().at({0, 0}), before.tiles().at({0, 0}));
  EXPECT_EQ(s.tiles().at({1, 0}), before.tiles().at({1, 0}));
}

TEST(AdjustSurface, EmptyLayerStaysExactlyAsItWas) {
  // Each of these adjustments gets a surface with no tiles and a transparent default. Invert alone
  // would turn its zero colour channels into ones if transparent pixels were not passed over.
  for (const Adjustment& a :
       {INVERT, Adjustment{doc::adjust::Posterize{2}}, Adjustment{doc::adjust::Threshold{0.5f}}}) {
    Surface s(RGBA8);
    ASSERT_TRUE(pixels::adjust_surface(s, a, nullptr, ColorMode::Rgb));
    EXPECT_TRUE(s.tiles().empty());
    EXPECT_EQ(s, Surface(RGBA8));
  }
}

TEST(AdjustSurface, AnOpaqueDefaultPixelIsAdjustedToo) {
  // A white layer held entirely by its default pixel.
  Surface white = Surface::with_default(RGBA8, std::array<float, 4>{1, 1, 1, 1});
  ASSERT_TRUE(pixels::adjust_surface(white, INVERT, nullptr, ColorMode::Rgb));
  // The change goes into the default pixel without creating tiles, which is why a position as far
  // out as x = -100000 reads black.
  EXPECT_TRUE(white.tiles().empty());
  expect_pixel(white, -100000, 5, {0, 0, 0, 1});

  // Selected everywhere through the selection's own default: the same.
  Surface all = Surface::with_default(GREY8, std::array<float, 1>{1});
  Surface white2 = Surface::with_default(RGBA8, std::array<float, 4>{1, 1, 1, 1});
  ASSERT_TRUE(pixels::adjust_surface(white2, INVERT, &all, ColorMode::Rgb));
  expect_pixel(white2, 7, 7, {0, 0, 0, 1});

  // A selected square only: the default stays, the square becomes stored pixels.
  Surface white3 = Surface::with_default(RGBA8, std::array<float, 4>{1, 1, 1, 1});
  // The square lies in tile {1, 0}, since 300 / 256 is 1. The rest of that tile has to be filled
  // with the old white default, which the pixel at x = 304 checks.
  const Surface square = selection({300, 0, 304, 4});
  ASSERT_TRUE(pixels::adjust_surface(white3, INVERT, &square, ColorMode::Rgb));
  expect_pixel(white3, 300, 0, {0, 0, 0, 1});
  expect_pixel(white3, 304, 0, {1, 1, 1, 1});
  expect_pixel(white3, 0, 0, {1, 1, 1, 1});
  EXPECT_EQ(white3.tiles().size(), 1u);
}

TEST(AdjustSurface, InvertOfAFreshWhiteDocumentsLayer) {
  const doc::Document d = doc::Document::with_background("Untitled", 300, 40, ColorMode::Rgb, SampleType::U8,
                                                         color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1});
  // This copies the surface out of the const document, so the layer itself is not modified. At 300
  // pixels wide it reaches into a second tile column, where (299, 39) is the last pixel.
  Surface s = *d.layers[0].content.raster();
  ASSERT_TRUE(pixels::adjust_surface(s, INVERT, nullptr, ColorMode::Rgb));
  for (auto [x, y] : {std::pair{0, 0}, {299, 39}, {150, 20}}) expect_pixel(s, x, y, {0, 0, 0, 1});
}

// CMYK layer: inks (0.2, 0.4, 0.6, 0.1) over 8 × 2, opaque; one transparent pixel with inks.
Surface cmyk_layer() {
  Surface s(CMYKA8);
  const float inks[] = {0.2f, 0.4f, 0.6f, 0.1f, 1};
  s.fill_rect({0, 0, 8, 2}, inks);
  const float hidden[] = {0.9f, 0.1f, 0.3f, 0.7f, 0};
  s.fill_rect({8, 0, 9, 1}, hidden);
  return s;
}

TEST(AdjustSurface, CmykPixelsOutsideTheSelectionKeepTheirStoredInks) {
  // Colorize goes through RGB; only the selected pixels may come back re-encoded.
  const Adjustment colorize{
      doc::adjust::HueSaturation{.hue = 200, .saturation = 50, .lightness = 0, .colorize = true}};
  Surface s = cmyk_layer();
  const Surface before = s;
  // Columns 0 to 3 are fully selected, column 4 at 128/255, and columns 5 to 8 not at all.
  const Surface sel = selection({0, 0, 4, 2}, {4, 0, 5, 2}, 128.0f / 255.0f);
  ASSERT_TRUE(pixels::adjust_surface(s, colorize, &sel, ColorMode::Cmyk));
  // Raw bytes are compared because a trip through RGB and back could shift the inks slightly even
  // where the colour looks the same.
  EXPECT_EQ(s.to_interleaved({5, 0, 9, 2}), before.to_interleaved({5, 0, 9, 2}));
  EXPECT_NE(s.to_interleaved({0, 0, 4, 2}), before.to_interleaved({0, 0, 4, 2}));
  // Half-selected pixels move part of the way in their stored inks.
  const auto full = pixel(s, 0, 0), half = pixel(s, 4, 0), old = pixel(before, 4, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(half[k], old[k] + (128.0f / 255.0f) * (full[k] - old[k]), 1.0f / 255.0f) << k;
  }
  EXPECT_EQ(half[4], 1.0f);

  // Without a selection the transparent pixel still keeps its inks.
  Surface all = cmyk_layer();
  ASSERT_TRUE(pixels::adjust_surface(all, colorize, nullptr, ColorMode::Cmyk));
  EXPECT_EQ(all.to_interleaved({8, 0, 9, 1}), before.to_interleaved({8, 0, 9, 1}));
}

TEST(AdjustSurface, CmykInvertWorksOnTheStoredInks) {
  Surface s = cmyk_layer();
  ASSERT_TRUE(pixels::adjust_surface(s, INVERT, nullptr, ColorMode::Cmyk));
  const std::vector<std::uint8_t> px = s.to_interleaved({0, 0, 1, 1});
  // The inks are stored as 51, 102, 153 and 26, and each becomes 255 minus itself: 255 - 51 = 204,
  // and 255 - 26 = 229. Alpha stays 255.
  EXPECT_EQ(px, (std::vector<std::uint8_t>{204, 153, 102, 229, 255}));
}

TEST(AdjustSurface, CmykToneAndMixPaths) {
  using doc::adjust::BrightnessContrast;
  Surface a = cmyk_layer(), b = cmyk_layer();
  ASSERT_TRUE(
      pixels::adjust_surface(a, Adjustment{BrightnessContrast{20, 100, true}}, nullptr, ColorMode::Cmyk));
  ASSERT_TRUE(
      pixels::adjust_surface(b, Adjustment{BrightnessContrast{20, 99, true}}, nullptr, ColorMode::Cmyk));
  // With the legacy flag set, contrast 99 and 100 must give the same result. The next check makes
  // sure that both really changed the layer.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, cmyk_layer());
  // Legacy brightness 20, contrast 50 on the inks, read through 1 - table(1 - ink).
  Surface legacy = cmyk_layer();
  ASSERT_TRUE(
      pixels::adjust_surface(legacy, Adjustment{BrightnessContrast{20, 50, true}}, nullptr, ColorMode::Cmyk));
  // Magenta is stored as 102, so the table is read at 255 - 102 = 153. An expected ink of 36 means
  // it answers 219 there, since 255 - 219 = 36. Brightening takes ink away, and cyan and black
  // reach 0.
  EXPECT_EQ(legacy.to_interleaved({0, 0, 1, 1}), (std::vector<std::uint8_t>{0, 36, 138, 0, 255}));

  // Hue/Saturation without colorize mixes the inks and keeps black.
  Surface h = cmyk_layer();
  ASSERT_TRUE(pixels::adjust_surface(h, Adjustment{doc::adjust::HueSaturation{.hue = 180}}, nullptr,
                                     ColorMode::Cmyk));
  const auto before = pixel(cmyk_layer(), 0, 0), after = pixel(h, 0, 0);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(after[4], 1.0f);
  EXPECT_NE(after[0], before[0]);
}

TEST(Adjusted, SamplesOfARectangleAndItsSizeLimit) {
  Surface s = cmyk_layer();
  // An empty rectangle is a success with no samples, not an error.
  EXPECT_TRUE(pixels::adjusted(s, {}, INVERT, nullptr, ColorMode::Cmyk).value().empty());
  const auto got = pixels::adjusted(s, {0, 0, 2, 1}, INVERT, nullptr, ColorMode::Cmyk);
  ASSERT_TRUE(got);
  // Two pixels of five channels each, interleaved, make 10 floats. Index 4 is therefore the alpha
  // of the first pixel.
  ASSERT_EQ(got->size(), 10u);
  EXPECT_NEAR((*got)[0], 204.0f / 255.0f, 1e-6f);
  EXPECT_EQ((*got)[4], 1.0f);
  // 65536 × 32769 is 2^31 pixels plus one more row. The request must come back as an error value
  // with this exact text.
  const auto huge = pixels::adjusted(s, {0, 0, 65536, 32769}, INVERT, nullptr, ColorMode::Cmyk);
  ASSERT_FALSE(huge);
  EXPECT_EQ(
      huge.error().message(),
      "not enough memory while adjusting pixels (requested surface allocation is too large); the document "
      "was not changed");
}

// Gives null when the file cannot be opened, so the caller can try a list of paths in turn.
std::shared_ptr<const std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

TEST(AdjustSurface, EveryWorkerConvertsThroughTheDocumentsCmykProfile) {
  doc::Document d("Untitled", 600, 4, ColorMode::Cmyk, SampleType::U8);
  pixels::CmykSpaceRef space;
  for (const std::string& path : {std::string(OSTREL_TESTDATA) + "/icc/lcms_test1_cmyk_v2.icc",
                                 std::string("/usr/share/color/icc/ghostscript/ps_cmyk.icc"),
                                 std::string("/usr/share/color/icc/ghostscript/default_cmyk.icc")}) {
    d.icc_profile = read_file(path);
    space = pixels::cmyk_space_of(d);
    // The first profile that yields a colour space wins, and `d` keeps the file it came from.
    if (space) break;
  }
  ASSERT_TRUE(space) << "no usable CMYK profile, neither the sample's nor those of Debian's libgs-common "
                        "(tools/deps --tests installs it)";
  Surface s(CMYKA8);
  // Fifteen strips of 40 pixels carry different inks across three tiles. The strip from 240 to 280
  // crosses the tile border at 256.
  for (std::int32_t x = 0; x < 600; x += 40) {
    const float inks[] = {x / 600.0f, 0.5f, 1 - x / 600.0f, 0.2f, 1};
    s.fill_rect({x, 0, x + 40, 4}, inks);
  }
  const Adjustment exposure{doc::adjust::Exposure{.exposure = 0.5f, .offset = 0, .gamma = 1}};
  // What each tile must become, worked out on this thread with the profile installed.
  Surface want = s;
  // `adjusted` is given no colour space here and picks up the one installed for the length of this
  // callback. The three rectangles follow the tile borders.
  color::convert::with_cmyk_space(space, [&] {
    for (const Rect& r : {Rect{0, 0, 256, 4}, Rect{256, 0, 512, 4}, Rect{512, 0, 600, 4}}) {
      want.write_region(r, pixels::adjusted(s, r, exposure, nullptr, ColorMode::Cmyk).value());
    }
  });
  Surface got = s;
  // This call runs outside `with_cmyk_space`, so the profile has to reach the conversions through
  // the last argument.
  ASSERT_TRUE(pixels::adjust_surface(got, exposure, nullptr, ColorMode::Cmyk, space));
  EXPECT_EQ(got.to_interleaved({0, 0, 600, 4}), want.to_interleaved({0, 0, 600, 4}));
  Surface plain = s;
  ASSERT_TRUE(pixels::adjust_surface(plain, exposure, nullptr, ColorMode::Cmyk));
  // Without the profile the bytes differ, which proves that the profile matters to this adjustment
  // and that the equality above means something.
  EXPECT_NE(plain.to_interleaved({0, 0, 600, 4}), want.to_interleaved({0, 0, 600, 4}));
}

TEST(AdjustMask, WithoutSelectionTheDefaultChangesAndPlainTilesGo) {
  Surface mask(GREY8);  // black
  const float white = 1, black = 0;
  mask.fill_rect({0, 0, 256, 256}, std::span(&white, 1));
  mask.fill_rect({10, 10, 12, 12}, std::span(&black, 1));
  mask.fill_rect({256, 0, 512, 256}, std::span(&black, 1));  // stored, all default
  ASSERT_TRUE(pixels::adjust_mask(mask, INVERT, nullptr));
  expect_pixel(mask, -5000, -5000, {1});
  expect_pixel(mask, 0, 0, {0});
  expect_pixel(mask, 10, 10, {1});
  expect_pixel(mask, 300, 10, {1});
  // Inverting turns the default from black to white. Tile {1, 0} becomes white throughout, equals
  // the new default and is dropped, and (300, 10) then reads that default. Tile {0, 0} is now
  // black with a white hole and has to stay.
  EXPECT_EQ(mask.tiles().size(), 1u);
  EXPECT_TRUE(mask.tiles().contains({0, 0}));
}

TEST(AdjustMask, WithSelectionOnlyTheSelectedPartMoves) {
  Surface mask(GREY8);
  const Surface sel = selection({0, 0, 2, 2}, {2, 0, 3, 1}, 128.0f / 255.0f);
  ASSERT_TRUE(pixels::adjust_mask(mask, INVERT, &sel));
  expect_pixel(mask, 0, 0, {1});
  expect_pixel(mask, 1, 1, {1});
  // Black moves towards white by the selected share: 0 + 128/255 × (1 - 0) = 128/255.
  expect_pixel(mask, 2, 0, {128.0f / 255.0f});
  expect_pixel(mask, 3, 0, {0});
  // The selection is 0 by default, so the mask's own default must not be inverted here.
  expect_pixel(mask, 2000, 2000, {0});
}

doc::Layer raster_at(const Rect& r) {
  doc::Layer layer = doc::Layer::raster("L", RGBA8);
  const float red[] = {1, 0, 0, 1};
  layer.content.raster()->fill_rect(r, red);
  return layer;
}

TEST(CompositeLayers, CroppedAndUncropped) {
  doc::Document d("Untitled", 100, 100, ColorMode::Rgb, SampleType::U8);
  // This layer lies wholly to the right of the 100 × 100 canvas. The cropped composite is
  // therefore empty, while the uncropped one keeps its full bounds.
  d.layers.push_back(raster_at({200, 10, 220, 30}));
  const auto cropped = pixels::composite_layers(d, RGBA8, std::nullopt);
  ASSERT_TRUE(cropped);
  EXPECT_TRUE(cropped->tiles().empty());
  EXPECT_EQ(*cropped, Surface(RGBA8));
  const auto uncropped = pixels::composite_layers_uncropped(d, RGBA8);
  ASSERT_TRUE(uncropped);
  EXPECT_EQ(uncropped->content_bounds(), (Rect{200, 10, 220, 30}));

  d.layers.push_back(raster_at({90, 90, 120, 120}));
  const auto clipped = pixels::composite_layers(d, RGBA8, std::nullopt);
  ASSERT_TRUE(clipped);
  // The second layer runs to 120 and is cut at the canvas edge of 100. The first one still adds
  // nothing.
  EXPECT_EQ(clipped->content_bounds(), (Rect{90, 90, 100, 100}));

  // Hidden layers count for neither composite, even where they hold pixels.
  for (doc::Layer& l : d.layers) l.visible = false;
  EXPECT_EQ(pixels::composite_layers(d, RGBA8, std::nullopt).value(), Surface(RGBA8));
  EXPECT_EQ(pixels::composite_layers_uncropped(d, RGBA8).value(), Surface(RGBA8));
}

}  // namespace
}  // namespace ostrel::engine
