/*
 * Checks colour fills and alpha clears on bare surfaces first, then edit.clear through a session.
 * The surface tests call the kernels with an area and an optional coverage mask, then compare
 * pixels and tile entries. The session tests start from two_layers, commit changed copies of the
 * document for their setup, run the command and read the result back through active_doc().
 * Expected values that 8-bit storage rounds go through q8, which lets the comparisons be exact.
 */
#include "fill_clear_cmds.hpp"
#include "ostrel/engine/pixels.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;
using geom::TileCoord;
using raster::Surface;

// The last field is the alpha flag: false here, so pixel() returns three values for RGB8 and one
// for the greys.
const PixelFormat RGB8{ColorMode::Rgb, SampleType::U8, false};
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};
// Holds a coverage of 0.5 exactly; GREY8 can store 127/255 or 128/255 but nothing between.
const PixelFormat GREYF{ColorMode::Grayscale, SampleType::F32, false};

// The result is sized by the surface's channel count, so comparing it with a literal vector checks
// the number of channels too.
std::vector<float> pixel(const Surface& surface, std::int32_t x, std::int32_t y) {
  std::vector<float> out(surface.format().channels());
  surface.read_pixel(x, y, out);
  return out;
}

// Success gives an empty string, so a test that expects a refusal text fails when the command goes
// through.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// Passes one value per pixel, so the format must have a single channel. Pixels outside the
// rectangle keep the surface's default, which the tests rely on as unselected.
Surface mask_of(const PixelFormat& format, const Rect& rect, float value) {
  Surface m(format);
  const float v[1] = {value};
  m.fill_rect(rect, v);
  return m;
}

// Edit > Clear's colour fill on the Background: the colour moves each pixel by coverage × alpha and
// the pixel keeps its own alpha.
EngineResult<void> fill_surface(Surface& s, const Rect& r, const pixels::Rgba& c, const Surface* mask) {
  return pixels::blend_into(s, r, algo::fill::Solid{c}, mask, {.preserve_transparency = true});
}

// Rounds to the nearest 8-bit step, halves upwards: 0.5 * 255 + 0.5 = 128, so q8(0.5f) is 128/255.
float q8(float v) {
  return std::floor(v * 255.0f + 0.5f) / 255.0f;
}

// Tiles are 256 pixels wide, so an area ending at 600 covers tiles 0 and 1 whole and cuts through
// tile 2 (512..767), which therefore needs a tile of its own.
TEST(FillSurface, WholeTilesShareOneSolidTileAndEdgesChangeOnlyInside) {
  Surface s(RGB8);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  s.fill_rect({0, 0, 1024, 1024}, grey);
  ASSERT_TRUE(fill_surface(s, {0, 0, 600, 600}, {1, 0, 0, 1}, nullptr));
  const auto& tiles = s.tiles();
  EXPECT_EQ(tiles.at(TileCoord{0, 0}), tiles.at(TileCoord{1, 1}));
  EXPECT_NE(tiles.at(TileCoord{2, 2}), tiles.at(TileCoord{0, 0}));
  EXPECT_EQ(pixel(s, 599, 599), (std::vector<float>{1, 0, 0}));
  // Rectangles are half-open: 599 is the last filled column and 600 still has the grey.
  EXPECT_EQ(pixel(s, 600, 599), (std::vector<float>{q8(0.5f), q8(0.5f), q8(0.5f)}));
  // Tiles outside the area stay shared with the old surface.
  Surface again = s;
  // The small fill lies inside tile (0, 0), so the far corner tile must be the one the copy holds.
  ASSERT_TRUE(fill_surface(s, {0, 0, 10, 10}, {0, 0, 1, 1}, nullptr));
  EXPECT_EQ(s.tiles().at(TileCoord{3, 3}), again.tiles().at(TileCoord{3, 3}));
}

TEST(FillSurface, AUniformLayerWithAlphaStaysSharedTiles) {
  // A Background: opaque white over the canvas, with alpha.
  Surface s(test::RGBA8);
  const float white[4] = {1, 1, 1, 1};
  s.fill_rect({0, 0, 1024, 512}, white);
  ASSERT_TRUE(fill_surface(s, {0, 0, 1024, 512}, {1, 0, 0, 1}, nullptr));
  // 1024 / 256 = 4 columns by 512 / 256 = 2 rows.
  EXPECT_EQ(s.tiles().size(), 8u);
  for (const auto& [coord, tile] : s.tiles()) EXPECT_EQ(tile, s.tiles().at(TileCoord{0, 0}));
  EXPECT_EQ(pixel(s, 700, 300), (std::vector<float>{1, 0, 0, 1}));
  // Clearing it through a uniform half selection halves alpha everywhere, still shared.
  Surface m = mask_of(GREY8, {0, 0, 1024, 512}, 128.0f / 255.0f);
  ASSERT_TRUE(fill_clear_cmds::clear_surface(s, {0, 0, 1024, 512}, &m));
  EXPECT_EQ(s.tiles().at(TileCoord{3, 1}), s.tiles().at(TileCoord{0, 0}));
  // 1 - 128/255 = 127/255; the clear lowers alpha and leaves the red as it was.
  EXPECT_EQ(pixel(s, 1000, 500), (std::vector<float>{1, 0, 0, q8(1.0f - 128.0f / 255.0f)}));
}

