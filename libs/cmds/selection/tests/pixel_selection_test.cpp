// The pixel-rule selection commands through the session: the wand and its pictures, Grow and
// Similar, Modify, the lassos, Color Range, and the sampling and picking commands.
#include <gtest/gtest.h>

#include <string>

#include "frame.hpp"
#include "handlers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "budget_fixture.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using geom::Rect;

// A success is turned into text too, so a test that expected a refusal prints the result it got
// instead of reading a missing error.
std::string error_of(const EngineResult<Value>& r) { return r ? "(succeeded: " + r->dump() + ")" : r.error().message(); }

// A 100 × 100 RGB document: an opaque grey layer with a red square (20..40) and a blue square
// (60..80) on it, the blue one not touching the red.
class PixelSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    doc::Document d("Untitled", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer layer = test::pixel_layer("Layer 1");
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    // Components are 0..1 floats although the document stores U8, so the grey of 0.5 is read back
    // as 128 by the sampler test.
    layer.content.raster()->fill_rect({0, 0, 100, 100}, grey);
    layer.content.raster()->fill_rect({20, 20, 40, 40}, red);
    // This square has the same red as the first, with grey between them. Each holds 20 × 20 = 400
    // pixels, so the tests read 400 as "one square" and 800 as "both".
    layer.content.raster()->fill_rect({60, 60, 80, 80}, red);
    // The 10 × 10 blue patch touches the top edge of the canvas. The sampler test reads it at (90,
    // 5).
    layer.content.raster()->fill_rect({85, 0, 95, 10}, blue);
    d.layers.push_back(std::move(layer));
    session.add_document(std::move(d), std::nullopt);
  }
  EngineResult<Value> run(std::string_view id, const char* params) { return session.execute(id, Value::parse(params)); }
  // The reference follows the session's current document. Tests that need a changed one copy it,
  // edit the copy and hand that to commit_edit.
  const doc::Document& document() const { return session.active_doc()->document(); }
  // Selected pixels (value ≥ 128) and partly selected ones.
  std::pair<std::size_t, std::size_t> selected() const {
    std::pair<std::size_t, std::size_t> n{};
    // No selection counts as zero pixels, the same as a mask full of zeros; a test that must tell
    // them apart checks document().selection itself.
    if (!document().selection) return n;
    for (const std::uint8_t b : document().selection->to_interleaved({0, 0, 100, 100})) {
      if (b >= 128) ++n.first;
      // A partly selected pixel of 128 or more is counted in both numbers.
      if (b != 0 && b != 255) ++n.second;
    }
    return n;
  }
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    // Reads a single pixel by asking for a 1 × 1 rectangle. Without a selection it is 0.
    return document().selection ? document().selection->to_interleaved({x, y, x + 1, y + 1})[0] : 0;
  }
  // Counts undo entries, so a test can tell a command that recorded a step from one that was
  // refused.
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  std::string label() const { return session.active_doc()->history.current_label(); }

  Session session;
};

