/*
 * Runs the slice commands by name through a real session and checks four things: the JSON they
 * return, the exact text of refusals, the slices left in the document and the number of history
 * steps. The fixture builds a small document, `run` and `ok` execute a command on it, and `put`
 * plants a slice list directly when a test needs a state the commands would not reach quickly.
 * Rectangles in JSON are x, y, width, height, while `geom::Rect` holds left, top, right, bottom,
 * so the expected numbers differ between the two forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "slice_cmds.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::slices::Slice;
using doc::slices::SliceOrigin;
using test::error_of;
using test::parse;

// GoogleTest builds a new fixture for each test, so ids, the lock and the history start afresh and
// no test depends on another.
class Slices : public ::testing::Test {
 protected:
  Session session;

  // A 100 × 100 document named "photo.png" with one empty pixel layer "L" above a painted one "P".
  void SetUp() override {
    doc::Document d("photo.png", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    // The numbers are edges, not sizes: P spans 10 to 60 across and 20 to 80 down, which is 50 ×
    // 60 pixels. The layer-based tests below derive their expected rectangles from these edges.
    d.layers.push_back(test::painted_layer("P", {10, 20, 60, 80}));
    d.layers.push_back(test::pixel_layer("L"));
    session.add_document(std::move(d), std::nullopt);
  }

  // Fetched anew on every call because `put` swaps the shared pointer to the document. A reference
  // held across such a swap may point into a document that has been freed.
  const doc::Document& document() { return session.active_doc()->document(); }
  // Tests compare this count before and after a command, so the entries that already exist at the
  // start do not matter.
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
  doc::LayerId layer(std::string_view name) { return test::id_of(document(), name); }

  EngineResult<Value> run(std::string_view id, std::string_view params = "{}") {
    return session.execute(id, parse(params));
  }
  // The expectation is not fatal: after a failed command the test goes on with a default `Value`,
  // so the comparisons that follow may fail as well. Read the first failure.
  Value ok(std::string_view id, std::string_view params = "{}") {
    auto r = run(id, params);
    EXPECT_TRUE(r) << id << " " << params << ": " << error_of(r);
    return r ? *r : Value();
  }
  // Documents are immutable once published, so this copies the current one, replaces the slice
  // list and installs the copy. No command runs, hence no history step is added and layer-based
  // slices are not moved to their layers until the next command.
  void put(std::vector<Slice> list) {
    doc::Document d = document();
    d.slices.list = std::move(list);
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // Sets just the id and the rectangle; origin, layer, name and the options keep the defaults of
  // `Slice`.
  static Slice user(std::uint32_t id, geom::Rect rect) {
    Slice s;
    s.id = id;
    s.rect = rect;
    return s;
  }
  const Slice& slice(std::uint32_t id) {
    for (const Slice& s : document().slices.list) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no slice " << id;
    // `ADD_FAILURE` does not stop the test, and the function must still return a reference, so a
    // static default slice outlives the call.
    static Slice none;
    return none;
  }
};

TEST_F(Slices, ListingWithoutStoredSlicesIsOneAutoSlice) {
  const Value listed = ok("slice.list");
  // Comparing the whole value pins every field of the listing. The name is the document's name
  // without its extension, and the id is null because an auto slice is not stored.
  EXPECT_EQ(listed, parse(R"({"locked": false, "slices": [{"alt": "", "background": null, "cellText": "",
      "id": null, "kind": "image", "layer": null, "message": "", "name": "photo", "number": 1,
      "origin": "auto", "rect": [0, 0, 100, 100], "target": "", "url": ""}]})"));
}

TEST_F(Slices, NewClipsToTheCanvasAndReadsRectanglesStrictly) {
  struct Case {
    const char* params;
    geom::Rect stored;  // empty: refused
    const char* error;
  };
  const std::string rect_msg = R"(give "rect":[x,y,w,h] (or x, y, width, height))";
  // The first case spans -10 to 40 and is cut to 0 to 40; the second starts right on the canvas
  // edge, so nothing remains. 20.4 rounds to 20. An array of four with a string in it is refused
  // outright, while an array of three is passed over in favour of x, y, width and height. In the
  // last case 2147483000 + 1000 exceeds 2147483647, the largest 32-bit corner.
  const Case cases[] = {
      {R"({"rect": [-10, -10, 50, 50]})", {0, 0, 40, 40}, ""},
      {R"({"rect": [100, 0, 10, 10]})", {}, "the slice is outside the canvas"},
      {R"({"x": 0, "y": 0, "width": 0, "height": 5})", {}, rect_msg.c_str()},
      {R"({"rect": [10, 10, 20, 20.4]})", {10, 10, 30, 30}, ""},
      {R"({"rect": [10, 10, 20, "20"], "x": 1, "y": 1, "width": 2, "height": 2})", {}, rect_msg.c_str()},
      {R"({"rect": [10, 10, 20], "x": 1, "y": 2, "width": 3, "height": 4})", {1, 2, 4, 6}, ""},
      {R"({"rect": [2147483000, 0, 1000, 5]})", {}, rect_msg.c_str()},
  };
  for (const Case& c : cases) {
    // Emptying the list first makes the next id 1 in every round, which the check on "slice"
    // relies on.
    put({});
    auto r = run("slice.new", c.params);
    if (c.stored.is_empty()) {
      EXPECT_EQ(error_of(r), std::string("invalid parameters for `slice.new`: ") + c.error) << c.params;
      EXPECT_TRUE(document().slices.list.empty());
    } else {
      ASSERT_TRUE(r) << c.params << error_of(r);
      EXPECT_EQ((*r)["slice"], 1);
      ASSERT_EQ(document().slices.list.size(), 1u);
      EXPECT_EQ(document().slices.list[0].rect, c.stored) << c.params;
      EXPECT_EQ(document().slices.list[0].origin, SliceOrigin::User);
    }
  }
  // A rectangle among the options never leaves the new slice unclipped.
  put({});
  // The slice is cut to the bottom right corner, 90 to 100 both ways. The strip above it and the
  // one to its left are numbered first, which leaves 3.
  EXPECT_EQ(ok("slice.new", R"({"rect": [90, 90, 50, 50]})")["number"], 3);  // after the two auto slices
  EXPECT_EQ(document().slices.list[0].rect, (geom::Rect{90, 90, 100, 100}));
}

TEST_F(Slices, SliceOptions) {
  ok("slice.new", R"({"rect": [0, 0, 10, 10]})");
  struct Case {
    const char* params;
    const char* error;
  };
  // Type names match by exact case, and an empty string counts as a wrong name rather than a
  // missing one. Colours need six hex digits, so the three-digit form is refused too.
  const Case refused[] = {
      {R"({"slice": 1, "kind": "Image"})", "unknown slice type `Image` (image|noImage|table)"},
      {R"({"slice": 1, "kind": ""})", "unknown slice type `` (image|noImage|table)"},
      {R"({"slice": 1, "background": "#fff"})", R"(background is "none" or "#rrggbb")"},
      {R"({"slice": 1, "background": "red"})", R"(background is "none" or "#rrggbb")"},
      {R"({"slice": 1, "name": "kept?", "background": "#12345g"})", R"(background is "none" or "#rrggbb")"},
      // Outsets are four whole pixels.
      {R"({"slice": 1, "outsets": [1.5, 2, 0, 0]})",
       "`outsets` must be four whole numbers [top, left, bottom, right], not [1.5,2,0,0]"},
      {R"({"slice": 1, "outsets": [1, 2, 3]})",
       "`outsets` must be four whole numbers [top, left, bottom, right], not [1,2,3]"},
      {R"({"slice": 1, "outsets": []})", "`outsets` must be four whole numbers [top, left, bottom, right], not []"},
      {R"({"slice": 1, "outsets": [1, 2, 3, 4, 5]})",
       "`outsets` must be four whole numbers [top, left, bottom, right], not [1,2,3,4,5]"},
  };
  // Taken after the slice was made, so the comparison below shows that refusals add no step.
  const std::size_t before = steps();
  for (const Case& c : refused) {
    EXPECT_EQ(error_of(run("slice.set", c.params)), std::string("invalid parameters for `slice.set`: ") + c.error);
  }
  EXPECT_EQ(steps(), before);
  // One refused case carries a valid name next to a bad colour. The name is still empty, so the
  // options are applied together or not at all.
  EXPECT_EQ(slice(1).name, "");
  EXPECT_EQ(error_of(run("slice.new", R"({"rect": [0, 0, 5, 5], "kind": "Image"})")),
            "invalid parameters for `slice.new`: unknown slice type `Image` (image|noImage|table)");
  // A bad option also stops `slice.new` before it stores anything: the slice made at the top is
  // still alone.
  EXPECT_EQ(document().slices.list.size(), 1u);

  // When both spellings are given, "kind" is the one read, and its wrong type is reported although
  // "type" holds a valid name.
  EXPECT_EQ(error_of(run("slice.set", R"({"slice": 1, "kind": 3, "type": "table"})")),
            "invalid parameters for `slice.set`: `kind` must be a string, not 3");
  // The message names the offending element by its zero-based index, unlike the refusals above
  // that quote the whole array.
  EXPECT_EQ(error_of(run("slice.set", R"({"slice": 1, "outsets": [1, 2, "3", 4]})")),
            "invalid parameters for `slice.set`: `outsets[2]` must be a number, not \"3\"");
  // "type" works as a second spelling of "kind". Out-of-range numbers are clamped instead of
  // refused: alignment 7 becomes 4 and the outset -20000 becomes -10000. Alignment 2.5 rounds to
  // 3, and 2.0 passes as a whole number.
  const Value set = ok("slice.set", R"({"slice": 1, "type": "table", "background": "#FF8000",
      "horizontalAlign": 7, "verticalAlign": 2.5, "outsets": [1, 2.0, 0, -20000], "url": "u",
      "cellTextIsHtml": true, "name": "top"})");
  EXPECT_EQ(set["kind"], "table");
  EXPECT_EQ(set["background"], "#ff8000");
  EXPECT_EQ(set["name"], "top");
  EXPECT_EQ(set["url"], "u");
  EXPECT_EQ(slice(1).horizontalAlign, 4u);
  EXPECT_EQ(slice(1).verticalAlign, 3u);
  EXPECT_EQ(slice(1).outsets, (std::array<std::int32_t, 4>{1, 2, 0, -10000}));
  EXPECT_TRUE(slice(1).cellTextIsHtml);

  // Neither value changes the slice: the alignment still reads 4 and the colour stays. Clearing
  // the colour takes the string "none", as the last line of the test shows, since null means no
  // change.
  ok("slice.set", R"({"slice": 1, "horizontalAlign": -1, "background": null})");
  EXPECT_EQ(slice(1).horizontalAlign, 4u);
  EXPECT_EQ(ok("slice.list")["slices"][0]["background"], "#ff8000");
  // Extra leading # signs are accepted, and the colour comes back in lower case with a single one.
  EXPECT_EQ(ok("slice.set", R"({"slice": 1, "background": "##00ff7F"})")["background"], "#00ff7f");
  EXPECT_EQ(ok("slice.set", R"({"slice": 1, "background": "none"})")["background"], nullptr);
}

TEST_F(Slices, AddressingByIdAndNumber) {
  put({user(1, {0, 0, 50, 50}), user(2, {200, 200, 210, 210})});  // the second lies off the canvas
  const std::string give = R"(invalid parameters for `slice.promote`: give "slice" (id) or "number")";
  // Numbers start at 1, so 0 and -1 are answered like a missing address and not like a number that
  // is too high.
  for (const char* params : {R"({"number": 0})", R"({"number": -1})", "{}"}) {
    EXPECT_EQ(error_of(run("slice.promote", params)), give) << params;
  }
  EXPECT_EQ(error_of(run("slice.promote", R"({"number": "abc"})")),
            R"(invalid parameters for `slice.promote`: `number` must be a number, not "abc")");
  // Slices: 1 the stored one, 2 and 3 the auto slices right of it and below it.
  EXPECT_EQ(ok("slice.list")["slices"].size(), 3u);
  // The canvas has three numbered slices, so 4 is the first number past the end. This message
  // differs from the one for 0.
  EXPECT_EQ(error_of(run("slice.promote", R"({"number": 4})")),
            "invalid parameters for `slice.promote`: no slice number 4");
  EXPECT_EQ(error_of(run("slice.promote", R"({"slice": 7})")),
            "invalid parameters for `slice.promote`: no slice with id 7");
  // Off the canvas: not numbered, yet found by its id.
  EXPECT_EQ(ok("slice.promote", R"({"slice": 2})")["slice"], 2);
  // 1.5 rounds away from zero to 2, an auto slice, which becomes a user slice with the next id.
  const std::size_t before = steps();
  // The largest stored id is 2, held by the slice off the canvas, so the new one gets 3.
  EXPECT_EQ(ok("slice.promote", R"({"number": 1.5})")["slice"], 3);
  // Storing the auto slice changes the document and therefore costs one history step.
  EXPECT_EQ(steps(), before + 1);
  // The strip to the right of slice 1 runs from its right edge at 50 to the canvas edge and ends
  // at its bottom edge, 50.
  EXPECT_EQ(slice(3).rect, (geom::Rect{50, 0, 100, 50}));
  EXPECT_EQ(slice(3).origin, SliceOrigin::User);
}

TEST_F(Slices, LockAndPredicates) {
  // Listing shows one auto slice here, but the predicate counts stored ones, so the command is
  // refused before its parameters matter. The search for a substring leaves the wording around the
  // reason open.
  EXPECT_EQ(error_of(run("slice.delete", R"({"number": 1})")).find("the document has no user or layer-based slices") !=
                std::string::npos,
            true);
  // An explicit "on" sets the state, even to the value it already has; without it the command
  // toggles, as the later calls do.
  EXPECT_EQ(ok("view.lockSlices", R"({"on": false})"), parse(R"({"locked": false})"));
  EXPECT_EQ(error_of(run("view.lockSlices", R"({"on": "yes"})")),
            R"(invalid parameters for `view.lockSlices`: `on` must be a boolean, not "yes")");
  EXPECT_EQ(ok("view.lockSlices"), parse(R"({"locked": true})"));
  const std::string reason = error_of(run("slice.new", R"({"rect": [0, 0, 5, 5]})"));
  EXPECT_NE(reason.find("slices are locked (View › Lock Slices)"), std::string::npos) << reason;
  // Reading is still allowed while the slices are locked, and so is the lock command itself, or
  // the lock could not be released.
  EXPECT_TRUE(run("slice.list"));
  EXPECT_EQ(ok("slice.list")["locked"], true);
  EXPECT_EQ(ok("view.lockSlices"), parse(R"({"locked": false})"));
}

TEST_F(Slices, IdsAreReusedOnlyAfterTheLargest) {
  // Three slices on the same rectangle are accepted and take ids 1, 2 and 3.
  for (int i = 0; i < 3; ++i) ok("slice.new", R"({"rect": [0, 0, 5, 5]})");
  ok("slice.delete", R"({"slice": 3})");
  // With 3 deleted the largest id is 2, so 3 is given again. After 1 is deleted the largest is
  // still 3, so the next is 4 and the gap at 1 stays open.
  EXPECT_EQ(ok("slice.new", R"({"rect": [0, 0, 5, 5]})")["slice"], 3);
  ok("slice.delete", R"({"slice": 1})");
  EXPECT_EQ(ok("slice.new", R"({"rect": [0, 0, 5, 5]})")["slice"], 4);
  // This is the largest 32-bit unsigned id. One more would wrap to 0, so the command fails
  // instead.
  put({user(4294967295u, {0, 0, 5, 5})});
  EXPECT_EQ(error_of(run("slice.new", R"({"rect": [0, 0, 5, 5]})")), "slice id space exhausted");
}

TEST_F(Slices, LayerBasedSlicesFollowTheirLayer) {
  // Without a "layer" parameter the command works on the active layer, here the empty one.
  session.active_doc()->active = layer("L");
  EXPECT_EQ(error_of(run("layer.newLayerBasedSlice")), "Could not create a layer based slice because the layer is empty");
  EXPECT_TRUE(document().slices.list.empty());

  // The name is fine and comes first, yet the bad "alt" refuses the whole command and no slice is
  // left behind.
  EXPECT_EQ(error_of(run("layer.newLayerBasedSlice", R"({"layer": "P", "name": "p", "alt": 3})")),
            "invalid parameters for `layer.newLayerBasedSlice`: `alt` must be a string, not 3");
  EXPECT_TRUE(document().slices.list.empty());
  const Value made = ok("layer.newLayerBasedSlice", R"({"layer": "P", "name": "p"})");
  // The edges 10, 20, 60, 80 of P appear here as position and size: 60 - 10 = 50 wide and 80 - 20
  // = 60 high.
  EXPECT_EQ(made, parse(R"({"rect": [10, 20, 50, 60], "slice": 1})"));
  EXPECT_EQ(slice(1).layer, layer("P"));
  EXPECT_EQ(slice(1).name, "p");
  EXPECT_EQ(slice(1).alt, "");
  // A layer carries at most one layer-based slice; a second would follow the same bounds.
  EXPECT_EQ(error_of(run("layer.newLayerBasedSlice", R"({"layer": "P"})")),
            "invalid parameters for `layer.newLayerBasedSlice`: the layer already has a layer-based slice");

  // Outsets top, left, bottom, right take effect at the end of the command that sets them.
  ok("slice.set", R"({"slice": 1, "outsets": [5, 1, 2, 3]})");
  // From the layer's edges: left 10 - 1, top 20 - 5, right 60 + 3, bottom 80 + 2.
  EXPECT_EQ(slice(1).rect, (geom::Rect{9, 15, 63, 82}));
  ok("slice.set", R"({"slice": 1, "outsets": [-5, 0, 0, 0]})");
  // A negative outset shrinks the slice, so the top moves from 20 to 25. The sum starts from the
  // layer's bounds again, not from the widened rectangle before it.
  EXPECT_EQ(slice(1).rect, (geom::Rect{10, 25, 60, 80}));

  // Moving the layer moves the slice without a step of its own.
  const std::size_t before = steps();
  ok("layer.translate", R"({"layer": "P", "dx": 5, "dy": 0})");
  // The single step belongs to the move of the layer. Undoing it should not need a second step for
  // the slice.
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(slice(1).rect, (geom::Rect{15, 25, 65, 80}));
  EXPECT_EQ(slice(1).origin, SliceOrigin::Layer);

  // The slice goes with its layer in the same command, so no slice is left pointing at a missing
  // layer.
  ok("layer.delete", R"({"layer": "P"})");
  EXPECT_TRUE(document().slices.list.empty());
}

TEST_F(Slices, LayerBoundsWidenOnlyByShownEnabledEffects) {
  doc::Layer layer = test::painted_layer("fx", {10, 20, 60, 80});
  EXPECT_EQ(cmds::slice_cmds::layer_bounds(layer), (geom::Rect{10, 20, 60, 80}));
  doc::effects::Shadow shadow;
  shadow.size = 10;
  layer.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(shadow));
  // The expected reach is asked of the renderer instead of written as a number, so the test holds
  // if the shadow's defaults change. The assertion that follows rules out a margin of 0, with
  // which the widened and plain bounds would be equal.
  const std::int32_t m = compose::effects_renderer().margin(layer);
  ASSERT_GT(m, 0);
  EXPECT_EQ(cmds::slice_cmds::layer_bounds(layer), (geom::Rect{10 - m, 20 - m, 60 + m, 80 + m}));
  // The two switches are tried one at a time: first the one for all effects of the layer, then,
  // with that back on, the one of the shadow itself. Either is enough to drop the margin.
  layer.effects.enabled = false;
  EXPECT_EQ(cmds::slice_cmds::layer_bounds(layer), (geom::Rect{10, 20, 60, 80}));
  layer.effects.enabled = true;
  layer.effects.items[0].common()->enabled = false;
  EXPECT_EQ(cmds::slice_cmds::layer_bounds(layer), (geom::Rect{10, 20, 60, 80}));

  // A group takes its visible children only; an adjustment-free fill layer has no bounds.
  doc::Layer hidden = test::painted_layer("h", {0, 0, 5, 5});
  hidden.visible = false;
  // Had the hidden child counted, the bounds would start at 0, 0 instead of 30, 30.
  const doc::Layer group = test::group_layer("g", {hidden, test::painted_layer("v", {30, 30, 40, 45})});
  EXPECT_EQ(cmds::slice_cmds::layer_bounds(group), (geom::Rect{30, 30, 40, 45}));
}

TEST_F(Slices, SetAndPromoteOfLayerBasedSlices) {
  ok("layer.newLayerBasedSlice", R"({"layer": "P"})");
  ok("slice.set", R"({"slice": 1, "name": "n"})");
  // Changing an option other than the rectangle leaves the slice tied to its layer.
  EXPECT_EQ(slice(1).origin, SliceOrigin::Layer);
  // A lone "width" is read as an attempt at a rectangle and refused, not combined with the stored
  // position.
  EXPECT_EQ(error_of(run("slice.set", R"({"slice": 1, "width": 10})")),
            "invalid parameters for `slice.set`: give a finite rectangle with positive dimensions and representable corners");
  EXPECT_EQ(error_of(run("slice.set", R"({"slice": 1, "rect": [200, 0, 5, 5]})")),
            "invalid parameters for `slice.set`: slice is off the canvas");
  // Both refused rectangles left the slice tied to its layer; the link is cut when a valid one is
  // stored.
  EXPECT_EQ(slice(1).origin, SliceOrigin::Layer);
  // A rectangle of its own cannot coexist with following a layer, so the slice becomes a user
  // slice and loses the layer. Otherwise the rule run after the command would overwrite the new
  // rectangle.
  const Value moved = ok("slice.set", R"({"slice": 1, "rect": [1, 2, 3, 4]})");
  EXPECT_EQ(moved["origin"], "user");
  EXPECT_EQ(moved["layer"], nullptr);
  EXPECT_EQ(slice(1).rect, (geom::Rect{1, 2, 4, 6}));

  // Allowed again because slice 1 no longer belongs to P. The new slice gets id 2.
  ok("layer.newLayerBasedSlice", R"({"layer": "P"})");
  std::size_t before = steps();
  EXPECT_EQ(ok("slice.promote", R"({"slice": 1})")["slice"], 1);  // a user slice already
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(ok("slice.promote", R"({"slice": 2})")["slice"], 2);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(slice(2).rect, (geom::Rect{10, 20, 60, 80}));
  EXPECT_EQ(slice(2).origin, SliceOrigin::User);
  // After promotion the slice keeps its rectangle when the layer moves.
  ok("layer.translate", R"({"layer": "P", "dx": 5, "dy": 0})");
  EXPECT_EQ(slice(2).rect, (geom::Rect{10, 20, 60, 80}));
}

TEST_F(Slices, Divide) {
  struct Case {
    const char* params;
    std::vector<geom::Rect> pieces;
  };
  // "horizontal" counts rows and "vertical" counts columns. Inner edges are rounded down: ten
  // pixels in three give 10/3 = 3 and 20/3 = 6, and the last piece takes the rest up to 10. In
  // four they give 2, 5 and 7. A count of -3 acts as 1, and 1.4 rounds to 1.
  const Case cases[] = {
      {R"({"slice": 1, "horizontal": 3})", {{0, 0, 10, 3}, {0, 3, 10, 6}, {0, 6, 10, 10}}},
      {R"({"slice": 1, "vertical": 4})", {{0, 0, 2, 10}, {2, 0, 5, 10}, {5, 0, 7, 10}, {7, 0, 10, 10}}},
      {R"({"slice": 1, "horizontal": -3, "vertical": 2})", {{0, 0, 5, 10}, {5, 0, 10, 10}}},
      {R"({"slice": 1, "horizontal": 1.4, "vertical": 2})", {{0, 0, 5, 10}, {5, 0, 10, 10}}},
  };
  for (const Case& c : cases) {
    Slice first = user(1, {0, 0, 10, 10});
    first.name = "first";
    // Starting from a layer-based slice shows that the pieces drop the link. If one kept it, the
    // rule run after the command would move that piece to the bounds of P.
    first.origin = SliceOrigin::Layer;
    first.layer = layer("P");
    put({first});
    const Value r = ok("slice.divide", c.params);
    EXPECT_EQ(r["count"], c.pieces.size());
    ASSERT_EQ(document().slices.list.size(), c.pieces.size()) << c.params;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(document().slices.list[i].rect, c.pieces[i]) << c.params << " piece " << i;
      EXPECT_EQ(document().slices.list[i].origin, SliceOrigin::User);
      EXPECT_FALSE(document().slices.list[i].layer);
    }
    // The first piece inherits the options of the divided slice, here its name; the others start
    // with an empty name.
    EXPECT_EQ(document().slices.list[0].name, "first");
    EXPECT_EQ(document().slices.list[1].name, "");
  }
  const std::string prefix = "invalid parameters for `slice.divide`: ";
  put({user(1, {0, 0, 10, 5})});
  EXPECT_EQ(error_of(run("slice.divide", R"({"slice": 1, "horizontal": 1, "vertical": 1})")),
            prefix + R"(give "horizontal" (slices down) and/or "vertical" (slices across) > 1)");
  EXPECT_EQ(error_of(run("slice.divide", R"({"slice": 1})")),
            prefix + R"(give "horizontal" (slices down) and/or "vertical" (slices across) > 1)");
  // A slice of 10 × 5 pixels is also too small for this, so the message shows that the limit on
  // parts is checked before the size.
  EXPECT_EQ(error_of(run("slice.divide", R"({"slice": 1, "horizontal": 200, "vertical": 100})")),
            prefix + "200 x 100 = 20000 parts is more than one division makes (10000)");
  // Six rows do not fit into five pixels, since a piece needs at least one pixel.
  EXPECT_EQ(error_of(run("slice.divide", R"({"slice": 1, "horizontal": 6})")),
            prefix + "the slice is too small to divide that many times");
  EXPECT_EQ(document().slices.list.size(), 1u);
  // 5000 rows clamp to 1000.
  put({user(1, {0, 0, 10, 1000})});
  EXPECT_EQ(ok("slice.divide", R"({"slice": 1, "horizontal": 5000})")["count"], 1000);

  // The first piece keeps the id; the others count on past the largest remaining id.
  put({user(1, {0, 0, 9, 9}), user(2, {0, 0, 9, 9}), user(3, {0, 0, 9, 9})});
  EXPECT_EQ(ok("slice.divide", R"({"slice": 3, "vertical": 3})")["slices"], parse("[3, 4, 5]"));
  put({user(1, {0, 0, 9, 9}), user(2, {0, 0, 9, 9}), user(3, {0, 0, 9, 9})});
  // Slices 2 and 3 remain, so numbering goes on at 4, although dividing slice 3 above could use 4
  // and 5 for a different reason: its own id counts as taken.
  EXPECT_EQ(ok("slice.divide", R"({"slice": 1, "vertical": 3})")["slices"], parse("[1, 4, 5]"));
  EXPECT_EQ(document().slices.list[0].id, 1u);
  // The new pieces stand directly after the first one, ahead of the untouched slices: the order is
  // now 1, 4, 5, 2, 3.
  EXPECT_EQ(document().slices.list[2].id, 5u);
  EXPECT_EQ(document().slices.list[3].id, 2u);

  // An auto slice: stored at the end of the list with the next free id.
  put({user(1, {0, 0, 50, 100})});
  // Slice 1 covers the left half, so number 2 is the auto slice from 50 to 100. It is stored with
  // id 2, its second half gets 3, and the cut falls at 75.
  EXPECT_EQ(ok("slice.divide", R"({"number": 2, "vertical": 2})")["slices"], parse("[2, 3]"));
  EXPECT_EQ(document().slices.list[1].rect, (geom::Rect{50, 0, 75, 100}));
}

TEST_F(Slices, DeleteAndClear) {
  const std::string prefix = "invalid parameters for `slice.delete`: ";
  put({user(1, {0, 0, 10, 10}), user(2, {10, 0, 20, 10}), user(3, {20, 0, 30, 10})});
  EXPECT_EQ(error_of(run("slice.delete", R"({"slices": []})")), prefix + "none of the slices exist");
  EXPECT_EQ(error_of(run("slice.delete", R"({"slices": [8, 9]})")), prefix + "none of the slices exist");
  // An id that cannot exist spoils the whole request, so slice 1 survives too. Ids that are merely
  // unknown, like 9 further down, are skipped as long as one of the others exists.
  EXPECT_NE(error_of(run("slice.delete", R"({"slices": [1, -1]})")), "");
  EXPECT_EQ(document().slices.list.size(), 3u);
  EXPECT_EQ(error_of(run("slice.delete", R"({"slices": "1"})")), prefix + R"(`slices` must be an array, not "1")");
  // The three stored slices take numbers 1 to 3 along the top edge, so 4 is the auto slice to
  // their right. It has no stored entry to delete.
  EXPECT_EQ(error_of(run("slice.delete", R"({"number": 4})")), prefix + "that is an auto slice");
  // Each slice counts once however often it is named.
  EXPECT_EQ(ok("slice.delete", R"({"slices": [1, 1, 9]})"), parse(R"({"deleted": 1})"));
  // Deleting slice 1 left its area to an auto slice, which now has number 1.
  EXPECT_EQ(ok("slice.delete", R"({"number": 2})"), parse(R"({"deleted": 1})"));  // slice 2, after the auto slice
  EXPECT_EQ(document().slices.list.size(), 1u);
  EXPECT_EQ(document().slices.list[0].id, 3u);

  put({user(1, {0, 0, 10, 10}), user(2, {10, 0, 20, 10}), user(3, {20, 0, 30, 10})});
  EXPECT_EQ(ok("view.clearSlices"), parse(R"({"cleared": 3})"));
  // Once the list is empty, both commands are refused by the same predicate.
  for (const auto& [id, params] : {std::pair{"slice.delete", R"({"number": 1})"}, std::pair{"view.clearSlices", "{}"}}) {
    EXPECT_NE(error_of(run(id, params)).find("the document has no user or layer-based slices"), std::string::npos)
        << id;
  }
}

TEST_F(Slices, FromGuides) {
  doc::Document d = document();
  // Both 40.5 and 40.6 round to 41 and count as one cut. The guides at 0 and 100 lie on the canvas
  // edge and those at -3 and 140 outside it, so they cut nothing. One cut gives two slices.
  d.guides.vertical = {40.5, 0, 100, -3, 140, 40.6};
  session.active_doc()->doc = std::make_shared<const doc::Document>(d);
  put({user(7, {0, 0, 5, 5})});
  EXPECT_EQ(ok("slice.fromGuides"), parse(R"({"slices": 2})"));
  ASSERT_EQ(document().slices.list.size(), 2u);
  // The slice with id 7 was replaced, and numbering starts again at 1 instead of going on from 8.
  EXPECT_EQ(document().slices.list[0].id, 1u);
  EXPECT_EQ(document().slices.list[0].rect, (geom::Rect{0, 0, 41, 100}));
  EXPECT_EQ(document().slices.list[1].rect, (geom::Rect{41, 0, 100, 100}));

  // No guide lies strictly inside the canvas in either direction. The command then fails before
  // touching the list, so the stored slice is kept.
  d.guides.vertical = {-5, 100};
  d.guides.horizontal = {0, 300};
  d.slices.list = {user(7, {0, 0, 5, 5})};
  session.active_doc()->doc = std::make_shared<const doc::Document>(d);
  EXPECT_EQ(error_of(run("slice.fromGuides")), "the document has no guides inside the canvas");
  EXPECT_EQ(document().slices.list.size(), 1u);
}

}  // namespace
}  // namespace ostrel::engine