TEST(FillSurface, KeepsTransparencyAndMixesByCoverageAndAlpha) {
  Surface s(test::RGBA8);
  const float half[4] = {0, 0, 1, 0.5f};
  // Columns 4 to 7 get alpha 0.5 and columns 0 to 3 stay transparent, so the single fill below
  // meets both cases.
  s.fill_rect({4, 0, 8, 4}, half);
  ASSERT_TRUE(fill_surface(s, {0, 0, 8, 4}, {1, 0, 0, 1}, nullptr));
  // A transparent pixel takes the colour but stays transparent.
  EXPECT_EQ(pixel(s, 1, 1), (std::vector<float>{1, 0, 0, 0}));
  // Alpha 0.5 and coverage 1: k = 1, so the pixel is the colour at its own alpha.
  EXPECT_EQ(pixel(s, 5, 1), (std::vector<float>{1, 0, 0, q8(0.5f)}));

  Surface o(RGB8);
  const float white[3] = {1, 1, 1};
  o.fill_rect({0, 0, 4, 4}, white);
  ASSERT_TRUE(fill_surface(o, {0, 0, 4, 4}, {0, 0, 0, 0.5f}, nullptr));
  // Black at alpha 0.5 over white: 1 * (1 - 0.5) = 0.5, stored as 128/255.
  EXPECT_EQ(pixel(o, 2, 2), (std::vector<float>{q8(0.5f), q8(0.5f), q8(0.5f)}));

  // Coverage 0.5 on an opaque pixel with a half-transparent colour: k = 0.25.
  Surface m = mask_of(GREYF, {0, 0, 4, 4}, 0.5f);
  Surface p(RGB8);
  p.fill_rect({0, 0, 4, 4}, white);
  ASSERT_TRUE(fill_surface(p, {0, 0, 4, 4}, {0, 0, 0, 0.5f}, &m));
  // White moves a quarter of the way to black: 0.75 * 255 = 191.25, stored as 191/255.
  EXPECT_EQ(pixel(p, 1, 1), (std::vector<float>{q8(0.75f), q8(0.75f), q8(0.75f)}));
}

TEST(FillSurface, FloatMasksAndTranslucentColoursGiveTheirValues) {
  Surface m = mask_of(GREYF, {0, 0, 512, 256}, 1.0f);
  Surface s(RGB8);
  ASSERT_TRUE(fill_surface(s, {0, 0, 512, 256}, {1, 0, 0, 1}, &m));
  // x = 300 lies in the second tile, so the result is checked beyond the first one.
  EXPECT_EQ(pixel(s, 300, 10), (std::vector<float>{1, 0, 0}));

  Surface t(RGB8);
  ASSERT_TRUE(fill_surface(t, {0, 0, 512, 256}, {1, 0, 0, 0.5f}, nullptr));
  // The surface had no stored pixels and reads as black, so half-strength red gives 128/255 in red
  // and nothing in the others.
  EXPECT_EQ(pixel(t, 300, 10), (std::vector<float>{q8(0.5f), 0, 0}));
}

TEST(FillSurface, EmptyAreaAndUnmaskedPixelsChangeNothing) {
  Surface s(RGB8);
  // Left equals right, so the area has no pixels; the call must succeed and store no tile.
  ASSERT_TRUE(fill_surface(s, {5, 5, 5, 9}, {1, 0, 0, 1}, nullptr));
  EXPECT_TRUE(s.tiles().empty());
  // Pixel 300 is in the same tile as the area filled next, so the fill finds a mask tile there
  // instead of a gap and must still see that its coverage is zero.
  Surface m = mask_of(GREY8, {300, 0, 301, 1}, 0.0f);  // a stored mask tile of zeros
  ASSERT_TRUE(fill_surface(s, {256, 0, 512, 256}, {1, 0, 0, 1}, &m));
  EXPECT_TRUE(s.tiles().empty());
}