TEST_F(PixelSelection, MagicWandModesToleranceAndContiguity) {
  struct Case {
    const char* params;
    std::size_t selected;  // pixels at 128 or more afterwards
  };
  // The cases share one session, and each replaces the selection left by the one before. The
  // fractional seed 25.9, 25.2 floors to pixel 25, 25, and a tolerance of 300 exceeds the full 255
  // range, so all 100 × 100 pixels match.
  const Case cases[] = {
      {R"({"x":25,"y":25,"antiAlias":false})", 400},                     // one red square
      {R"({"x":25,"y":25,"contiguous":false,"antiAlias":false})", 800},  // both red squares
      {R"({"x":25.9,"y":25.2,"tolerance":0,"antiAlias":false})", 400},
      {R"({"x":5,"y":5,"tolerance":300,"antiAlias":false})", 10000},     // every pixel is alike
      {R"({"x":-1,"y":5})", 0},                                          // off the canvas: nothing
  };
  for (const Case& c : cases) {
    auto r = run("select.magicWand", c.params);
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ(selected().first, c.selected) << c.params;
    // The returned flag tells whether a selection remains, so the seed off the canvas succeeds
    // with false instead of failing.
    EXPECT_EQ((*r)["selected"], c.selected > 0) << c.params;
    EXPECT_EQ(label(), "Magic Wand");
  }
  // Anti-aliasing softens the boundary only; without it the mask is hard.
  ASSERT_TRUE(run("select.magicWand", R"({"x":25,"y":25})"));
  // Partly selected pixels must exist somewhere, while the inside of the square, ten pixels from
  // its edge, stays fully selected.
  EXPECT_GT(selected().second, 0u);
  EXPECT_EQ(at(30, 30), 255);
  // A mode word in other letter case or null is replace; add keeps the square; a number is refused.
  EXPECT_EQ(error_of(run("select.magicWand", R"({"x":65,"y":65,"mode":1})")),
            "invalid parameters for `select.magicWand`: `mode` must be a string, not 1");
  // Pixel 25, 25 was selected by the call above, so it drops to 0 only if the mode was taken as
  // replace.
  for (const char* mode : {R"("Add")", "null"}) {
    ASSERT_TRUE(run("select.magicWand", (std::string(R"({"x":65,"y":65,"antiAlias":false,"mode":)") + mode + "}").c_str()));
    EXPECT_EQ(at(25, 25), 0) << mode;
  }
  // The loop left the other square selected, so adding this one gives 400 + 400.
  ASSERT_TRUE(run("select.magicWand", R"({"x":25,"y":25,"antiAlias":false,"mode":"add"})"));
  EXPECT_EQ(selected().first, 800u);
  // Off the canvas: add and subtract keep the selection, intersect removes it.
  for (const char* mode : {"add", "subtract"}) {
    ASSERT_TRUE(run("select.magicWand", (std::string(R"({"x":500,"y":5,"mode":")") + mode + "\"}").c_str()));
    EXPECT_EQ(selected().first, 800u) << mode;
  }
  const std::size_t before = steps();
  auto r = run("select.magicWand", R"({"x":500,"y":5,"mode":"intersect"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Value::parse(R"({"selected":false})"));
  // An empty intersection leaves no selection at all, not a mask of zeros, and it still records
  // one undo step.
  EXPECT_FALSE(document().selection);
  EXPECT_EQ(steps(), before + 1);
}

TEST_F(PixelSelection, MagicWandLooksAtTheShownAlphaChannelOrTheViewedMask) {
  doc::Document d = document();
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  const float white = 1;
  // The white strip is 10 × 100 = 1000 pixels. On the image the same seed would start in the grey
  // layer, which covers far more.
  alpha.surface.fill_rect({0, 0, 10, 100}, std::span(&white, 1));
  d.channels.push_back(alpha);
  doc::LayerMask mask = doc::LayerMask::hide_all();
  // The white corner of the mask is 50 × 50 = 2500 pixels, a count that cannot be confused with
  // the alpha strip's 1000.
  mask.surface.fill_rect({0, 0, 50, 50}, std::span(&white, 1));
  d.layers.back().mask = mask;
  ASSERT_TRUE(session.commit_edit("setup", std::move(d), session.active_doc()->active));
  auto& view = session.active_doc()->view;
  // All three RGB channels must be hidden before an alpha channel is considered; one shown channel
  // would send the wand back to the image.
  view.color_hidden = {true, true, true};
  view.alpha_visible = {true};
  // sampleAllLayers has no effect here, since grey_picture has already supplied a surface and the
  // parameter is read only without one.
  ASSERT_TRUE(run("select.magicWand", R"({"x":2,"y":50,"antiAlias":false,"sampleAllLayers":true})"));
  EXPECT_EQ(selected().first, 1000u);
  // The mask viewed alone wins whatever the Channels panel shows.
  view.mask_view = channel_view::LayerMaskView{*session.active_doc()->active, false};
  // Seed 2, 2 is white in both the alpha channel and the mask, so only the count shows which was
  // used: 2500 means the mask.
  ASSERT_TRUE(run("select.magicWand", R"({"x":2,"y":2,"antiAlias":false})"));
  EXPECT_EQ(selected().first, 2500u);
}

TEST_F(PixelSelection, GrowAndSimilarFollowTheSelectedColours) {
  // One red pixel is the whole colour sample. The grey around the square is 0.5 away in each of
  // the three colours, well past the default tolerance of about 0.1255, so Grow stops at the
  // square's edge.
  ASSERT_TRUE(run("select.rect", R"({"x":25,"y":25,"width":1,"height":1})"));
  ASSERT_TRUE(run("select.grow", "{}"));
  EXPECT_EQ(selected().first, 400u);
  EXPECT_EQ(label(), "Grow");
  // Similar starts from the grown square and tests every pixel without regard to distance, so it
  // reaches the second red square too.
  ASSERT_TRUE(run("select.similar", "{}"));
  EXPECT_EQ(selected().first, 800u);
  // Both commands write only 0 or 1 into the mask, so nothing is partly selected.
  EXPECT_EQ(selected().second, 0u);
  // A selection everywhere below one half counts as empty.
  ASSERT_TRUE(run("select.rect", R"({"x":0,"y":0,"width":5,"height":5,"feather":40})"));
  const std::size_t before = steps();
  EXPECT_EQ(error_of(run("select.grow", "{}")), "selection is empty");
  EXPECT_EQ(error_of(run("select.similar", "{}")), "selection is empty");
  // The refusal comes before set_selection is called, so no undo step appears.
  EXPECT_EQ(steps(), before);
}

TEST_F(PixelSelection, ModifyRadiusRangesAndTheCanvasEdge) {
  ASSERT_TRUE(run("select.all", "{}"));
  // With everything selected there is no edge inside the canvas to shrink from, so by default the
  // count stays at 10000.
  ASSERT_TRUE(run("select.modify.contract", R"({"radius":10})"));
  EXPECT_EQ(selected().first, 10000u);
  EXPECT_EQ(label(), "Contract Selection");
  // With the flag the canvas border counts as an edge: pixel 5, 50 lies within 10 of it and is
  // lost, while the centre stays.
  ASSERT_TRUE(run("select.modify.contract", R"({"radius":10,"applyAtCanvasBounds":true})"));
  EXPECT_EQ(at(50, 50), 255);
  EXPECT_EQ(at(5, 50), 0);
  ASSERT_TRUE(run("select.all", "{}"));
  ASSERT_TRUE(run("select.modify.border", R"({"radius":5})"));
  // Border, unlike the plain Contract above, does treat the canvas edge as an outline: pixel 0, 50
  // is selected without the flag.
  EXPECT_GT(at(0, 50), 0);
  EXPECT_EQ(at(50, 50), 0);
  struct Case {
    const char* id;
    const char* params;
    std::string error;
  };
  // An empty error text means the command must succeed. Feather accepts exactly 0.1, its lower
  // limit, and the string "5" is refused instead of being converted.
  const Case cases[] = {
      {"select.modify.feather", R"({"radius":0.1})", ""},
      {"select.modify.feather", R"({"radius":0.05})", "invalid parameters for `select.modify.feather`: radius must be a number in 0.1..1000"},
      {"select.modify.expand", R"({"radius":0.5})", "invalid parameters for `select.modify.expand`: radius must be a number in 1..500"},
      {"select.modify.border", R"({"radius":201})", "invalid parameters for `select.modify.border`: radius must be a number in 1..200"},
      {"select.modify.smooth", R"({"radius":"5"})",
       "invalid parameters for `select.modify.smooth`: `radius` must be a number, not \"5\""},
  };
  for (const Case& c : cases) {
    // The rectangle is selected again before each case, so a successful Modify does not change the
    // input of the next one.
    ASSERT_TRUE(run("select.rect", R"({"x":30,"y":30,"width":20,"height":20})"));
    auto r = run(c.id, c.params);
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.id << " " << c.params;
  }
  // A selection away from the edges does not care about applyAtCanvasBounds.
  ASSERT_TRUE(run("select.rect", R"({"x":30,"y":30,"width":20,"height":20})"));
  ASSERT_TRUE(run("select.modify.expand", R"({"radius":3})"));
  const auto grown = selected();
  ASSERT_TRUE(run("select.rect", R"({"x":30,"y":30,"width":20,"height":20})"));
  ASSERT_TRUE(run("select.modify.expand", R"({"radius":3,"applyAtCanvasBounds":true})"));
  // Both numbers of the pair are compared, so the soft pixels must agree as well as the selected
  // ones.
  EXPECT_EQ(selected(), grown);
  // Rounded corners: more than the square, less than the square grown by 3 on every side.
  EXPECT_GT(grown.first, 500u);
  // The 20 × 20 square has 400 pixels, and growing it by 3 on all sides with sharp corners would
  // give 26 × 26 = 676. The strips along the four sides alone would bring it to 640.
  EXPECT_LT(grown.first, 26u * 26u);
}

TEST_F(PixelSelection, LassoOutlinesModesAndLimits) {
  struct Case {
    const char* params;
    std::string error;
  };
  std::string many = R"({"points":[)";
  // The loop writes 100001 points, one more than allowed. The string must be finished before the
  // table below takes its c_str(), since a later append could move the buffer.
  for (int i = 0; i < 100001; ++i) many += (i ? ",[" : "[") + std::to_string(i % 90) + ",5]";
  many += "]}";
  // In the first case the entry {"x":3} does not count as a point, which leaves two and gives the
  // same message as having no points at all.
  const Case refused[] = {
      {R"({"points":[[1,1],[5,5],{"x":3}]})", "invalid parameters for `select.lasso`: needs at least 3 points"},
      {R"({})", "invalid parameters for `select.lasso`: needs at least 3 points"},
      {many.c_str(), "invalid parameters for `select.lasso`: at most 100000 points"},
      {R"({"points":[[0,0],[9,0],[0,9]],"feather":1001})", "invalid parameters for `select.lasso`: feather must be a number in 0..1000"},
  };
  for (const Case& c : refused) EXPECT_EQ(error_of(run("select.lasso", c.params)), c.error);
  // The outline's corners lie on pixel boundaries, so the area is exactly 40 × 40 = 1600 with no
  // partial pixels.
  ASSERT_TRUE(run("select.lasso", R"({"points":[[10,10],[50,10],[50,50],[10,50]],"antiAlias":false})"));
  EXPECT_EQ(selected().first, 1600u);
  EXPECT_EQ(selected().second, 0u);
  // Below the canvas: add keeps the selection, replace removes it.
  auto kept = run("select.lasso", R"({"points":[[0,200],[9,200],[0,209]],"mode":"add"})");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["selected"], true);
  EXPECT_EQ(selected().first, 1600u);
  // Add of a small triangle leaves the rest of the selection as it was, in its rows too.
  ASSERT_TRUE(run("select.lasso", R"({"points":[[70,20],[80,20],[75,30]],"mode":"add","antiAlias":false})"));
  EXPECT_EQ(at(15, 25), 255);
  EXPECT_EQ(at(75, 22), 255);
  // The same outline as in the add case, now in the default mode, leaves no selection object
  // behind.
  ASSERT_TRUE(run("select.lasso", R"({"points":[[0,200],[9,200],[0,209]]})"));
  EXPECT_FALSE(document().selection);
  // A star drawn in one stroke leaves its centre out; a feathered outline is soft.
  ASSERT_TRUE(run("select.lasso", R"({"points":[[50,5],[79,95],[3,39],[97,39],[21,95]],"antiAlias":false})"));
  EXPECT_EQ(at(50, 50), 0);
  EXPECT_EQ(at(50, 10), 255);
  ASSERT_TRUE(run("select.lasso", R"({"points":[[20,20],[80,20],[80,80],[20,80]],"feather":5})"));
  EXPECT_GT(selected().second, 100u);
}

