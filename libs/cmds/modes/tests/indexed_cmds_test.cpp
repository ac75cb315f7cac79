/*
 * Runs the `image.mode.indexedColor` command on small synthetic documents and checks the document,
 * colour table, reply and undo history it leaves. Each test builds a document, adds it to a
 * Session, executes the command with JSON parameters and then reads the result through the
 * DocState. The colour checks turn the layer's pixels and the table's entries into sorted sets of
 * byte triples and ask whether the table contains the pixels. Pixels are inspected as bytes,
 * because an indexed document here still stores 8-bit RGB with alpha and not table indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mode_test_helpers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "budget_fixture.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace mode_test;
using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// The size matters beyond speed: 40 x 30 gives the 1200 pixels, each with its own colour, that the
// refusal message of the Exact palette quotes. Changing either number changes that expected text.
constexpr std::int32_t W = 40, H = 30;

// A colourful opaque gradient over the canvas: many more than 256 distinct colours.
doc::Layer gradient_layer(std::string name) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  std::vector<float> px;
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      // Red depends only on x and green only on y, so no two pixels share a colour. Blue is an
      // integer remainder taken before the float division: at x = 3, y = 2 it is 47 % 41 = 6, so 6
      // / 40 = 0.15.
      px.insert(px.end(), {x / float(W - 1), y / float(H - 1), (x * 7 + y * 13) % 41 / 40.0f, 1.0f});
    }
  }
  layer.content.raster()->write_region({0, 0, W, H}, px);
  return layer;
}

// Opens the gradient as the session's active document. With `hole`, the top left 10 x 10 pixels
// become fully transparent, so (3, 3) lies inside the hole and (20, 20) outside it. Tests keep the
// returned state across commands and undo, and ask it for document() again after an undo.
DocState& open_gradient(Session& s, bool hole) {
  doc::Document d("Doc", W, H, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(gradient_layer("Gradient"));
  if (hole) {
    const float clear[4] = {0, 0, 0, 0};
    d.layers[0].content.raster()->fill_rect({0, 0, 10, 10}, clear);
  }
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

const Surface& only_surface(const DocState& state) {
  // at() throws on an empty layer list instead of reading past its end, so a command that removed
  // the layer fails the test clearly.
  return *state.document().layers.at(0).content.raster();
}

// Collects the distinct colours of the canvas as a sorted set, which std::ranges::includes relies
// on. The surface must have four channels, because b[3] is read as alpha, and W x H pixels are
// visited whatever the document's own size. `opaque_only` leaves out just the pixels with alpha 0;
// partly transparent ones still count.
std::set<std::array<int, 3>> layer_colors(const Surface& s, bool opaque_only) {
  std::set<std::array<int, 3>> out;
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const auto b = bytes(s, x, y);
      if (opaque_only && b[3] == 0) continue;
      out.insert({b[0], b[1], b[2]});
    }
  }
  return out;
}

// Widens the entries to int so that they compare with the triples of layer_colors. Equal entries
// collapse in the set, so table sizes are checked on `colors` itself and not on this set.
std::set<std::array<int, 3>> table_colors(const doc::ColorTable& table) {
  std::set<std::array<int, 3>> out;
  for (const auto& c : table.colors) out.insert({c[0], c[1], c[2]});
  return out;
}

TEST(IndexedColor, OpaqueImageBecomesAnIndexedBackground) {
  Session s;
  DocState& state = open_gradient(s, false);
  // A null value stands for no parameters, so this run covers the defaults.
  auto r = s.execute("image.mode.indexedColor", Value());
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& d = state.document();
  ASSERT_TRUE(d.color_table);
  const std::size_t n = d.color_table->colors.size();
  EXPECT_LE(n, 256u);
  // The upper limit alone would also accept a palette that collapsed to a few entries; the lower
  // one shows that the reduction really uses the space it has.
  EXPECT_GT(n, 100u);
  // The exact count depends on the colour reduction, so the expected reply is built from the
  // table. This ties the two together without fixing the number.
  EXPECT_EQ(*r, parse(R"({"colors":)" + std::to_string(n) + R"(,"transparentIndex":null})"));
  EXPECT_FALSE(d.color_table->transparent);
  EXPECT_EQ(d.mode, ColorMode::Indexed);
  EXPECT_EQ(d.depth, SampleType::U8);
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].name, "Background");
  // An image without transparency comes back as a background, with transparency and position
  // locked. The test with the hole expects an unlocked layer called "Index" instead.
  EXPECT_TRUE(d.layers[0].locks.transparency && d.layers[0].locks.position);
  EXPECT_EQ(state.active, d.layers[0].id);
  EXPECT_EQ(state.selected_layers(), std::vector<doc::LayerId>{d.layers[0].id});
  EXPECT_EQ(only_surface(state).format(), (PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
  // Black and white are forced in first; every pixel is a table colour.
  EXPECT_EQ(d.color_table->colors[0], (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(d.color_table->colors[1], (std::array<std::uint8_t, 3>{255, 255, 255}));
  const auto used = layer_colors(only_surface(state), false);
  const auto table = table_colors(*d.color_table);
  // The first range must be the larger one: this asks whether each used colour is in the table,
  // not whether each table entry is used.
  EXPECT_TRUE(std::ranges::includes(table, used));
  EXPECT_EQ(state.history.current_label(), "Indexed Color");
  EXPECT_TRUE(s.undo());
  EXPECT_EQ(state.document().mode, ColorMode::Rgb);
}

TEST(IndexedColor, TransparentAreasGetTheWhiteTransparentEntry) {
  Session s;
  DocState& state = open_gradient(s, true);
  auto r = s.execute("image.mode.indexedColor", parse(R"({"dither":"none"})"));
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& d = state.document();
  const std::size_t n = d.color_table->colors.size();
  EXPECT_LE(n, 256u);
  // The transparent entry is the last one, so its index is the count less one, and it is part of
  // the 256 limit checked above.
  EXPECT_EQ(d.color_table->transparent, n - 1);
  EXPECT_EQ(d.color_table->colors.back(), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(*r, parse(R"({"colors":)" + std::to_string(n) + R"(,"transparentIndex":)" + std::to_string(n - 1) + "}"));
  EXPECT_EQ(d.layers[0].name, "Index");
  EXPECT_FALSE(d.layers[0].locks.transparency || d.layers[0].locks.position);
  const Surface& px = only_surface(state);
  EXPECT_EQ(bytes(px, 3, 3), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(bytes(px, 20, 20)[3], 255);

  // The same with transparency off: the hole turns white and nothing is transparent.
  Session t;
  // A second session keeps the first result intact and starts again from unconverted pixels, since
  // the first document is already indexed.
  DocState& white = open_gradient(t, true);
  ASSERT_TRUE(t.execute("image.mode.indexedColor", parse(R"({"transparency":false,"dither":"none"})")));
  EXPECT_FALSE(white.document().color_table->transparent);
  EXPECT_EQ(bytes(only_surface(white), 3, 3), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(white.document().layers[0].name, "Background");
}

// Alpha 0.6 is stored as 0.6 x 255 = 153 and must survive. The image still counts as opaque: it
// gets no transparent entry, and its layer is named "Background". The red is also not mixed with
// white, which would have given 255, 102, 102.
TEST(IndexedColor, PartlyTransparentPixelsAboveHalfKeepTheirAlpha) {
  Session s;
  doc::Document d("Doc", 4, 4, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  const float half[4] = {1, 0, 0, 0.6f}, full[4] = {0, 0, 1, 1};
  d.layers[0].content.raster()->fill_rect({0, 0, 4, 4}, full);
  // Painted after the opaque blue because fill_rect replaces what is there, alpha included. In the
  // other order the blue would cover this corner.
  d.layers[0].content.raster()->fill_rect({0, 0, 2, 2}, half);
  s.add_document(std::move(d), std::nullopt);
  auto r = s.execute("image.mode.indexedColor", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["transparentIndex"], Value());
  const DocState& state = *s.active_doc();
  EXPECT_EQ(state.document().layers[0].name, "Background");
  EXPECT_EQ(bytes(only_surface(state), 0, 0), (std::vector<int>{255, 0, 0, 153}));
  EXPECT_EQ(bytes(only_surface(state), 3, 3), (std::vector<int>{0, 0, 255, 255}));
}

// The requested number counts the picture's colours only. Two are built and the transparent entry
// is appended, giving three entries with the transparent one at index 2.
TEST(IndexedColor, TwoColoursWithTransparencyMakeThreeEntries) {
  Session s;
  DocState& state = open_gradient(s, true);
  auto r = s.execute("image.mode.indexedColor", parse(R"({"colors":2,"forced":"none"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"colors":3,"transparentIndex":2})"));
  EXPECT_EQ(state.document().color_table->colors.size(), 3u);
}

TEST(IndexedColor, ParameterErrorsLeaveTheDocumentAlone) {
  struct Case {
    std::string_view params;
    std::string_view message;  // empty: accepted
  };
  // The cases hold string views into this string, so it has to outlive the array.
  const std::string colors = "colors must be an integer from 2 to 256";
  // Some rows also fix which error wins: a bad dither is reported before a bad colour count, and
  // the text "50" for the amount is reported although four other parameters have the wrong type
  // too. A whole number written as 16.0 passes while 2.5 does not. The names "localAdaptive" and
  // "blackAndWhite" are accepted although the messages do not list them, and so is an amount of
  // 150.
  const Case cases[] = {
      {R"({"colors":1})", colors},
      {R"({"colors":257})", colors},
      {R"({"colors":2.5})", colors},
      {R"({"colors":null})", colors},
      {R"({"colors":"16"})", "colors must be an integer from 2 to 256"},
      {R"({"colors":16.0})", ""},
      {R"({"palette":"rainbow"})", "palette: exact|systemMac|systemWindows|web|uniform|perceptual|selective|adaptive"},
      {R"({"palette":"web","forced":"all"})", "forced: none|blackWhite|primaries|web"},
      {R"({"dither":"floyd","colors":1})", "dither: none|diffusion|pattern|noise"},
      {R"({"palette":7,"forced":false,"dither":[],"amount":"50","transparency":"no"})",
       "`amount` must be a number, not \"50\""},
      {R"({"palette":"localAdaptive","forced":"blackAndWhite","amount":150})", ""},
      {R"({"palette":"exact"})", "the image has 1200 colours; Exact needs 256 or fewer"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh session, because an accepted case converts its document and would
    // change the starting point of the next.
    Session s;
    DocState& state = open_gradient(s, false);
    const auto r = s.execute("image.mode.indexedColor", parse(c.params));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.params << ": " << error_of(r);
      continue;
    }
    EXPECT_EQ(error_of(r), "invalid parameters for `image.mode.indexedColor`: " + std::string(c.message)) << c.params;
    // The label of the opening step is still current, so the refused command added nothing to the
    // undo history.
    EXPECT_EQ(state.history.current_label(), "Open");
    EXPECT_EQ(state.document().mode, ColorMode::Rgb);
  }
}

TEST(IndexedColor, EveryPaletteAndDitherGivesOnlyTableColours) {
  struct Case {
    std::string_view params;
    std::size_t entries;  // 0: not checked
  };
  // The web palette has 6 x 6 x 6 = 216 entries, and 27 uniform colours are 3 x 3 x 3. In the last
  // row the forced web colours win over the request: 8 are asked for and 216 come back.
  const Case cases[] = {
      {R"({"palette":"web"})", 216},
      {R"({"palette":"systemMac"})", 256},
      {R"({"palette":"systemWindows"})", 256},
      {R"({"palette":"uniform","forced":"none","colors":27})", 27},
      {R"({"palette":"perceptual","colors":16,"dither":"pattern"})", 16},
      {R"({"palette":"selective","colors":32,"dither":"noise"})", 0},
      {R"({"palette":"adaptive","colors":64,"forced":"primaries"})", 64},
      {R"({"palette":"adaptive","colors":8,"forced":"web"})", 216},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open_gradient(s, false);
    const auto r = s.execute("image.mode.indexedColor", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    const doc::ColorTable& table = *state.document().color_table;
    if (c.entries) {
      EXPECT_EQ(table.colors.size(), c.entries) << c.params;
    }
    EXPECT_LE(table.colors.size(), 256u);
    // The gradient is opaque here, so pixels of any alpha are included in the check. This is what
    // keeps dithering honest: it may move between entries but never leave a mixed colour behind.
    EXPECT_TRUE(std::ranges::includes(table_colors(table), layer_colors(only_surface(state), false))) << c.params;
  }
}

// The white transparent entry is no colour of an opaque pixel: a palette file shows that entry's
// pixels transparent. So the table the command makes holds the picture as it stands, and the
// document keeps the table the command answers with.
TEST(IndexedColor, OpaquePixelsTakeOnlyTheBuiltColours) {
  // The last row is the limit case: 255 colours and the transparent entry fill the table to
  // exactly 256.
  for (std::string_view params : {R"({"colors":2,"forced":"none"})", R"({"colors":4,"forced":"none","dither":"none"})",
                                  R"({"colors":8,"forced":"none","dither":"pattern"})", R"({"colors":255})"}) {
    Session s;
    DocState& state = open_gradient(s, true);
    const auto r = s.execute("image.mode.indexedColor", parse(params));
    ASSERT_TRUE(r) << params << ": " << error_of(r);
    const doc::ColorTable& table = *state.document().color_table;
    EXPECT_EQ(table.colors.size(), (*r)["colors"].get<std::size_t>()) << params;
    // Stops the test if it fails, because the pop_back below removes the transparent entry only if
    // that entry is the last one.
    ASSERT_EQ(table.transparent, table.colors.size() - 1) << params;
    doc::ColorTable built = table;
    built.colors.pop_back();
    EXPECT_TRUE(std::ranges::includes(table_colors(built), layer_colors(only_surface(state), true))) << params;
  }
}

// When the image has few enough colours they enter the table unchanged. The expected bytes are the
// rounded inputs: 0.2 x 255 = 51, and 0.9 x 255 = 229.5, which becomes 230.
TEST(IndexedColor, FewColoursAreKeptExactly) {
  Session s;
  doc::Document d("Doc", 8, 8, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  const float a[4] = {0.2f, 0.4f, 0.6f, 1}, b[4] = {0.9f, 0.1f, 0.3f, 1};
  d.layers[0].content.raster()->fill_rect({0, 0, 8, 8}, a);
  // Covers the left half only, so (1, 1) reads this colour and (6, 1) the one filled before it.
  d.layers[0].content.raster()->fill_rect({0, 0, 4, 8}, b);
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.mode.indexedColor", Value()));
  const DocState& state = *s.active_doc();
  EXPECT_EQ(state.document().color_table->colors.size(), 4u);  // black, white and the two colours
  EXPECT_EQ(bytes(only_surface(state), 6, 1), (std::vector<int>{51, 102, 153, 255}));
  EXPECT_EQ(bytes(only_surface(state), 1, 1), (std::vector<int>{230, 26, 77, 255}));
}

TEST(IndexedColor, DiffusionSpreadsAGreyBetweenBlackAndWhite) {
  // A 40 % grey against the eight corners of the colour cube, of which a grey only ever reaches black
  // and white: about 40 % of the pixels turn white with diffusion, none without dithering, and the
  // ordered pattern (half a step each way at full amount) whitens the cells above 0.6 of its range.
  for (const auto& [dither, low, high] :
       {std::tuple{"diffusion", 0.35, 0.45}, std::tuple{"none", 0.0, 0.0}, std::tuple{"pattern", 0.29, 0.3}}) {
    Session s;
    doc::Document d("Doc", 64, 64, ColorMode::Grayscale, SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{ColorMode::Grayscale, SampleType::U8, true});
    const float grey[2] = {0.4f, 1};
    layer.content.raster()->fill_rect({0, 0, 64, 64}, grey);
    d.layers.push_back(std::move(layer));
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.execute("image.mode.indexedColor",
                          parse(std::string(R"({"palette":"uniform","colors":8,"forced":"none","amount":100,"dither":")") +
                                dither + "\"}")));
    const Surface& px = only_surface(*s.active_doc());
    int white = 0;
    // The first byte is enough to recognise white, since the grey only ever lands on black or
    // white.
    for (std::int32_t y = 0; y < 64; ++y)
      for (std::int32_t x = 0; x < 64; ++x) white += bytes(px, x, y)[0] == 255;
    // There are 64 x 64 = 4096 pixels, so the diffusion limits of 0.35 and 0.45 allow 1434 to 1843
    // white ones, and the pattern limits 1188 to 1228. With no dithering both limits are 0, so a
    // single white pixel fails.
    const double share = white / 4096.0;
    EXPECT_GE(share, low) << dither;
    EXPECT_LE(share, high) << dither;
  }
}

// The rest of the document has to follow the layer down to 8 bits: the saved channel is converted
// and the quick mask is dropped. A grey source must also give a table of greys only, and the
// forced black and white entries fit that rule.
TEST(IndexedColor, SixteenBitGreyWithChannelsAndQuickMask) {
  Session s;
  doc::Document d = doc::Document::with_background("Doc", 16, 16, ColorMode::Grayscale, SampleType::U16,
                                                   color::Color{ColorMode::Grayscale, {0.5f, 0, 0, 0}, 1});
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::U16, false});
  d.channels.push_back(alpha);
  d.quick_mask = alpha;
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.mode.indexedColor", Value()));
  const doc::Document& out = s.active_doc()->document();
  EXPECT_EQ(out.depth, SampleType::U8);
  for (const auto& c : out.color_table->colors) EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]);
  EXPECT_EQ(out.channels.at(0).surface.format().sample, SampleType::U8);
  EXPECT_FALSE(out.quick_mask);
}

// These modes have no RGB samples of their own, yet the result must be the same 8-bit RGB layer as
// for an RGB document, with no duotone record left over.
TEST(IndexedColor, CmykAndLabDocumentsAreFlattenedThroughRgb) {
  for (ColorMode mode : {ColorMode::Cmyk, ColorMode::Lab, ColorMode::Duotone}) {
    Session s;
    s.add_document(doc::Document::with_background("Doc", 8, 8, mode, SampleType::U8,
                                                  color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                   std::nullopt);
    const auto r = s.execute("image.mode.indexedColor", Value());
    ASSERT_TRUE(r) << error_of(r);
    const doc::Document& d = s.active_doc()->document();
    EXPECT_EQ(d.mode, ColorMode::Indexed);
    EXPECT_FALSE(d.duotone);
    EXPECT_EQ(only_surface(*s.active_doc()).format(), (PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
  }
}

TEST(IndexedColor, HiddenLayersVanish) {
  Session s;
  doc::Document d("Doc", 4, 4, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::painted_layer("Red", {0, 0, 4, 4}));
  d.layers.push_back(test::painted_layer("Hidden", {0, 0, 4, 4}));
  const float blue[4] = {0, 0, 1, 1};
  // The hidden layer is on top and covers the whole canvas, so if it took part in flattening the
  // pixel read below would be blue.
  d.layers[1].content.raster()->fill_rect({0, 0, 4, 4}, blue);
  d.layers[1].visible = false;
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.mode.indexedColor", Value()));
  EXPECT_EQ(bytes(only_surface(*s.active_doc()), 2, 2), (std::vector<int>{255, 0, 0, 255}));
}

// The flattened image, its copy over white and the indexed layer are weighed against the memory
// budget before the image is flattened.
TEST(IndexedColor, AnImagePastTheMemoryBudgetIsRefused) {
  Session s;
  // A million pixels, over 800 times the shared canvas, so that the working copies weigh something
  // against the budget.
  doc::Document d("Doc", 1000, 1000, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::painted_layer("Background", {0, 0, 1000, 1000}));
  s.add_document(std::move(d), std::nullopt);
  test::expect_refused_by_budget(s, "image.mode.indexedColor", Value::object(), "Indexed Color");
}

}  // namespace
}  // namespace ostrel::engine