TEST(ClearSurface, LowersAlphaByCoverage) {
  Surface s(test::RGBA8);
  const float red[4] = {1, 0, 0, 1};
  s.fill_rect({0, 0, 300, 8}, red);
  Surface m = mask_of(GREY8, {0, 0, 2, 8}, 1.0f);
  const float half[1] = {128.0f / 255.0f};
  // The mask has three zones: columns 0 and 1 at full coverage, 2 and 3 at 128/255, and none from
  // 4 on. The pixels at x = 1, 3 and 5 read one zone each.
  m.fill_rect({2, 0, 4, 8}, half);
  ASSERT_TRUE(fill_clear_cmds::clear_surface(s, {0, 0, 8, 8}, &m));
  // At full coverage the colour goes to zero along with alpha, while the partly cleared pixel
  // below keeps its red.
  EXPECT_EQ(pixel(s, 1, 1), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(s, 3, 1), (std::vector<float>{1, 0, 0, q8(1.0f - 128.0f / 255.0f)}));
  EXPECT_EQ(pixel(s, 5, 1), (std::vector<float>{1, 0, 0, 1}));

  // A whole tile of a layer whose default is transparent is dropped.
  Surface t(test::RGBA8);
  t.fill_rect({0, 0, 512, 256}, red);
  // The area is exactly tile (0, 0), so the neighbouring tile must remain.
  ASSERT_TRUE(fill_clear_cmds::clear_surface(t, {0, 0, 256, 256}, nullptr));
  EXPECT_FALSE(t.tiles().contains(TileCoord{0, 0}));
  EXPECT_TRUE(t.tiles().contains(TileCoord{1, 0}));

  // Without alpha nothing changes.
  Surface o(RGB8);
  o.fill_rect({0, 0, 4, 4}, red);
  // Compared as a whole surface, so a change in a pixel or in the stored tiles would show.
  const Surface before = o;
  ASSERT_TRUE(fill_clear_cmds::clear_surface(o, {0, 0, 4, 4}, nullptr));
  EXPECT_EQ(o, before);
}

// The leading flag adds alpha to the output: false with Rgb gives three floats per pixel, true
// with Grayscale gives grey and alpha pairs.
TEST(MixThroughSelection, WeighsEachRow) {
  const std::vector<pixels::Rgba> before = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  const std::vector<pixels::Rgba> after = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  const Rect rect{0, 0, 2, 2};
  // Four pixels of three channels make 12 floats; with no selection the result is the after row
  // throughout.
  EXPECT_EQ(pixels::mix_through_selection(false, ColorMode::Rgb, rect, before, after, nullptr),
            (std::vector<float>(12, 1.0f)));
  // Row 0 keeps the before pixels, grey 0 and alpha 1, and row 1 takes the after pixels, grey 1
  // and alpha 1.
  Surface sel = mask_of(GREY8, {0, 1, 2, 2}, 1.0f);  // row 0 unselected
  EXPECT_EQ(pixels::mix_through_selection(true, ColorMode::Grayscale, rect, before, after, &sel),
            (std::vector<float>{0, 1, 0, 1, 1, 1, 1, 1}));
  // Lists of different lengths stop at the shorter one.
  EXPECT_EQ(pixels::mix_through_selection(false, ColorMode::Grayscale, rect, before,
                                          std::span(after).first(3), nullptr)
                .size(),
            3u);
}

// A document with a white Background and a red layer above it.
void two_layers(Session& s) {
  // The Background is layers[0] and Red is layers[1]. Red is also what edit.clear reaches when no
  // layer is named, which the tests below count on.
  doc::Document d = doc::Document::with_background("Untitled", 32, 32, ColorMode::Rgb, SampleType::U8,
                                                   color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1});
  d.layers.push_back(test::painted_layer("Red", {0, 0, 32, 32}));
  s.add_document(std::move(d), std::nullopt);
}

// Commits a changed copy and passes the active layer on, so the command that follows still has the
// same target.
void select(Session& s, const Rect& rect) {
  doc::Document d = s.active_doc()->document();
  d.selection = mask_of(GREY8, rect, 1.0f);
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
}