TEST_F(PixelSelection, MagneticLassoChecksItsParamsAndFollowsTheSquare) {
  struct Case {
    const char* params;
    std::string message;
  };
  // Points are checked for their shape as well as their number: [1,2,3] is quoted back as bad, not
  // cut down to two values. Option words are matched by exact letter case, so "Magnetic" is
  // refused.
  const Case cases[] = {
      {R"({"points":[[1,1],[2,2]]})", "needs at least 3 points"},
      {R"({"points":[[1,1],[2,2],[1,2,3]]})", "bad point [1,2,3] (want [x, y])"},
      {R"({"points":{}})", "`points` must be [[x, y], …]"},
      {R"({"points":[[1,1],[9,1],[1,9]],"trace":1})", "`trace` must be true or false"},
      {R"({"points":[[1,1],[9,1],[1,9]],"width":0.5})", "`width` must be a number in 1..256 (got 0.5)"},
      {R"({"points":[[1,1],[9,1],[1,9]],"width":"3"})", "`width` must be a number in 1..256 (got \"3\")"},
      {R"({"points":[[1,1],[9,1],[1,9]],"contrast":101})", "`contrast` must be a number in 1..100 (got 101)"},
      {R"({"points":[[1,1],[9,1],[1,9]],"close":"Magnetic"})",
       "`close` must be \"magnetic\" or \"straight\""},
  };
  for (const Case& c : cases) {
    // The table holds only the tail of each message; the common prefix is added here.
    EXPECT_EQ(error_of(run("select.magneticLasso", c.params)), "invalid parameters for `select.magneticLasso`: " + c.message);
  }
  // With trace off the given points are the outline itself, so the reported count is exactly the
  // three passed in.
  auto exact = run("select.magneticLasso", R"({"points":[[10,10],[50,10],[10,50]],"trace":false,"antiAlias":false})");
  ASSERT_TRUE(exact) << error_of(exact);
  EXPECT_EQ(*exact, Value::parse(R"({"points":3,"selected":true})"));
  // The points lie one pixel outside the red square at 20..40, within the width of 4, so the
  // traced path has an edge nearby to follow.
  auto traced = run("select.magneticLasso", R"({"points":[[19,19],[41,19],[41,41],[19,41]],"width":4})");
  ASSERT_TRUE(traced) << error_of(traced);
  EXPECT_EQ(label(), "Magnetic Lasso");
  EXPECT_EQ(at(30, 30), 255);
  EXPECT_EQ(at(10, 10), 0);
  auto straight = run("select.magneticLasso", R"({"points":[[19,19],[41,19],[41,41],[19,41]],"width":4,"close":"straight"})");
  ASSERT_TRUE(straight);
  // Only the closing side differs between the two runs. A straight one must not need more points
  // than a traced one, but it may need the same number.
  EXPECT_LE((*straight)["points"].get<int>(), (*traced)["points"].get<int>());
}

