/*
 * Runs adjustment commands by id through a Session and reads back pixels, history entries and
 * error texts. The helpers build the starting point: `two_halves` adds a document and makes its
 * layer active, and `select` then commits a selection as an edit of its own. Because such
 * preparation can add history steps, tests that count steps take their count after it. A refusal
 * is judged by its message and, in several tests, by a history that has not grown.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "adjust_support.hpp"
#include "budget_fixture.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using doc::LayerId;
using test::document;
using test::error_of;
using test::GREY8;
using test::pixel;

// A 40 × 30 document in `mode` whose Background holds `left` over x < 20 and `right` beyond.
void two_halves(Session& s, ColorMode mode, std::vector<float> left, std::vector<float> right) {
  doc::Document d("Untitled", 40, 30, mode, SampleType::U8);
  doc::Layer background = test::pixel_layer("Background");
  raster::Surface surface(color::PixelFormat{mode, SampleType::U8, true});
  surface.fill_rect({0, 0, 20, 30}, left);
  // Rectangles are given by their edges, not by sizes: {20, 0, 40, 30} covers x from 20 to 39, so
  // the halves meet without overlapping.
  surface.fill_rect({20, 0, 40, 30}, right);
  background.content = doc::LayerContent(std::move(surface));
  d.layers.push_back(std::move(background));
  // The id is read before `d` is moved into the session, since `d` must not be used afterwards.
  const LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  // This relies on the document just added being the active one.
  s.active_doc()->active = id;
}

// Edits a copy of the document and commits it whole, keeping the active layer. ASSERT_TRUE needs a
// function returning void and leaves only this one, so a failed commit is reported while the
// calling test runs on.
void select(Session& s, const geom::Rect& rect) {
  doc::Document d = document(s);
  raster::Surface sel(GREY8);
  const float full[1] = {1};
  sel.fill_rect(rect, full);
  d.selection = std::move(sel);
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
}

// The bottom layer, whichever is active; it must hold a raster. The reference points into the
// session's document, so tests copy samples out with `pixel` before they run a command.
const raster::Surface& background(const Session& s) {
  return *document(s).layers[0].content.raster();
}

TEST(SpecialAdjustments, ShadowsHighlightsThroughTheSelectionWithUndo) {
  Session s;
  two_halves(s, ColorMode::Rgb, {0.1f, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1});
  select(s, {0, 0, 10, 30});
  // Both probes, x = 5 and x = 15, lie in the dark half, but only the first is inside the
  // selection, so any difference between them comes from the selection alone.
  const std::vector<float> unselected = pixel(background(s), 15, 5);
  ASSERT_TRUE(s.execute("image.adjustments.shadowsHighlights", Value{{"shadowAmount", 150}})) << "";
  EXPECT_GT(pixel(background(s), 5, 5)[0], 0.1f);
  EXPECT_EQ(pixel(background(s), 15, 5), unselected);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Shadows/Highlights");
  ASSERT_TRUE(s.undo());
  // 0.1 falls midway between two 8-bit levels (0.1 × 255 = 25.5), so the stored value is about
  // half a level off, which is the tolerance here.
  EXPECT_NEAR(pixel(background(s), 5, 5)[0], 0.1f, 0.5f / 255.0f);

  // Settings of the wrong type are refused; out-of-range numbers are clamped.
  EXPECT_EQ(error_of(s.execute("image.adjustments.shadowsHighlights", Value{{"shadowAmount", "lots"}, {"blackClip", 80}})),
            "invalid parameters for `image.adjustments.shadowsHighlights`: `shadowAmount` must be a number, not \"lots\"");
  EXPECT_TRUE(s.execute("image.adjustments.shadowsHighlights", Value{{"blackClip", 80}}));
}

// An adjustment that finds nothing to change still succeeds and adds exactly one step, and the
// layer gains no pixels from it.
TEST(SpecialAdjustments, AnEmptyLayerStillRecordsTheStep) {
  Session s;
  two_halves(s, ColorMode::Rgb, {0.1f, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1});
  doc::Document d = document(s);
  d.layers.push_back(test::pixel_layer("Empty"));
  const LayerId empty = d.layers.back().id;
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), empty));
  // Counted after the setup edit, so that the difference is the command's own step.
  const std::size_t steps = s.active_doc()->history.entries().size();
  ASSERT_TRUE(s.execute("image.adjustments.replaceColor", Value{{"hue", 90}}));
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps + 1);
  EXPECT_TRUE(document(s).layer(empty)->content.raster()->content_bounds().is_empty());
}

// A mask that reveals everything stores no tiles: the selected part of the canvas is still edited,
// not only the tiles that happen to be stored.
TEST(SpecialAdjustments, AVisibleDefaultPixelIsEditedAcrossTheSelection) {
  Session s;
  two_halves(s, ColorMode::Rgb, {0.1f, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1});
  doc::Document d = document(s);
  d.layers[0].mask = doc::LayerMask::reveal_all();
  ASSERT_TRUE(s.commit_edit("Mask", std::move(d), s.active_doc()->active));
  select(s, {5, 5, 15, 15});
  // White matches the mask's revealing value 1, and a lightness of -100 takes what matches down to
  // 0.
  ASSERT_TRUE(s.execute("image.adjustments.replaceColor",
                        Value{{"target", "mask"}, {"color", "#ffffff"}, {"lightness", -100}}));
  const raster::Surface& mask = document(s).layers[0].mask->surface;
  // (10, 10) lies inside the selection {5, 5, 15, 15}; (4, 10) is one pixel to its left and (30,
  // 20) well outside, so both of those must keep the mask's 1.
  EXPECT_EQ(pixel(mask, 10, 10), (std::vector<float>{0}));
  EXPECT_EQ(pixel(mask, 4, 10), (std::vector<float>{1}));
  EXPECT_EQ(pixel(mask, 30, 20), (std::vector<float>{1}));
}

// Pixels the adjustment leaves alone keep their stored inks, not a round trip through sRGB.
TEST(SpecialAdjustments, UntouchedCmykPixelsKeepTheirSamples) {
  Session s;
  const std::vector<float> kept{0.1f, 0.2f, 0.3f, 0.4f, 1};
  two_halves(s, ColorMode::Cmyk, kept, {0.0f, 0.9f, 0.9f, 0.0f, 1});
  const color::PixelFormat cmyk{ColorMode::Cmyk, SampleType::U8, true};
  // The target colour is converted from the inks as stored, after their rounding to 8 bits. With a
  // fuzziness of 0 there is no slack, so a target made from the floats passed in could miss the
  // pixels.
  const std::vector<float> right = pixel(background(s), 30, 5);
  const raster::Rgba target = raster::to_rgba(cmyk, right);
  // Also read back from storage, because `kept` itself was rounded on the way in and would not
  // compare equal.
  const std::vector<float> left = pixel(background(s), 5, 5);
  ASSERT_TRUE(s.execute("image.adjustments.replaceColor",
                        Value{{"color", Value::array({target[0], target[1], target[2]})},
                              {"fuzziness", 0},
                              {"hue", 120}}));
  EXPECT_EQ(pixel(background(s), 5, 5), left);
  EXPECT_NE(pixel(background(s), 30, 5), right);
}

TEST(SpecialAdjustments, RefusedParametersAndTargets) {
  Session s;
  two_halves(s, ColorMode::Rgb, {0.1f, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1});
  doc::Document d = document(s);
  // Two extra channels make index 3 out of range and give the last message of the table its count
  // of 2.
  d.channels.resize(2);
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), s.active_doc()->active));
  struct Case {
    std::string_view id, params, message;
  };
  // Messages are compared whole, with the offending value echoed. A malformed point is refused
  // even when `localized` is false, whereas an empty list is refused only when `localized` is
  // true.
  const Case cases[] = {
      {"image.adjustments.replaceColor", R"({"points": null})",
       "invalid parameters for `image.adjustments.replaceColor`: `points` must be [[x, y], …]"},
      {"image.adjustments.replaceColor", R"({"points": [[10, 20, 30]]})",
       "invalid parameters for `image.adjustments.replaceColor`: bad point [10,20,30] in `points` (want [x, y])"},
      {"image.adjustments.replaceColor", R"({"localized": false, "points": [{"x": 1}]})",
       R"(invalid parameters for `image.adjustments.replaceColor`: bad point {"x":1} in `points` (want [x, y]))"},
      {"image.adjustments.replaceColor", R"({"localized": true, "points": []})",
       "invalid parameters for `image.adjustments.replaceColor`: localized clusters need eyedropper `points` (where "
       "the colour was picked)"},
      {"image.adjustments.matchColor", R"({"source": 5})",
       "invalid parameters for `image.adjustments.matchColor`: no document 5"},
      {"image.adjustments.shadowsHighlights", R"({"target": {"channel": 3}})", "no alpha channel 3 (document has 2)"},
  };
  // One count serves the whole table: a step recorded by any refused command would show in the
  // comparison after the loop.
  const std::size_t steps = s.active_doc()->history.entries().size();
  for (const Case& c : cases) EXPECT_EQ(error_of(s.execute(c.id, Value::parse(c.params))), c.message) << c.params;
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);

  EXPECT_EQ(error_of(s.execute("image.adjustments.replaceColor", Value{{"localized", "yes"}, {"points", Value::array()}})),
            "invalid parameters for `image.adjustments.replaceColor`: `localized` must be a boolean, not \"yes\"");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  // The same empty list passes here because `localized` is not asked for.
  EXPECT_TRUE(s.execute("image.adjustments.replaceColor", Value{{"points", Value::array()}}));
  // The colour #1a1a1a is level 26 of 255, within a level of the dark half's 0.1, and the point
  // (5, 5) lies in that half.
  EXPECT_TRUE(s.execute("image.adjustments.replaceColor",
                        Value{{"localized", true}, {"points", {{5, 5}}}, {"color", "#1a1a1a"}, {"hue", 40}}));
}

// The source's render and the tone mapping's planes are weighed against the memory budget first.
TEST(SpecialAdjustments, WholeCanvasWorkPastTheMemoryBudgetIsRefused) {
  const test::BudgetCase cases[] = {
      {"image.adjustments.matchColor", Value{{"source", 0}}, "Match Color"},
      {"image.adjustments.hdrToning", Value::object(), "HDR Toning"},
  };
  // Each case gets a fresh session with two documents of a million pixels, so that `source` 0
  // names a document other than the active one.
  for (const test::BudgetCase& c : cases) {
    Session s;
    for (int k = 0; k < 2; ++k) {
      doc::Document d("Doc", 1000, 1000, ColorMode::Rgb, color::SampleType::U8);
      d.layers.push_back(test::painted_layer("Background", {0, 0, 1000, 1000}));
      s.add_document(std::move(d), std::nullopt);
    }
    test::expect_refused_by_budget(s, c.command, c.params, c.what);
  }
}

TEST(SpecialAdjustments, MatchColorSources) {
  Session s;
  // `source` counts documents in the order they were added: 0 is this warm one, 1 the blue one
  // below, which stays active and receives the adjustment.
  two_halves(s, ColorMode::Rgb, {0.8f, 0.2f, 0.1f, 1}, {0.9f, 0.5f, 0.1f, 1});
  two_halves(s, ColorMode::Rgb, {0.2f, 0.3f, 0.7f, 1}, {0.3f, 0.6f, 0.9f, 1});
  doc::Document d = document(s);
  d.layers.push_back(test::pixel_layer("Clear"));
  const LayerId clear = d.layers.back().id;
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), d.layers[0].id));

  // The source here is the active document itself, narrowed to a layer that was never painted, so
  // there are no colours to take statistics from.
  EXPECT_EQ(error_of(s.execute("image.adjustments.matchColor", Value{{"source", 1}, {"sourceLayer", clear.value}})),
            "invalid parameters for `image.adjustments.matchColor`: the source has no opaque pixels");
  // Only the refusal of an unknown layer is checked, not its wording.
  EXPECT_NE(error_of(s.execute("image.adjustments.matchColor", Value{{"source", 0}, {"sourceLayer", 99999}})), "");
  // The red here starts near 0.2 while the source holds 0.8 and 0.9, so a match towards the source
  // has to raise it.
  const std::vector<float> blue = pixel(background(s), 5, 5);
  ASSERT_TRUE(s.execute("image.adjustments.matchColor", Value{{"source", 0}}));
  const std::vector<float> matched = pixel(background(s), 5, 5);
  EXPECT_GT(matched[0], blue[0]);  // towards the warm source
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Match Color");
}

TEST(SpecialAdjustments, HdrToningFlattensAndUndoBringsTheLayersBack) {
  Session s;
  two_halves(s, ColorMode::Rgb, {0.1f, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1});
  doc::Document d = document(s);
  d.layers.push_back(test::painted_layer("Hidden", {0, 0, 40, 30}));
  // The hidden layer lets the test see that flattening leaves one layer and that undo restores
  // both.
  d.layers.back().visible = false;
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), s.active_doc()->active));
  select(s, {0, 0, 5, 5});
  // The refusal comes before the flattening, so the valid call below still starts from both layers
  // and the selection.
  EXPECT_EQ(error_of(s.execute("image.adjustments.hdrToning", Value{{"curve", "none"}, {"radius", 0}})),
            "invalid parameters for `image.adjustments.hdrToning`: `curve` must be an array, not \"none\"");
  ASSERT_TRUE(s.execute("image.adjustments.hdrToning", Value{{"radius", 0}}));
  ASSERT_EQ(document(s).layers.size(), 1u);
  const doc::Layer& flat = document(s).layers[0];
  EXPECT_EQ(flat.name, "Background");
  // The active id has to name the one layer that is left, or later commands would have no target.
  EXPECT_EQ(s.active_doc()->active, flat.id);
  EXPECT_FALSE(document(s).selection);
  // (30, 5) is far outside the 5 × 5 selection, so its full opacity shows that the result covers
  // the canvas and not just the selected part.
  EXPECT_EQ(pixel(*flat.content.raster(), 30, 5)[3], 1.0f);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "HDR Toning");
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(document(s).layers.size(), 2u);
  EXPECT_TRUE(document(s).selection);
}

// A picture whose working buffers no machine here could hold is refused before anything is
// allocated, with the document and its history as they were.
TEST(SpecialAdjustments, WorkingMemoryIsCheckedBeforeTheWork) {
  Session s;
  doc::Document d("Huge", 32768, 32768, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Background");
  raster::Surface surface(color::PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  const float grey[4] = {0.3f, 0.3f, 0.3f, 1};
  // Two single pixels in opposite corners stretch the content bounds over the whole canvas, 32768
  // × 32768 or 2^30 pixels, while very little is stored. The test itself therefore needs little
  // memory.
  surface.fill_rect({0, 0, 1, 1}, grey);
  surface.fill_rect({32767, 32767, 32768, 32768}, grey);
  layer.content = doc::LayerContent(std::move(surface));
  d.layers.push_back(std::move(layer));
  const LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
  const std::size_t steps = s.active_doc()->history.entries().size();
  const auto lifted = s.execute("image.adjustments.shadowsHighlights", Value{{"shadowRadius", 1}});
  ASSERT_FALSE(lifted);
  // The number of bytes stands in the middle of the message, so only its beginning and end are
  // compared.
  EXPECT_TRUE(error_of(lifted).starts_with("not enough memory for Shadows/Highlights (not enough memory for "))
      << error_of(lifted);
  EXPECT_TRUE(error_of(lifted).ends_with(" bytes); the document was not changed")) << error_of(lifted);
  const auto toned = s.execute("image.adjustments.hdrToning", Value::object());
  ASSERT_FALSE(toned);
  EXPECT_TRUE(error_of(toned).starts_with("not enough memory for HDR Toning (not enough memory for ")) << error_of(toned);
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  EXPECT_EQ(document(s).layers.size(), 1u);
  // (1, 1) was never painted; its alpha of 0 shows that neither refused command wrote to the
  // layer.
  EXPECT_EQ(pixel(background(s), 1, 1)[3], 0.0f);
}

TEST(SpecialAdjustments, LooksAreListedWithoutADocument) {
  Session s;
  auto looks = s.execute("image.adjustments.colorLookup.list", Value::object());
  ASSERT_TRUE(looks) << error_of(looks);
  // The size of the list and its first and last entries are fixed here, so adding or reordering
  // looks means changing this test.
  ASSERT_EQ(looks->size(), 8u);
  EXPECT_EQ((*looks)[0].dump(), R"({"id":"warm","label":"Warm Filter"})");
  EXPECT_EQ((*looks)[7]["id"], "crossProcess");
}

}  // namespace
}  // namespace ostrel::engine