TEST(EditClear, ClearsTheSelectionOfALayer) {
  Session s;
  two_layers(s);
  select(s, {2, 2, 6, 6});
  ASSERT_TRUE(s.execute("edit.clear", Value()));
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(pixel(*d.layers[1].content.raster(), 3, 3), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*d.layers[1].content.raster(), 7, 7), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Clear");
  const Damage& damage = s.active_doc()->damage;
  EXPECT_TRUE(damage.bounded);
  // The damage may be larger than the selection; the intersection asks only that it covers the
  // whole of it.
  EXPECT_EQ(damage.rect.intersect({2, 2, 6, 6}), (Rect{2, 2, 6, 6}));
  ASSERT_TRUE(s.undo());
  // Read through the session again, since d was taken before the undo.
  EXPECT_EQ(pixel(*s.active_doc()->document().layers[1].content.raster(), 3, 3),
            (std::vector<float>{1, 0, 0, 1}));
}

TEST(EditClear, PaintsTheBackgroundAndClearsWholeLayers) {
  Session s;
  two_layers(s);
  const doc::LayerId background = s.active_doc()->document().layers[0].id;
  const doc::LayerId red = s.active_doc()->document().layers[1].id;
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"background", "#0000ff"}}));
  select(s, {0, 0, 4, 4});
  ASSERT_TRUE(s.execute("edit.clear", Value{{"layer", background.value}}));
  const doc::Document& d = s.active_doc()->document();
  // The Background takes the background colour and stays opaque, where a normal layer would turn
  // transparent.
  EXPECT_EQ(pixel(*d.layers[0].content.raster(), 1, 1), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(pixel(*d.layers[0].content.raster(), 5, 5), (std::vector<float>{1, 1, 1, 1}));
  // The layer above has pixels in the same selection but was not the target.
  EXPECT_EQ(pixel(*d.layers[1].content.raster(), 1, 1), (std::vector<float>{1, 0, 0, 1}));

  doc::Document e = s.active_doc()->document();
  e.selection.reset();
  // Makes Red the active layer, so the clear without parameters works on it, now with no selection
  // to limit it.
  ASSERT_TRUE(s.commit_edit("Deselect", std::move(e), red));
  ASSERT_TRUE(s.execute("edit.clear", Value()));
  EXPECT_TRUE(s.active_doc()->document().layers[1].content.raster()->content_bounds().is_empty());

  // Compares just the start, because the message goes on after the semicolon.
  EXPECT_TRUE(
      error_of(s.execute("edit.clear", Value{{"layer", "Nope"}})).starts_with("no layer named \"Nope\"; "));
}

TEST(EditClear, RefusesLockedLayers) {
  Session s;
  two_layers(s);
  doc::Document d = s.active_doc()->document();
  d.layers[1].locks.pixels = true;
  ASSERT_TRUE(s.commit_edit("Lock", std::move(d), s.active_doc()->active));
  // Counted after the lock is committed, so the later comparison sees nothing but what the refused
  // clear might add.
  const std::size_t steps = s.active_doc()->history.entries().size();
  EXPECT_EQ(error_of(s.execute("edit.clear", Value())),
            "Could not complete your request because the layer \"Red\" is locked");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
}

TEST(EditClear, ClearsATargetedQuickMaskOrAlphaChannelAlone) {
  Session s;
  two_layers(s);
  doc::Document d = s.active_doc()->document();
  d.quick_mask = doc::AlphaChannel{};
  d.channels.push_back(doc::AlphaChannel{});
  d.selection = mask_of(GREY8, {0, 0, 4, 4}, 1.0f);
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), s.active_doc()->active));
  // A copy taken before the clear; both halves of the test compare against it to show that no
  // layer changed.
  const std::vector<doc::Layer> layers = s.active_doc()->document().layers;
  ASSERT_TRUE(s.execute("edit.clear", Value()));  // background colour white
  EXPECT_EQ(pixel(s.active_doc()->document().quick_mask->surface, 1, 1), (std::vector<float>{1}));
  // Outside the selection the mask keeps its default of 0.
  EXPECT_EQ(pixel(s.active_doc()->document().quick_mask->surface, 5, 5), (std::vector<float>{0}));
  EXPECT_EQ(s.active_doc()->document().layers, layers);

  doc::Document e = s.active_doc()->document();
  // While a quick mask exists the clear goes to it, so it is removed before the alpha channel is
  // targeted.
  e.quick_mask.reset();
  ASSERT_TRUE(s.commit_edit("Quick Mask off", std::move(e), s.active_doc()->active));
  s.active_doc()->view.target = {channel_view::ChannelTargetKind::Alpha, 0};
  ASSERT_TRUE(s.execute("edit.clear", Value()));
  EXPECT_EQ(pixel(s.active_doc()->document().channels[0].surface, 1, 1), (std::vector<float>{1}));
  EXPECT_EQ(s.active_doc()->document().layers, layers);
}

}  // namespace
}  // namespace ostrel::engine