TEST_F(PixelSelection, ColorRangeKindsAndRefusals) {
  struct Case {
    const char* params;
    std::string message;
  };
  // The first case has two faults and expects the one about `select`, which fixes the order of the
  // checks. Levels are checked for form as well as range: midtones need a low and a high in that
  // order, while highlights and shadows take a single level.
  const Case refused[] = {
      {R"({"select":5,"detectFaces":true})", "`select` must be a string"},
      {R"({"detectFaces":true})", "detectFaces: face detection isn't available yet; select without it"},
      {R"({"select":"Reds"})", "unknown select `Reds` (sampledColors, reds, yellows, greens, cyans, blues, magentas, highlights, midtones, shadows, skinTones, outOfGamut)"},
      {R"({"select":"midtones","tonalRange":65})", "tonalRange: want [low, high] levels 0..255 (got 65)"},
      {R"({"select":"shadows","tonalRange":[10,20]})", "tonalRange: want a level 0..255 (got [10,20])"},
      {R"({"select":"midtones","tonalRange":[150,105]})", "tonalRange: want [low, high] levels 0..255 (got [150,105])"},
      {R"({"select":"highlights","tonalRange":-1})", "tonalRange: want a level 0..255 (got -1)"},
      {R"({"points":[[100,0]]})", "point [100, 0] in `points` is outside the canvas"},
      {R"({"points":[["a",1]]})", "bad point [\"a\",1] in `points` (want [x, y])"},
      {R"({"subtractPoints":3})", "`subtractPoints` must be [[x, y], …]"},
      {R"({"points":[[1,1]],"order":["+","+"]})", "`order` must list each of `points` (\"+\") and `subtractPoints` (\"-\") once"},
      {R"({"order":["x"]})", "bad entry \"x\" in `order` (want \"+\" or \"-\")"},
      {R"({"localized":true})", "localized clusters need eyedropper `points`"},
      {R"({"colors":"#ff0000"})", "`colors` must be a list of colours"},
  };
  for (const Case& c : refused) {
    // Every refusal here comes from the parameters, before any selection is made, so the next
    // command still starts with no selection.
    EXPECT_EQ(error_of(run("select.colorRange", c.params)), "invalid parameters for `select.colorRange`: " + c.message);
  }
  // Nothing is selected yet, so the whole canvas is searched and both red squares are found.
  ASSERT_TRUE(run("select.colorRange", R"({"select":"reds"})"));
  EXPECT_EQ(selected().first, 800u);
  EXPECT_EQ(label(), "Color Range");
  // At fuzziness 0 only the exact colour under the point qualifies. The second number of the pair
  // must be 0, so the edges are hard as well.
  ASSERT_TRUE(run("select.colorRange", R"({"points":[[25,25]],"fuzziness":0})"));
  EXPECT_EQ(selected(), (std::pair<std::size_t, std::size_t>{800, 0}));
  // Without an explicit mode the weights stay inside the current selection.
  ASSERT_TRUE(run("select.rect", R"({"x":0,"y":0,"width":50,"height":50})"));
  ASSERT_TRUE(run("select.colorRange", R"({"color":"#ff0000","fuzziness":10})"));
  EXPECT_EQ(selected().first, 400u);
  // An explicit mode lifts the limit to the current selection. None of the three colours is a
  // highlight, so the inverted range covers the canvas and the union is 10000.
  ASSERT_TRUE(run("select.colorRange", R"({"select":"highlights","invert":true,"mode":"add"})"));
  EXPECT_EQ(selected().first, 10000u);
  // A minus click first starts from the foreground colour (black): it cannot shrink a box that
  // the later plus click widens to the red squares, the grey between them included.
  auto ordered = run("select.colorRange", R"({"points":[[25,25]],"subtractPoints":[[5,5]],"fuzziness":0,"order":["-","+"]})");
  ASSERT_TRUE(ordered) << error_of(ordered);
  // A lower bound is used because the widened range also takes in colours other than red.
  EXPECT_GE(selected().first, 800u);
  // The out-of-gamut mask of an in-gamut grey is empty; the red squares lie outside the proof.
  ASSERT_TRUE(run("select.colorRange", R"({"select":"outOfGamut"})"));
  EXPECT_EQ(selected().first, 800u);
}

TEST_F(PixelSelection, SamplersPlaceReadAndCountPoints) {
  // Kept to show that the saved revision itself moves: adding a sampler leaves the document clean
  // without leaving its saved mark untouched.
  const std::uint64_t saved = session.active_doc()->saved_revision;
  auto added = run("view.colorSamplers.add", R"({"x":25.7,"y":3.2})");
  ASSERT_TRUE(added) << error_of(added);
  // `index` counts from 0 and `number` from 1. The position is floored from 25.7, 3.2 to 25, 3,
  // and the grey of 0.5 reads as 128 in RGB and 50 in black.
  EXPECT_EQ(*added, Value::parse(R"({"count":1,"index":0,"point":{"cmyk":[0,0,0,50],"index":0,"number":1,"position":[25.0,3.0],"rgb":[128,128,128]}})"));
  EXPECT_FALSE(session.active_doc()->dirty());
  EXPECT_NE(session.active_doc()->saved_revision, saved);
  // With this one on the red square and the next on the blue patch, the three samplers have
  // different colours, so the list shows which one a deletion removed.
  ASSERT_TRUE(run("view.colorSamplers.add", R"({"x":30,"y":30})"));
  ASSERT_TRUE(run("view.colorSamplers.add", R"({"x":90,"y":5})"));
  EXPECT_EQ((*run("view.colorSamplers.list", "{}"))["samplers"][1]["cmyk"], Value::parse("[0,100,100,0]"));
  EXPECT_EQ(*run("view.colorSamplers.delete", R"({"index":1})"), Value::parse(R"({"deleted":1,"remaining":2})"));
  const Value list = *run("view.colorSamplers.list", "{}");
  // Deleting the red sampler closes the gap: the blue one moves from index 2 to index 1 and its
  // number from 3 to 2.
  EXPECT_EQ(list["samplers"][1]["number"], 2);
  EXPECT_EQ(list["samplers"][1]["rgb"], Value::parse("[0,0,255]"));
  struct Case {
    const char* id;
    const char* params;
    std::string error;
  };
  // The limits of the canvas are tested on both sides: -0.2 floors to -1, and 100 is one past the
  // last column. An index of 1.0 is refused because a fractional JSON number is not taken as an
  // index, even when it is whole.
  const Case cases[] = {
      {"view.colorSamplers.add", R"({"x":-0.2,"y":5})", "the sample point is outside the canvas"},
      {"view.colorSamplers.add", R"({"x":100,"y":0})", "the sample point is outside the canvas"},
      {"view.colorSamplers.add", R"({"y":0})", "invalid parameters for `view.colorSamplers.add`: `x` must be a finite number (document pixels)"},
      {"view.colorSamplers.move", R"({"index":1.0,"x":1,"y":1})", "invalid parameters for `view.colorSamplers.move`: pass `index` (0-based)"},
      {"view.colorSamplers.delete", R"({"index":-1})", "invalid parameters for `view.colorSamplers.delete`: pass `index` (0-based)"},
      {"view.colorSamplers.move", R"({"index":2,"x":1,"y":1})", "invalid parameters for `view.colorSamplers.move`: no sample point 2 (the document has 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(c.id, c.params)), c.error) << c.params;
  // Two samplers are left from above, so eight more reach the limit of 10.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(run("view.colorSamplers.add", R"({"x":1,"y":1})"));
  EXPECT_EQ(error_of(run("view.colorSamplers.add", R"({"x":1,"y":1})")), "Color Sampler limit reached: at most 10 points per document");
  // The point is checked before the limit: with the list already full, a point outside the canvas
  // still gets the message about its position.
  EXPECT_EQ(error_of(run("view.colorSamplers.add", R"({"x":-1,"y":1})")), "the sample point is outside the canvas");
  EXPECT_EQ(*run("view.colorSamplers.clear", "{}"), Value::parse(R"({"deleted":10,"remaining":0})"));
  const std::uint64_t revision = session.active_doc()->revision;
  ASSERT_TRUE(run("view.colorSamplers.list", "{}"));
  // Listing only reads, so unlike adding it must not move the revision.
  EXPECT_EQ(session.active_doc()->revision, revision);
}

// A sampler reads what Sample Color reads at its point: in a 32-bit document of linear light the
// colour, not its linear samples times 255.
TEST_F(PixelSelection, SamplersReadTheColourAt32Bits) {
  ASSERT_TRUE(run("image.mode.bits32", "{}"));
  // The hex colour is 192, 64, 0 in 8-bit levels. Its linear value under the sRGB curve would be
  // about 0.53 for red, or 134 if simply multiplied by 255, so a sampler that skipped the
  // conversion would be caught.
  ASSERT_TRUE(run("edit.fill", R"({"contents":"color","color":"#c04000"})"));
  auto added = run("view.colorSamplers.add", R"({"x":25,"y":3})");
  ASSERT_TRUE(added) << error_of(added);
  EXPECT_EQ((*added)["point"]["rgb"], Value::parse("[192,64,0]"));
  // The four values follow from the RGB ones: black is 1 - 192/255, about 25 percent; magenta is 1
  // - 64/192, about 67; yellow is 100, since blue is 0.
  EXPECT_EQ((*added)["point"]["cmyk"], Value::parse("[0,67,100,25]"));
  const Value sampled = *run("document.sampleColor", R"({"x":25,"y":3})");
  // sampleColor returns fractions of 1 and the sampler whole levels, so the fractions are scaled
  // and rounded before they are compared.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(std::lround(sampled[k].get<double>() * 255), (*added)["point"]["rgb"][k].get<long>()) << k;
}

TEST_F(PixelSelection, SampleColorSizesAndLayerChoices) {
  struct Case {
    const char* params;
    std::string want;  // the result, or the error
  };
  // Outside the canvas sampleColor answers with transparent black, not with the error that adding
  // a sampler gives there. Sizes must be integers from the list, so 3.0 is refused like 7.
  const Case cases[] = {
      {R"({"x":25.9,"y":20.2})", "[1.0,0.0,0.0,1.0]"},
      {R"({"x":-0.1,"y":0})", "[0.0,0.0,0.0,0.0]"},
      {R"({"x":100,"y":0})", "[0.0,0.0,0.0,0.0]"},
      {R"({"x":25,"y":25,"size":"point","sampleLayer":"current"})", "[1.0,0.0,0.0,1.0]"},
      {R"({"x":1,"y":1,"size":7})",
       "invalid parameters for `document.sampleColor`: `size` = 7 must be \"point\" or one of [1, 3, 5, 11, "
       "31, 51, 101]"},
      {R"({"x":1,"y":1,"size":3.0})",
       "invalid parameters for `document.sampleColor`: `size` = 3.0 must be \"point\" or one of [1, 3, 5, "
       "11, 31, 51, 101]"},
      {R"({"x":1,"y":1,"sampleLayer":"Current"})",
       "invalid parameters for `document.sampleColor`: unknown sampleLayer `Current` "
       "(current|currentAndBelow|all|allNoAdjustments|currentAndBelowNoAdjustments)"},
      {R"({"x":1,"y":1,"sampleLayer":2})",
       "invalid parameters for `document.sampleColor`: `sampleLayer` = 2 must be a string"},
      {R"({"y":1})",
       "invalid parameters for `document.sampleColor`: `x` must be a finite number (document pixels)"},
  };
  for (const Case& c : cases) {
    auto r = run("document.sampleColor", c.params);
    // Results are compared as dumped text, so the number format counts too: 1.0 and 1 would
    // differ.
    EXPECT_EQ(r ? r->dump() : r.error().message(), c.want) << c.params;
  }
  // Three by three over a transparent left column: pure red at six ninths alpha.
  doc::Document d = document();
  // The cleared strip is column 20, rows 20 to 22, exactly the left third of the 3 × 3 block
  // around 21, 21.
  d.layers.back().content.raster()->fill_rect({20, 20, 21, 23}, std::array<float, 4>{0, 0, 0, 0});
  // The layer is hidden as well, to separate the two calls below: "current" still reads its
  // pixels, while the default choice sees only visible layers and finds nothing.
  d.layers.back().visible = false;
  ASSERT_TRUE(session.commit_edit("setup", std::move(d), session.active_doc()->active));
  auto hidden = run("document.sampleColor", R"({"x":21,"y":21,"size":3,"sampleLayer":"current"})");
  ASSERT_TRUE(hidden);
  // Six of the nine pixels are opaque, so alpha is 6/9, printed as the nearest float. Red stays at
  // 1.0 because colours are weighted by alpha; a plain average would have darkened it to about
  // 0.67.
  EXPECT_EQ(*hidden, Value::parse("[1.0,0.0,0.0,0.6666666865348816]"));
  EXPECT_EQ(*run("document.sampleColor", R"({"x":21,"y":21,"size":3})"), Value::parse("[0.0,0.0,0.0,0.0]"));
}

TEST_F(PixelSelection, LayerMaskViewTogglesAndRefusals) {
  const doc::LayerId id = *session.active_doc()->active;
  const std::string ids = std::to_string(id.value);
  EXPECT_EQ(error_of(run("view.layerMask", R"({"mode":"gray"})")),
            "invalid parameters for `view.layerMask`: layer \"Layer 1\" has no layer mask");
  // The same missing mask is reported in two ways: view.layerMask calls it a parameter error,
  // while the toggle command says that it is not available right now.
  EXPECT_EQ(error_of(run("layer.toggleMaskOverlay", "{}")),
            "command `layer.toggleMaskOverlay` is not available right now: layer \"Layer 1\" has no layer mask");
  // Turning the view off succeeds even for a layer that has no mask.
  auto off = run("view.layerMask", R"({"mode":"off"})");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["mode"], "off");
  doc::Document d = document();
  d.layers.back().mask = doc::LayerMask::reveal_all();
  ASSERT_TRUE(session.commit_edit("setup", std::move(d), id));
  // The setup commit changed the document, so it is marked as saved here; otherwise the check at
  // the end that it is not dirty could not hold.
  session.active_doc()->saved_revision = session.active_doc()->revision;
  const std::uint64_t revision = session.active_doc()->revision;
  struct Step {
    const char* id;
    const char* params;
    const char* mode;
  };
  // Each row starts from the mode the row before left, so their order matters. An empty parameter
  // list switches between gray and off, and the toggle command turns overlay on from gray and off
  // again from overlay.
  const Step steps[] = {
      {"view.layerMask", "{}", "gray"},          {"view.layerMask", "{}", "off"},
      {"view.layerMask", "{}", "gray"},          {"view.layerMask", R"({"mode":"toggleOverlay"})", "overlay"},
      {"view.layerMask", R"({"mode":"toggleGray"})", "gray"}, {"layer.toggleMaskOverlay", "{}", "overlay"},
      {"layer.toggleMaskOverlay", "{}", "off"},
  };
  for (const Step& s : steps) {
    auto r = run(s.id, s.params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, Value({{"layer", id.value}, {"mode", s.mode}})) << s.id << " " << s.params;
  }
  // Each of the seven steps moves the revision once, yet the document still counts as saved, since
  // only the view has changed.
  EXPECT_EQ(session.active_doc()->revision, revision + 7);
  EXPECT_FALSE(session.active_doc()->dirty());
  const std::pair<const char*, std::string> refused[] = {
      {R"({"mode":"Gray"})", "unknown mode `Gray` (off|gray|overlay|toggleGray|toggleOverlay)"},
      {R"({"layer":"Layer 1"})", "`layer` must be a layer id"},
      {R"({"mode":3})", "`mode` must be a string"},
  };
  for (const auto& [params, message] : refused) {
    EXPECT_EQ(error_of(run("view.layerMask", params)), "invalid parameters for `view.layerMask`: " + message);
  }
  // The toggle command reports a bad layer under the name view.layerMask, and this text is part of
  // what is tested.
  EXPECT_EQ(error_of(run("layer.toggleMaskOverlay", R"({"layer":-1})")),
            "invalid parameters for `view.layerMask`: `layer` must be a layer id");
  // Only the start of the message is compared, so the rest of its wording may change.
  EXPECT_TRUE(error_of(run("view.layerMask", R"({"layer":999999})")).starts_with("no such layer 999999"));
  (void)ids;
}

TEST_F(PixelSelection, IsolateLayersTogglesAsViewState) {
  const std::size_t before = steps();
  const std::uint64_t revision = session.active_doc()->revision;
  const doc::LayerId id = *session.active_doc()->active;
  // Without `on` the command toggles, so the first call isolates the active layer.
  EXPECT_EQ(*run("select.isolateLayers", "{}"), Value({{"isolated", true}, {"layers", {id.value}}}));
  EXPECT_EQ(error_of(run("select.isolateLayers", R"({"on":"yes"})")),
            "invalid parameters for `select.isolateLayers`: `on` must be a boolean, not \"yes\"");
  EXPECT_EQ(*run("select.isolateLayers", "{}"), Value({{"isolated", false}, {"layers", Value::array()}}));
  EXPECT_EQ(*run("select.isolateLayers", R"({"on":true})"), Value({{"isolated", true}, {"layers", {id.value}}}));
  // Asking for a state that is already set is not an error and gives the same result.
  EXPECT_EQ(*run("select.isolateLayers", R"({"on":true})"), Value({{"isolated", true}, {"layers", {id.value}}}));
  // Five calls were made and one was refused. The other four each move the revision, including the
  // repeated `on`.
  EXPECT_EQ(session.active_doc()->revision, revision + 4);
  EXPECT_TRUE(session.active_doc()->dirty());
  // Isolation marks the document as changed, as the line above checks, but records nothing to
  // undo.
  EXPECT_EQ(steps(), before);
  // With no active layer there is nothing to isolate, and the command is refused as unavailable.
  session.active_doc()->active.reset();
  EXPECT_EQ(error_of(run("select.isolateLayers", "{}")), "command `select.isolateLayers` is not available right now: no active layer");
}

// Modify's masks over the canvas and the sampled pictures of Grow and Similar are weighed against
// the memory budget before they are taken.
TEST(SelectionBudget, WholeCanvasMasksPastTheBudgetAreRefused) {
  const Value radius{{"radius", 3}};
  // Grow and Similar expect the SAMPLING text because grow_similar samples the picture before it
  // reads the selection into a mask.
  const test::BudgetCase cases[] = {
      {"select.modify.expand", radius, "Expand Selection"},
      {"select.modify.contract", radius, "Contract Selection"},
      {"select.modify.smooth", radius, "Smooth Selection"},
      {"select.modify.border", radius, "Border Selection"},
      {"select.modify.feather", radius, "Feather Selection"},
      {"select.grow", Value::object(), cmds::selection_cmds::SAMPLING},
      {"select.similar", Value::object(), cmds::selection_cmds::SAMPLING},
  };
  for (const test::BudgetCase& c : cases) {
    // A new session for each command keeps one case from affecting the selection or history of the
    // next.
    Session session;
    doc::Document d("Untitled", 1000, 1000, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::painted_layer("Layer 1", {100, 100, 900, 900}));
    session.add_document(std::move(d), std::nullopt);
    // The selection is made before the budget check, so the command under test has one to work on.
    ASSERT_TRUE(session.execute("select.rect", Value::parse(R"({"x":300,"y":300,"width":200,"height":200})")));
    test::expect_refused_by_budget(session, c.command, c.params, c.what);
  }
}

TEST(LayerPicking, PointsAndMarqueesPickTheRightLayers) {
  Session session;
  doc::Document d = test::document_with({"Bottom"});
  d.layers[0] = test::painted_layer("Bottom", {0, 0, 64, 64});
  d.layers.push_back(test::painted_layer("Top", {10, 10, 20, 20}));
  d.layers.push_back(test::painted_layer("Locked", {40, 40, 50, 50}));
  d.layers.back().locks.all = true;
  // This layer has painted pixels at 0..10, 40..50, but its mask hides all of them, so only the
  // mask can keep it from being hit.
  doc::Layer masked = test::painted_layer("Masked", {0, 40, 10, 50});
  masked.mask = doc::LayerMask::hide_all();
  d.layers.push_back(std::move(masked));
  // The ids are copied out now because the document is moved into the session on the next line.
  const doc::LayerId bottom = d.layers[0].id, top = d.layers[1].id, locked = d.layers[2].id;
  session.add_document(std::move(d), std::nullopt);
  auto run = [&](std::string_view id, const char* params) { return session.execute(id, Value::parse(params)); };
  // Point 15.5, 15 lies in both Top and Bottom, so the upper one must win, and picking it also
  // makes it active.
  EXPECT_EQ(*run("layer.pickAt", R"({"x":15.5,"y":15})"), Value({{"layer", top.value}}));
  EXPECT_EQ(session.active_doc()->active, top);
  EXPECT_EQ(*run("layer.pickAt", R"({"x":30,"y":30,"select":false})"), Value({{"layer", bottom.value}}));
  // The fully locked layer is passed over but listed; the masked one is never hit.
  EXPECT_EQ(*run("layer.pickAt", R"({"x":45,"y":45})"), Value({{"layer", bottom.value}}));
  // The two entries at this point are Locked and Bottom.
  EXPECT_EQ((*run("layer.pickAt", R"({"x":45,"y":45,"list":true})"))["layers"].size(), 2u);
  // Only Bottom is listed here: a fully hidden layer is left out of the list too, unlike a locked
  // one.
  EXPECT_EQ((*run("layer.pickAt", R"({"x":5,"y":45,"list":true})"))["layers"].size(), 1u);
  // A coordinate far beyond the canvas gives a null layer, not an error.
  EXPECT_EQ(*run("layer.pickAt", R"({"x":1e12,"y":1})"), Value({{"layer", nullptr}}));
  EXPECT_EQ(error_of(run("layer.pickAt", R"({"y":1})")), "invalid parameters for `layer.pickAt`: missing `x`");
  // The marquee never takes the Background-like bottom layer only when it is a Background; here it
  // is a plain layer, and a negative width mirrors the rectangle.
  EXPECT_EQ(*run("layer.selectInRect", R"({"x":25,"y":25,"width":-10,"height":-10})"),
            Value({{"layers", {top.value, bottom.value}}}));
  // The rectangle runs from 15 to 25 on both axes after mirroring. It meets Top and Bottom, listed
  // from the top down, and the first of them becomes active.
  EXPECT_EQ(session.active_doc()->active, top);
  EXPECT_EQ(error_of(run("layer.selectInRect", R"({"x":0,"y":0,"width":5,"height":5,"mode":"toggle"})")),
            "invalid parameters for `layer.selectInRect`: unknown mode `toggle`");
  EXPECT_EQ(error_of(run("layer.selectInRect", R"({"x":0,"y":0,"width":5})")),
            "invalid parameters for `layer.selectInRect`: missing or invalid `height`");
  (void)locked;
}

TEST(SelectionFrame, ColourParamAndHugeCanvases) {
  using cmds::selection_cmds::parse_color;
  // Extra # signs are skipped. Too few hex digits or array entries give black, but an unreadable
  // pair costs only its own component: "zz" becomes 0 and the red before it stays 1.
  const std::pair<const char*, std::array<float, 3>> colours[] = {
      {R"({"color":"##ff8000"})", {1, 128 / 255.0f, 0}}, {R"({"color":"#f"})", {0, 0, 0}},
      {R"({"color":"#ffzz00"})", {1, 0, 0}},            {R"({"color":[0.5,0.25,1]})", {0.5f, 0.25f, 1}},
      {R"({"color":[0.5,0.25]})", {0, 0, 0}},           {R"({})", {0, 0, 0}},
  };
  for (const auto& [params, want] : colours) EXPECT_EQ(parse_color(Value::parse(params)), want) << params;
  // This canvas has 16384 × 32768 = 536,870,912 pixels and is still accepted. The one below, 23171
  // × 23171 = 536,895,241, is only slightly larger and is refused.
  EXPECT_TRUE(cmds::selection_cmds::check_sample_size({0, 0, 16384, 32768}));
  // A canvas too large to sample is refused with the memory error by every sampler, never ended.
  Session session;
  doc::Document huge("Huge", 23171, 23171, color::ColorMode::Rgb, color::SampleType::U8);
  huge.layers.push_back(test::pixel_layer("Layer 1"));
  session.add_document(std::move(huge), std::nullopt);
  const std::string too_large = "the canvas is too large to sample for a selection";
  for (const bool all : {false, true}) {
    auto packed = cmds::selection_cmds::sample_rgba8(session, all);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().message(), too_large);
    auto floats = cmds::selection_cmds::sample_pixels(session, all);
    ASSERT_FALSE(floats);
    EXPECT_EQ(floats.error().message(), too_large);
  }
  // Both wand calls must end in the same message although their paths can differ: sampleAllLayers
  // is refused inside sample_rgba8, while a layer read by tiles is stopped by the size check in
  // wand_region_of.
  EXPECT_EQ(error_of(session.execute("select.magicWand", Value::parse(R"({"x":1,"y":1})"))), too_large);
  EXPECT_EQ(error_of(session.execute("select.magicWand", Value::parse(R"({"x":1,"y":1,"sampleAllLayers":true})"))), too_large);
  // With no document open the error must be about the missing document, not about the size.
  Session none;
  EXPECT_EQ(cmds::selection_cmds::sample_rgba8(none, true).error().message(), "no active document");
}

}  // namespace
}  // namespace ostrel::engine
