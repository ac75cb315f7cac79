/*
 * Runs the image.mode.duotone command on a small flat grey document and checks the ink list it
 * stores, the names it returns and the errors it gives. The command is expected to change only how
 * the grey is printed: the mode and the inks are set while the pixel tiles stay the same. Expected
 * inks are written as plain records and compared by expect_inks, with the constants below giving
 * the default ink of each position. Each case of a table runs in its own session, so no result
 * depends on an earlier one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;

// A successful result gives an empty string, because it holds no error to read.
template <class T>
std::string error_of(const EngineResult<T>& r) {
  return r ? "" : r.error().message();
}

// The returned state is that of the document just added. A test that adds another one must ask the
// session for its active document again.
DocState& open_grey(Session& s, SampleType depth = SampleType::U8) {
  doc::Document d("Doc", 20, 10, ColorMode::Grayscale, depth);
  doc::Layer layer = doc::Layer::raster("Background", PixelFormat{ColorMode::Grayscale, depth, true});
  layer.content.raster()->fill_rect(Rect{0, 0, 20, 10}, std::array<float, 2>{0.3f, 1.0f});
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

// Holds the parts of an ink that the tests compare; curve points run from 0 to 1, not in the
// percentages of the parameters.
struct Expected {
  std::string name;
  std::array<float, 3> color;
  std::vector<doc::adjust::CurvePoint> curve;
};

// Must stay above the inks that copy it, since constants of one source file are initialised in the
// order they are written.
const std::vector<doc::adjust::CurvePoint> IDENTITY = {{0, 0}, {1, 1}};
const Expected BLACK{"Black", {0, 0, 0}, IDENTITY};
const Expected BROWN{"Warm Brown", {0.62f, 0.38f, 0.18f}, IDENTITY};
const Expected GOLD{"Gold", {0.86f, 0.68f, 0.18f}, IDENTITY};
const Expected SLATE{"Slate Blue", {0.27f, 0.38f, 0.58f}, IDENTITY};

// The size checks are ASSERTs because the loops index both lists by the same number. A failed
// ASSERT ends this helper only, and the calling test runs on.
void expect_inks(const doc::Document& d, const std::vector<Expected>& want) {
  ASSERT_TRUE(d.duotone);
  ASSERT_EQ(d.duotone->inks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const doc::DuotoneInk& ink = d.duotone->inks[i];
    EXPECT_EQ(ink.name, want[i].name) << "ink " << i;
    EXPECT_EQ(ink.color, want[i].color) << "ink " << i;
    ASSERT_EQ(ink.curve.size(), want[i].curve.size()) << "ink " << i;
    for (std::size_t k = 0; k < ink.curve.size(); ++k) {
      EXPECT_EQ(ink.curve[k].input, want[i].curve[k].input) << "ink " << i << " point " << k;
      EXPECT_EQ(ink.curve[k].output, want[i].curve[k].output) << "ink " << i << " point " << k;
    }
  }
}

TEST(Duotone, DefaultsMakeABlackAndBrownDuotone) {
  Session s;
  DocState& state = open_grey(s);
  // Taken before the command runs, to be compared with the tiles of the converted layer.
  const auto tiles_before = state.document().layers[0].content.raster()->tiles();
  auto r = s.execute("image.mode.duotone", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value::parse(R"({"inks":["Black","Warm Brown"]})"));
  const doc::Document& d = state.document();
  EXPECT_EQ(d.mode, ColorMode::Duotone);
  EXPECT_EQ(d.depth, SampleType::U8);
  expect_inks(d, {BLACK, BROWN});
  EXPECT_FALSE(d.duotone->psd_raw);
  EXPECT_EQ(state.history.current_label(), "Duotone");
  // The grey pixels stay as they were, tile for tile.
  EXPECT_EQ(d.layers[0].content.raster()->tiles(), tiles_before);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(state.document().mode, ColorMode::Grayscale);
  EXPECT_FALSE(state.document().duotone);
}

TEST(Duotone, InkListsAreCompletedAndCut) {
  const doc::adjust::CurvePoint a{0, 0}, b{0.5f, 0.8f}, c{1, 1};
  struct Case {
    std::string_view params;
    std::vector<Expected> inks;
  };
  // Inks are completed by position: a quadtone given two takes Gold and Slate Blue as its third
  // and fourth, and inks past the type's count are cut. Without a type there are two. An
  // unreadable colour string or a null name falls back to the position's default, and a fourth
  // colour number is ignored: [0,255,51,9] gives 0, 1 and 51 / 255 = 0.2. Curve points are divided
  // by 100 and end up in rising order of input. A point with one number is dropped, and fewer than
  // two points left give the identity curve.
  const Case cases[] = {
      {R"({"type":"quadtone","inks":[{"name":"One"},{"name":"Two"}]})",
       {{"One", BLACK.color, IDENTITY}, {"Two", BROWN.color, IDENTITY}, GOLD, SLATE}},
      {R"({"type":"monotone","inks":[{"name":"One"},{"name":"Two"},{"name":"Three"}]})",
       {{"One", BLACK.color, IDENTITY}}},
      {R"({"type":"quadtone","inks":[{},{},{},{},{"name":"Five"}]})", {BLACK, BROWN, GOLD, SLATE}},
      {R"({"type":"tritone"})", {BLACK, BROWN, GOLD}},
      {R"({"inks":[{"color":"blue"},{"name":null}]})", {BLACK, BROWN}},
      {R"({"inks":[{"color":"#ff8000"},{"color":[0,255,51,9]}]})",
       {{"Black", {1.0f, 128 / 255.0f, 0}, IDENTITY}, {"Warm Brown", {0, 1, 0.2f}, IDENTITY}}},
      {R"({"inks":[{"curve":[[0,0],[50,80],[100,100]]},{"curve":[[100,100],[50,80],[0,0]]}]})",
       {{"Black", BLACK.color, {a, b, c}}, {"Warm Brown", BROWN.color, {a, b, c}}}},
      {R"({"inks":[{"curve":[[20,30],[1]]},{"curve":[]}]})", {BLACK, BROWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Session s;
    DocState& state = open_grey(s);
    auto r = s.execute("image.mode.duotone", Value::parse(c.params));
    ASSERT_TRUE(r) << error_of(r);
    expect_inks(state.document(), c.inks);
    // The reply lists the names after completion and cutting, in ink order, so default names
    // appear in it too.
    Value names = Value::array();
    for (const Expected& e : c.inks) names.push_back(e.name);
    EXPECT_EQ(*r, (Value{{"inks", names}}));
  }
}

TEST(Duotone, BadParametersChangeNothing) {
  struct Case {
    std::string_view params;
    std::string message;
  };
  const std::string prefix = "invalid parameters for `image.mode.duotone`: ";
  // Whole messages are compared, including the path to the bad value, such as `inks[0].curve[1]`.
  // The line between refusal and fallback is fine: the colour string "blue" is accepted and
  // replaced by the default, but an array of two numbers is an error. An explicit null for inks is
  // refused as well, whereas leaving the key out gives the defaults.
  const Case cases[] = {
      {R"({"type":"sextone"})", "type `sextone` (monotone|duotone|tritone|quadtone)"},
      {R"({"inks":null})", R"(inks: [{"name","color":"#rrggbb","curve":[[in,out],…] (0..100)}, …])"},
      {R"({"inks":{"name":"A"}})", R"(inks: [{"name","color":"#rrggbb","curve":[[in,out],…] (0..100)}, …])"},
      {R"({"inks":[{"curve":[[0,0],[150,100]]}]})", "curve points must be finite numbers 0..100"},
      // An ink is a record of its name, colour and curve: another value in its place, or in theirs,
      // is refused by name rather than passed over.
      {R"({"inks":["not an ink",{"name":"B"}]})", "`inks[0]` must be an object, not \"not an ink\""},
      {R"({"inks":[{"name":3}]})", "`inks[0].name` must be a string, not 3"},
      {R"({"inks":[{"color":[1,2]}]})", "`inks[0].color` must have at least 3 elements, not 2"},
      {R"({"inks":[{"curve":"steep"}]})", "`inks[0].curve` must be an array, not \"steep\""},
      {R"({"inks":[{"curve":[[20,30],"x"]}]})", "`inks[0].curve[1]` must be an array, not \"x\""},
      {R"({"inks":[{"nmae":"B"}]})",
       "unknown parameter `inks[0].nmae`; `inks[0]` takes name, color, curve; did you mean `inks[0].name`?"},
      // A single point is checked too, although it would not replace the curve.
      {R"({"inks":[{"curve":[[-1,0]]}]})", "curve points must be finite numbers 0..100"},
      {R"({"inks":[{"curve":[[0,1e300],[1,1]]}]})", "curve points must be finite numbers 0..100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Session s;
    DocState& state = open_grey(s);
    auto r = s.execute("image.mode.duotone", Value::parse(c.params));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), prefix + c.message);
    // A refusal must come before any change: the mode is still Grayscale and there is nothing to
    // undo.
    EXPECT_EQ(state.document().mode, ColorMode::Grayscale);
    EXPECT_TRUE(state.history.undo_entries().empty());
  }
}

TEST(Duotone, ADuotoneTakesNewInksAndLosesItsPhotoshopData) {
  Session s;
  DocState& state = open_grey(s, SampleType::U16);
  doc::Document d = state.document();
  doc::AlphaChannel spot;
  spot.name = "Spot";
  spot.surface = raster::Surface(PixelFormat{ColorMode::Grayscale, SampleType::U16, false});
  spot.spot = std::pair{color::Color{ColorMode::Rgb, {0, 0.5f, 1, 0}, 1}, 0.4f};
  // Stores a copy, which leaves spot itself unchanged for the comparison at the end.
  d.channels.push_back(spot);
  d.mode = ColorMode::Duotone;
  // The old ink is red so that a leftover would show: the new ink is given only a name and must
  // take the default black, not the colour it replaces.
  d.duotone = doc::Duotone{{doc::DuotoneInk("Old", {1, 0, 0})},
                           std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 9})};
  s.add_document(std::move(d), std::nullopt);
  DocState& duo = *s.active_doc();
  const auto pixels = duo.document().layers[0].content.raster()->tiles();
  auto r = s.execute("image.mode.duotone", Value::parse(R"({"type":"monotone","inks":[{"name":"New"}]})"));
  ASSERT_TRUE(r) << error_of(r);
  expect_inks(duo.document(), {{"New", BLACK.color, IDENTITY}});
  EXPECT_FALSE(duo.document().duotone->psd_raw);
  EXPECT_EQ(duo.document().depth, SampleType::U16);
  // The same tiles at the same 16-bit depth show that going from one duotone to another swaps the
  // inks without touching the pixels.
  EXPECT_EQ(duo.document().layers[0].content.raster()->tiles(), pixels);
  ASSERT_EQ(duo.document().channels.size(), 1u);
  // The whole channel is compared, so its 16-bit format, spot colour and 0.4 must all come through
  // unchanged.
  EXPECT_EQ(duo.document().channels[0], spot);
}

}  // namespace
}  // namespace ostrel::engine
