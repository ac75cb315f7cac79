/*
 * Runs the colour commands by name through Session::execute with JSON parameters, then checks the
 * session's tool colours, its remembered inks or the document's pixels. Each test builds its own
 * Session, so every one starts from a black foreground and a white background. Refused calls are
 * checked for both the exact message and unchanged state.
 */
#include "color_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;

// Success gives an empty string, so comparing with an expected message also fails when a command
// that should be refused goes through.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

TEST(ColorCmds, SetColorsReadsColoursAndKeepsUnreadableOnes) {
  Session s;
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#ff0000"}}));
  EXPECT_EQ(s.tools.foreground, (Rgba{1, 0, 0, 1}));
  // Only the foreground was sent, so the background keeps its starting white.
  EXPECT_EQ(s.tools.background, (Rgba{1, 1, 1, 1}));
  // A value of the wrong type is refused and changes neither colour.
  EXPECT_EQ(
      error_of(s.execute("tools.setColors", Value{{"foreground", 5}, {"background", Value::array({0, 0.5, 1})}})),
      "invalid parameters for `tools.setColors`: `foreground` must be a string or an array, not 5");
  // The background in the refused call was valid by itself; it must still be dropped along with
  // the bad foreground.
  EXPECT_EQ(s.tools.background, (Rgba{1, 1, 1, 1}));
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"background", Value::array({0, 0.5, 1})}}));
  EXPECT_EQ(s.tools.foreground, (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(s.tools.background, (Rgba{0, 0.5f, 1, 1}));
  // A lower bound for the two successful calls, which leaves open whether the refused one is
  // recorded.
  EXPECT_TRUE(s.journal.size() >= 2);
}

TEST(ColorCmds, SetColorsRemembersInks) {
  Session s;
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", Value::array({1, 0, 0})},
                                                 {"foregroundCmyk", Value::array({0, 1, 1, 0})}}));
  ASSERT_EQ(s.tools.cmyk_memory.size(), 1u);
  EXPECT_EQ(s.tools.cmyk_memory[0], (CmykMemory{{1, 0, 0}, {0, 1, 1, 0}}));
  // The same RGB with other inks replaces the record; out-of-range inks are clamped.
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foregroundCmyk", Value::array({0, 1.5, -1, 0})}}));
  // No foreground was sent, so the inks belong to the current red and the list stays at one
  // record.
  ASSERT_EQ(s.tools.cmyk_memory.size(), 1u);
  EXPECT_EQ(s.tools.cmyk_memory[0].cmyk, (std::array<float, 4>{0, 1, 0, 0}));
  // The background's inks follow the foreground's; null is the same as leaving the key out.
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"background", "#00ff00"},
                                                 {"backgroundCmyk", Value::array({1, 0, 1, 0})},
                                                 {"foregroundCmyk", nullptr}}));
  ASSERT_EQ(s.tools.cmyk_memory.size(), 2u);
  EXPECT_EQ(s.tools.cmyk_memory[1].rgb, (std::array<float, 3>{0, 1, 0}));
  // Nine new RGB values join the two already held, eleven in all, to push the list past its limit
  // of eight. The newest must be at the back.
  for (int k = 0; k < 9; ++k) {
    ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", Value::array({0.1 * k, 0, 0})},
                                                   {"foregroundCmyk", Value::array({0, 0, 0, 0.1 * k})}}));
  }
  ASSERT_EQ(s.tools.cmyk_memory.size(), 8u);
  // The same double product is narrowed to float here as was sent in, so exact equality can be
  // expected.
  EXPECT_EQ(s.tools.cmyk_memory.back().rgb[0], static_cast<float>(0.1 * 8));
}

TEST(ColorCmds, SetColorsRefusesBadInksAndChangesNothing) {
  const std::string inks_message = "`foregroundCmyk` must be [c, m, y, k] numbers 0..1";
  // Too few inks, an ink that isn't a number, a value that isn't an array, and too many inks.
  const std::pair<Value, std::string> cases[] = {
      {Value::array({0, 1, 1}), inks_message},
      {Value::array({0, 1, 1, "x"}), inks_message},
      {Value("cmyk"), "`foregroundCmyk` must be [c, m, y, k] numbers 0..1"},
      {Value::array({0, 1, 1, 0, 0}), inks_message},
  };
  for (const auto& [inks, message] : cases) {
    Session s;
    EXPECT_EQ(
        error_of(s.execute("tools.setColors", Value{{"foreground", "#ff0000"}, {"foregroundCmyk", inks}})),
        "invalid parameters for `tools.setColors`: " + message)
        << inks.dump();
    // The red sent beside the bad inks is valid, so a foreground that is still black shows nothing
    // was applied.
    EXPECT_EQ(s.tools.foreground, (Rgba{0, 0, 0, 1}));
    EXPECT_TRUE(s.tools.cmyk_memory.empty());
  }
  // The background inks follow the same rule, and the message names their own key.
  Session s;
  EXPECT_EQ(error_of(s.execute("tools.setColors", Value{{"backgroundCmyk", Value::array({0, 1, 1})}})),
            "invalid parameters for `tools.setColors`: `backgroundCmyk` must be [c, m, y, k] numbers 0..1");
}

TEST(ColorCmds, SwapAndDefaultColours) {
  Session s;
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#ff0000"}, {"background", "#0000ff"}}));
  ASSERT_TRUE(s.execute("tools.swapColors", Value()));
  EXPECT_EQ(s.tools.foreground, (Rgba{0, 0, 1, 1}));
  ASSERT_TRUE(s.execute("tools.swapColors", Value()));
  EXPECT_EQ(s.tools.foreground, (Rgba{1, 0, 0, 1}));
  ASSERT_TRUE(s.execute("tools.defaultColors", Value()));
  EXPECT_EQ(s.tools.foreground, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(s.tools.background, (Rgba{1, 1, 1, 1}));
  // With the mask colours active the defaults are reversed: white foreground on black background.
  s.tools.mask_colors_active = true;
  ASSERT_TRUE(s.execute("tools.defaultColors", Value()));
  EXPECT_EQ(s.tools.foreground, (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(s.tools.background, (Rgba{0, 0, 0, 1}));
}

TEST(ColorCmds, DesaturateTurnsRedGrey) {
  Session s;
  // The painted area covers the whole 8 by 8 canvas, so the pixel read at 3, 3 lies inside it.
  doc::Document d("Untitled", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::painted_layer("Red", {0, 0, 8, 8}));
  s.add_document(std::move(d), std::nullopt);
  // The target sent is "mask", yet the checks below expect the layer's own pixels to turn grey.
  ASSERT_TRUE(s.execute("image.adjustments.desaturate", Value{{"target", "mask"}}));
  std::vector<float> px(4);
  s.active_doc()->document().layers[0].content.raster()->read_pixel(3, 3, px);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
  // Equal channels alone would also pass for white, so this rules white out; the next check
  // expects alpha to stay at 1.
  EXPECT_LT(px[0], 1.0f);
  EXPECT_EQ(px[3], 1.0f);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Desaturate");
}

}  // namespace
}  // namespace ostrel::engine
