#include <gtest/gtest.h>

#include "color_table_cmds.hpp"
#include "mode_test_helpers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace mode_test;
using base::json::Value;
using color::ColorMode;
using color::SampleType;
using Px = std::vector<int>;

const Px RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, YELLOW{255, 255, 0, 255},
    WHITE{255, 255, 255, 255}, CLEAR{0, 0, 0, 0};

// A 4 × 2 image indexed exactly: blue, green, red, yellow at positions 0 to 3 (the exact palette
// lists colours in (R, G, B) order) and the white transparent entry 4, which the right-hand column holds.
//   blue   green   red   clear
//   blue   yellow  red   clear
DocState& open_indexed(Session& s) {
  doc::Document d("Doc", 4, 2, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  raster::Surface& px = *d.layers[0].content.raster();
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, yellow[4] = {1, 1, 0, 1};
  px.fill_rect({0, 0, 1, 2}, blue);
  px.fill_rect({1, 0, 2, 1}, green);
  px.fill_rect({1, 1, 2, 2}, yellow);
  px.fill_rect({2, 0, 3, 2}, red);
  s.add_document(std::move(d), std::nullopt);
  const auto r = s.execute("image.mode.indexedColor", parse(R"({"palette":"exact","forced":"none","dither":"none"})"));
  EXPECT_EQ(*r, parse(R"({"colors":5,"transparentIndex":4})"));
  return *s.active_doc();
}

std::vector<Px> row(const DocState& state, std::int32_t y) {
  const raster::Surface& px = *state.document().layers.at(0).content.raster();
  std::vector<Px> out;
  for (std::int32_t x = 0; x < 4; ++x) out.push_back(bytes(px, x, y));
  return out;
}

const std::string INITIAL = R"({"colors":["#0000ff","#00ff00","#ff0000","#ffff00","#ffffff"],"transparent":4})";

TEST(ColorTable, UnchangedTablesRecordNothing) {
  Session s;
  DocState& state = open_indexed(s);
  const std::uint64_t revision = state.revision;
  for (std::string_view params :
       {"null", "{}", R"({"table":"custom"})", R"({"colors":["#0000ff","#00ff00","#ff0000","#ffff00","#ffffff"]})",
        R"({"transparent":4,"entries":{}})"}) {
    const auto r = s.execute("image.mode.colorTable", parse(params));
    ASSERT_TRUE(r) << params;
    EXPECT_EQ(*r, parse(INITIAL)) << params;
  }
  EXPECT_FALSE(s.execute("image.mode.colorTable", parse(R"({"table":3,"colors":"red","entries":[1]})")));
  EXPECT_EQ(state.revision, revision);
  EXPECT_EQ(state.history.current_label(), "Indexed Color");
}

TEST(ColorTable, TransparentEntryFollowsItsPixels) {
  Session s;
  DocState& state = open_indexed(s);
  // The conversion stores transparent pixels as transparent black; they are the transparent entry
  // all the same, so clearing it shows them in its colour.
  auto r = s.execute("image.mode.colorTable", parse(R"({"transparent":null})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["transparent"], Value());
  EXPECT_EQ(row(state, 0), (std::vector<Px>{BLUE, GREEN, RED, WHITE}));
  EXPECT_EQ(state.history.current_label(), "Color Table");
  ASSERT_TRUE(s.undo());

  // Moving it to green: green turns transparent and the old transparent pixels show white.
  r = s.execute("image.mode.colorTable", parse(R"({"transparent":1})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(row(state, 0), (std::vector<Px>{BLUE, CLEAR, RED, WHITE}));
  EXPECT_EQ(row(state, 1), (std::vector<Px>{BLUE, YELLOW, RED, WHITE}));
  EXPECT_EQ(state.document().color_table->transparent, 1);
  // And back to none: green comes back with its colour.
  ASSERT_TRUE(s.execute("image.mode.colorTable", parse(R"({"transparent":null})")));
  EXPECT_EQ(row(state, 0), (std::vector<Px>{BLUE, GREEN, RED, WHITE}));
  // Moved back to the white entry, the white pixels are transparent again.
  ASSERT_TRUE(s.execute("image.mode.colorTable", parse(R"({"transparent":4})")));
  EXPECT_EQ(row(state, 0), (std::vector<Px>{BLUE, GREEN, RED, CLEAR}));
}

TEST(ColorTable, NewColoursRepaintByPosition) {
  struct Case {
    std::string_view params;
    std::vector<Px> row0, row1;
    std::string_view result;  // the colours only
  };
  const Case cases[] = {
      {R"({"entries":{"2":"#00ffff"}})",
       {BLUE, GREEN, {0, 255, 255, 255}, CLEAR},
       {BLUE, YELLOW, {0, 255, 255, 255}, CLEAR},
       R"(["#0000ff","#00ff00","#00ffff","#ffff00","#ffffff"])"},
      // Two colours: positions past them take the nearest new colour, and the transparent entry
      // past the new table is dropped, so its pixels show the colour nearest to white.
      {R"({"colors":["#000000",[250,250,250]]})",
       {{0, 0, 0, 255}, {250, 250, 250, 255}, {0, 0, 0, 255}, {250, 250, 250, 255}},
       {{0, 0, 0, 255}, {250, 250, 250, 255}, {0, 0, 0, 255}, {250, 250, 250, 255}},
       R"(["#000000","#fafafa"])"},
      // Past the new table a pixel takes the nearest opaque entry, never the transparent one, whose
      // colour no opaque pixel of a palette file can show: yellow is nearer the light grey, but takes
      // black, as does the old transparent entry's white.
      {R"({"colors":["#000000",[250,250,250]],"transparent":1})",
       {{0, 0, 0, 255}, CLEAR, {0, 0, 0, 255}, {0, 0, 0, 255}},
       {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
       R"(["#000000","#fafafa"])"},
      // The colours win over the preset, being applied after it.
      {R"({"table":"web","colors":["#010203","#040506","#070809","#0a0b0c","#0d0e0f"]})",
       {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, CLEAR},
       {{1, 2, 3, 255}, {10, 11, 12, 255}, {7, 8, 9, 255}, CLEAR},
       R"(["#010203","#040506","#070809","#0a0b0c","#0d0e0f"])"},
      // Identical entries: every pixel takes the first of them.
      {R"({"colors":["#808080","#808080","#808080","#808080","#808080"]})",
       {{128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}, CLEAR},
       {{128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}, CLEAR},
       R"(["#808080","#808080","#808080","#808080","#808080"])"},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open_indexed(s);
    const auto r = s.execute("image.mode.colorTable", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ((*r)["colors"], parse(c.result)) << c.params;
    // The repainted picture is the table's: the document keeps the table it was given.
    EXPECT_EQ(state.document().color_table->colors.size(), (*r)["colors"].size()) << c.params;
    EXPECT_EQ(row(state, 0), c.row0) << c.params;
    EXPECT_EQ(row(state, 1), c.row1) << c.params;
  }
}

TEST(ColorTable, EqualOldEntriesMapToTheFirst) {
  Session s;
  DocState& state = open_indexed(s);
  ASSERT_TRUE(s.execute("image.mode.colorTable", parse(R"({"entries":{"1":"#0000ff","2":"#0000ff"}})")));
  ASSERT_TRUE(s.execute("image.mode.colorTable", parse(R"({"entries":{"0":"#010101","1":"#020202"}})")));
  EXPECT_EQ(row(state, 0), (std::vector<Px>{{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255}, CLEAR}));
  EXPECT_EQ(row(state, 1), (std::vector<Px>{{1, 1, 1, 255}, YELLOW, {1, 1, 1, 255}, CLEAR}));
}

TEST(ColorTable, ClearingTheEntryLeavesEmptyAreasOfUpperLayersAlone) {
  Session s;
  doc::Document d("Doc", 4, 2, ColorMode::Indexed, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Index"));
  d.layers.push_back(test::pixel_layer("Above"));
  const float green[4] = {0, 1, 0, 1}, white_clear[4] = {1, 1, 1, 0};
  d.layers[1].content.raster()->fill_rect({0, 0, 1, 1}, green);
  d.layers[1].content.raster()->fill_rect({1, 0, 2, 1}, white_clear);  // the entry's exact colour
  d.color_table = doc::ColorTable{{{0, 255, 0}, {255, 255, 255}}, 1};
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.mode.colorTable", parse(R"({"transparent":null})")));
  const doc::Document& out = s.active_doc()->document();
  EXPECT_EQ(bytes(*out.layers[0].content.raster(), 3, 1), WHITE);
  const raster::Surface& above = *out.layers[1].content.raster();
  EXPECT_EQ(bytes(above, 0, 0), GREEN);
  EXPECT_EQ(bytes(above, 1, 0), WHITE);
  EXPECT_EQ(bytes(above, 3, 1), CLEAR);
}

TEST(ColorTable, GrayscalePresetKeepsPositions) {
  Session s;
  DocState& state = open_indexed(s);
  const auto r = s.execute("image.mode.colorTable", parse(R"({"table":"grayscale"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["colors"].size(), 256u);
  EXPECT_EQ((*r)["transparent"], 4);
  EXPECT_EQ(row(state, 0), (std::vector<Px>{{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, CLEAR}));
  EXPECT_EQ(row(state, 1)[1], (Px{3, 3, 3, 255}));
}

TEST(ColorTable, Presets) {
  using cmds::color_table_cmds::preset_table;
  using C = std::array<std::uint8_t, 3>;
  EXPECT_EQ(preset_table("web")->size(), 216u);
  EXPECT_EQ(preset_table("systemMac")->size(), 256u);
  EXPECT_EQ(preset_table("system"), preset_table("systemMac"));
  EXPECT_EQ(preset_table("systemWindows")->size(), 256u);
  const auto spectrum = *preset_table("spectrum");
  EXPECT_EQ(spectrum.front(), (C{255, 0, 0}));
  EXPECT_EQ(spectrum.back(), (C{255, 0, 255}));
  EXPECT_EQ(spectrum[51], (C{255, 255, 0}));  // 60 degrees
  const auto body = *preset_table("blackBody");
  EXPECT_EQ(body.front(), (C{0, 0, 0}));
  EXPECT_EQ(body.back(), (C{255, 255, 255}));
  EXPECT_EQ(body[51], (C{153, 0, 0}));
  EXPECT_EQ((*preset_table("grayscale"))[5], (C{5, 5, 5}));
  EXPECT_FALSE(preset_table("custom"));
  EXPECT_FALSE(preset_table("Web"));
}

TEST(ColorTable, ErrorsLeaveTheDocumentAlone) {
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"table":"rainbow"})", "unknown table `rainbow`"},
      {R"({"colors":["#ff0000","red"]})", R"(colors: ["#rrggbb" | [r, g, b], …])"},
      {R"({"colors":[]})", "a color table has 1 to 256 entries"},
      {R"({"entries":{"3":"red"}})", "entry 3: bad colour"},
      {R"({"entries":{"x":"#ff0000"}})", "entry index `x`"},
      {R"({"entries":{"-1":"#ff0000"}})", "entry index `-1`"},
      {R"({"entries":{"300":"#ff0000"}})", "entry 300 is past the table (5 entries)"},
      {R"({"entries":{"99999999999999999999999":"#ff0000"}})",
       "entry 99999999999999999999999 is past the table (5 entries)"},
      {R"({"transparent":5})", "transparent: an index from 0 to 4 or null"},
      {R"({"transparent":1.0})", "transparent: an index from 0 to 4 or null"},
      {R"({"transparent":-1})", "transparent: an index from 0 to 4 or null"},
      {R"({"transparent":"1"})", "transparent: an index from 0 to 4 or null"},
      {R"({"colors":["#000000"],"transparent":1})", "transparent: an index from 0 to 0 or null"},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open_indexed(s);
    const auto r = s.execute("image.mode.colorTable", parse(c.params));
    EXPECT_EQ(error_of(r), "invalid parameters for `image.mode.colorTable`: " + std::string(c.message)) << c.params;
    EXPECT_EQ(state.history.current_label(), "Indexed Color");
    EXPECT_EQ(row(state, 0), (std::vector<Px>{BLUE, GREEN, RED, CLEAR}));
  }
  std::vector<Value> many(257, "#000000");
  Session s;
  open_indexed(s);
  EXPECT_EQ(error_of(s.execute("image.mode.colorTable", Value{{"colors", many}})),
            "invalid parameters for `image.mode.colorTable`: a color table has 1 to 256 entries");
}

TEST(ColorTable, NeedsATable) {
  Session s;
  s.add_document(doc::Document::with_background("Doc", 4, 4, ColorMode::Indexed, SampleType::U8,
                                                color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                 std::nullopt);
  EXPECT_EQ(error_of(s.execute("image.mode.colorTable", Value())), "the document has no color table");
}

}  // namespace
}  // namespace ostrel::engine
