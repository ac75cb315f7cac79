// Select and Mask through the session: its parameters and their limits, the mask it refines, and
// the six outputs.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "refine_edge.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Gives success a text of its own, so comparing against an expected message fails readably when
// the call unexpectedly succeeds, with the returned value in the failure output.
std::string error_of(const EngineResult<Value>& r) { return r ? "(succeeded: " + r->dump() + ")" : r.error().message(); }

// The whole message is compared, so the handler's wording after this shared prefix is part of what
// the tests pin down.
std::string bad(const std::string& message) { return "invalid parameters for `select.refineEdge`: " + message; }

// Strokes of one point each at (10, 10).
std::string strokes(std::size_t count, std::size_t points_each, const char* point = "[10,10]") {
  // Builds the JSON by hand: strokes(1, 2) gives {"refineStrokes":[{"points":[[10,10],[10,10]]}]}.
  // Size and mode are left out, so the handler's defaults apply to them.
  std::string s = R"({"refineStrokes":[)";
  for (std::size_t i = 0; i < count; ++i) {
    s += i ? ",{\"points\":[" : "{\"points\":[";
    for (std::size_t k = 0; k < points_each; ++k) s += (k ? "," : "") + std::string(point);
    s += "]}";
  }
  return s + "]}";
}

// 60,000 good points, then a stroke of 60,000 malformed ones: the count is what fails.
std::string points_then_bad_points() {
  // Both strings are complete requests with one stroke. Dropping the last two characters of the
  // first ("]}") leaves its array open, and dropping the first `head` characters of the second
  // leaves a bare stroke plus the closing brackets, so the join is one valid array of two strokes.
  // Together they hold 120,000 points against a limit of 100,000, and the expected error shows
  // that the count is checked before the second stroke's points are read.
  const std::string good = strokes(1, 60000), bad_points = strokes(1, 60000, "[1,2,3]");
  const std::size_t head = std::string(R"({"refineStrokes":[)").size();
  return good.substr(0, good.size() - 2) + "," + bad_points.substr(head);
}

// A 64 × 64 document with a pixel layer painted red over 16..48 and a selection of the same square.
class RefineEdge : public ::testing::Test {
 protected:
  // The layer's rectangle is given by its edges (16 to 48) while select.rect takes a position and
  // a size (16 plus 32); both describe the same square. The document has to be added before the
  // command can select in it.
  void SetUp() override {
    doc::Document d("Untitled", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::painted_layer("Layer 1", {16, 16, 48, 48}));
    session.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(session.execute("select.rect", Value::parse(R"({"x":16,"y":16,"width":32,"height":32})")));
  }
  // Goes through dispatch, so the availability predicate can answer before the handler sees the
  // parameters.
  EngineResult<Value> run(const std::string& params) {
    return session.execute("select.refineEdge", Value::parse(params));
  }
  // Looks up the active document on each call, so after an output that makes a new document this
  // and layer() refer to the new one.
  const doc::Document& document() const { return session.active_doc()->document(); }
  const doc::Layer& layer(std::size_t i) const { return document().layers.at(i); }
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  // Reads a one-pixel rectangle and returns its first byte. That is the whole value for a
  // selection or mask; on a colour surface it would be the first channel only.
  static std::uint8_t at(const raster::Surface& s, std::int32_t x, std::int32_t y) {
    return s.to_interleaved({x, y, x + 1, y + 1})[0];
  }
  // Replaces the document's state: no selection, and the layer's mask as given.
  void mask_only(std::optional<doc::LayerMask> mask) {
    // The state is changed on a copy and then committed as an edit, with the active layer
    // unchanged. Without a selection, the mask is the only thing left to refine.
    doc::Document d = document();
    d.selection.reset();
    d.layers[0].mask = std::move(mask);
    ASSERT_TRUE(session.commit_edit("setup", std::move(d), session.active_doc()->active));
  }

  Session session;
};

// Each case is run twice, once through dispatch and once straight into the handler, because with
// no document open the predicate would hide the handler's own order of checks.
TEST(RefineEdgeParams, StrokeAndOutputRefusalsComeFirst) {
  Session empty;  // the strokes are read before the document is looked for
  struct Case {
    std::string params;
    std::string error;
  };
  const std::string entry = R"(each refineStrokes entry must be {"points":[[x,y],…],"size":px,"mode":"add|subtract"})";
  // Each row breaks one rule: 4097 strokes is one past the limit, and the last stroke row has an
  // accepted size and accepted coordinates, so just the painted area (about 60000 by 5000 px) is
  // refused. The two final rows have no stroke fault and get as far as the document lookup, which
  // shows that the output name is not judged before it.
  const Case cases[] = {
      {R"({"refineStrokes":{}})", bad("refineStrokes must be an array of strokes")},
      {strokes(4097, 1), bad("refineStrokes holds more than 4096 strokes")},
      {R"({"refineStrokes":[3]})", bad(entry)},
      {R"({"refineStrokes":[{"points":[]}]})", bad("each stroke needs a non-empty points array")},
      {R"({"refineStrokes":[{"size":3}]})", bad("each stroke needs a non-empty points array")},
      {points_then_bad_points(), bad("refineStrokes holds more than 100000 points")},
      {R"({"refineStrokes":[{"points":[[1,2,3]]}]})", bad("stroke points must be [x,y] pairs of finite numbers")},
      {R"({"refineStrokes":[{"points":[["1",2]]}]})", bad("stroke points must be [x,y] pairs of finite numbers")},
      {R"({"refineStrokes":[{"points":[[2e7,0]]}]})", bad("stroke points must be [x,y] pairs of finite numbers")},
      {R"({"refineStrokes":[{"points":[[1,2]],"size":0.5}]})", bad("stroke size must be 1..5000 px")},
      {R"({"refineStrokes":[{"points":[[1,2]],"size":"30"}]})", bad("stroke size must be 1..5000 px")},
      {R"({"refineStrokes":[{"points":[[1,2]],"mode":"Add"}]})", bad("stroke mode must be add|subtract")},
      {R"({"refineStrokes":[{"points":[[0,0],[60000,0]],"size":5000}]})", bad("refineStrokes paint too large an area")},
      {R"({"output":"Selection"})", "no active document"},
      {"{}", "no active document"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(empty.execute("select.refineEdge", Value::parse(c.params))),
              "command `select.refineEdge` is not available right now: no document open")
        << "the predicate answers first through dispatch";
    // The handler itself, as a caller that skips the predicate would meet it.
    EXPECT_EQ(error_of(cmds::smartselect_cmds::refine_edge(empty, Value::parse(c.params))), c.error)
        << c.params.substr(0, 80);
  }
}

TEST_F(RefineEdge, AvailabilityAndTheOutputName) {
  // The fixture's layer has no mask, so removing the selection leaves nothing to refine and the
  // command becomes unavailable.
  ASSERT_TRUE(session.execute("select.deselect", Value()));
  EXPECT_EQ(error_of(run("{}")), "command `select.refineEdge` is not available right now: no selection or layer mask");
  mask_only(doc::LayerMask::reveal_all());
  // A reveal-all mask alone satisfies the predicate, so this refusal comes from the handler and
  // concerns the parameter, not availability.
  EXPECT_EQ(error_of(run(R"({"output":""})")), bad("output must be selection|layerMask|newLayer|newLayerWithMask|newDocument|newDocumentWithMask"));
  // 4096 strokes of one point pass the stroke and point limits.
  auto r = run(strokes(4096, 1));
  // This is the accepted side of the 4096 boundary. The strokes all lie on one point at the
  // default size, so the area limit is not reached either.
  EXPECT_TRUE(r) << error_of(r);
}

TEST(RefineEdgeParams, SettingsAreClampedOrDefaulted) {
  // Numbers out of range are clamped and values of the wrong type fall back to the default, unlike
  // stroke fields, which are refused. The `smartRadius` of 1 is a number, not a boolean, so it
  // counts as a wrong type.
  auto r = cmds::smartselect_cmds::read_refine_request(
      Value::parse(R"({"radius":400,"feather":2000,"shiftEdge":-150,"amount":"all","smooth":-3,"contrast":"x",
                       "smartRadius":1,"decontaminate":"yes","refineStrokes":null,"target":"mask"})"));
  ASSERT_TRUE(r);
  // Radius 400 becomes 250, feather 2000 becomes 1000 and shiftEdge -150 becomes -100. One zero is
  // smooth clamped up from -3, the other is contrast defaulted from a string.
  EXPECT_EQ(r->settings, (algo::matting::RefineParams{250, 0, 1000, 0, -100, false}));
  EXPECT_EQ(r->amount, 100);
  EXPECT_FALSE(r->decontaminate);
  // A null stroke list reads as no strokes, whereas an object in its place is refused.
  EXPECT_TRUE(r->strokes.empty());
  EXPECT_TRUE(r->target_mask);
  // An absent output stays unset here rather than being filled in, so the choice can still depend
  // on the document.
  EXPECT_FALSE(r->output);
  auto stroke = cmds::smartselect_cmds::read_refine_request(Value::parse(R"({"refineStrokes":[{"points":[[1,2]]}]})"));
  ASSERT_TRUE(stroke);
  ASSERT_EQ(stroke->strokes.size(), 1u);
  // A stroke that gives points alone gets a size of 30 and adds.
  EXPECT_EQ(stroke->strokes[0].size, 30);
  EXPECT_TRUE(stroke->strokes[0].add);
}

TEST_F(RefineEdge, SelectionIsRefinedIntoTheSelection) {
  // The setup has already recorded steps, so the test compares with a baseline instead of a fixed
  // number.
  const std::size_t before = steps();
  // A non-string output is an error, not defaulted like the numeric settings, and the refused call
  // must add no undo step.
  EXPECT_EQ(error_of(run(R"({"feather":4,"output":5})")), bad("`output` must be a string, not 5"));
  EXPECT_EQ(steps(), before);
  auto r = run(R"({"feather":4})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value::parse(R"({"output":"selection","selected":true})"));
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Select and Mask");
  const raster::Surface& s = *document().selection;
  // (32, 32) is 16 px inside the nearest edge and (2, 2) is 14 px outside, both beyond the visible
  // reach of a feather of 4.
  EXPECT_EQ(at(s, 32, 32), 255);
  EXPECT_EQ(at(s, 2, 2), 0);
  // The feathered edge is soft.
  const std::uint8_t edge = at(s, 16, 32);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST_F(RefineEdge, LayerMaskOutputs) {
  // With a layer mask and no selection the mask is refined and written back, keeping its settings.
  doc::LayerMask half = doc::LayerMask::hide_all();
  half.density = 0.5f;
  const float white = 1;
  // The span holds a single float because a mask pixel has one channel. The revealed square runs
  // from 8 to 40 on a mask that otherwise hides.
  half.surface.fill_rect({8, 8, 40, 40}, std::span(&white, 1));
  mask_only(half);
  auto r = run("{}");
  ASSERT_TRUE(r) << error_of(r);
  const std::uint64_t id = layer(0).id.value;
  // With no selection and no output named, the result goes back to the layer mask. The whole reply
  // is compared, so an added or missing member would fail too.
  EXPECT_EQ(*r, Value::parse(R"({"output":"layerMask","selected":false,"layer":)" + std::to_string(id) + "}"));
  ASSERT_TRUE(layer(0).mask);
  EXPECT_EQ(layer(0).mask->density, 0.5f);
  // The stored value stays 255 although density is 0.5: density is kept beside the surface and not
  // multiplied into it.
  EXPECT_EQ(at(layer(0).mask->surface, 20, 20), 255);
  EXPECT_EQ(at(layer(0).mask->surface, 50, 50), 0);
  EXPECT_FALSE(document().selection);
}

TEST_F(RefineEdge, RevealAllMaskIsRefinedNeverTurnedIntoHideAll) {
  // A mask that reveals everything stores nothing: refining it keeps it revealing everything.
  mask_only(doc::LayerMask::reveal_all());
  auto r = run(R"({"radius":3,"feather":2})");
  ASSERT_TRUE(r) << error_of(r);
  const raster::Surface& m = layer(0).mask->surface;
  // (100, 5) lies outside the 64 px canvas, so the mask must still reveal where nothing is stored.
  for (const auto& [x, y] : {std::pair{0, 0}, {32, 32}, {63, 63}, {100, 5}}) EXPECT_EQ(at(m, x, y), 255) << x << "," << y;

  // A reveal-all mask with a hidden hole: the hole's edge is refined, everything else stays shown.
  doc::LayerMask holed = doc::LayerMask::reveal_all();
  const float black = 0;
  holed.surface.fill_rect({24, 24, 40, 40}, std::span(&black, 1));
  mask_only(holed);
  r = run(R"({"feather":2})");
  ASSERT_TRUE(r) << error_of(r);
  const raster::Surface& h = layer(0).mask->surface;
  EXPECT_EQ(at(h, 2, 2), 255);
  EXPECT_EQ(at(h, 60, 60), 255);
  EXPECT_EQ(at(h, 32, 32), 0);
  // Column 24 is the first hidden one, halfway down the hole, so refining must leave it partly
  // shown.
  EXPECT_GT(at(h, 24, 32), 0);
  EXPECT_LT(at(h, 24, 32), 255);

  // Targeted into the selection and into a new layer, the same mask covers what it shows.
  r = run(R"({"output":"selection"})");
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_TRUE(document().selection);
  EXPECT_EQ(at(*document().selection, 2, 2), 255);
  EXPECT_EQ(at(*document().selection, 32, 32), 0);
  // Undo takes the new selection away again, so the next run also starts from the mask alone.
  ASSERT_TRUE(session.undo());
  r = run(R"({"output":"newLayer"})");
  ASSERT_TRUE(r) << error_of(r);
  const raster::Surface& copy = *document().layers.at(1).surface();
  // (20, 20) is inside the painted square (16 to 48) but outside the hole (24 to 40), so it stays
  // opaque red; (32, 32) is in the hole and must be transparent.
  EXPECT_EQ(copy.to_interleaved({20, 20, 21, 21}), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(copy.to_interleaved({32, 32, 33, 33})[3], 0);
}

TEST_F(RefineEdge, NewLayerAndDocumentOutputs) {
  const std::size_t before = steps();
  auto r = run(R"({"output":"newLayer"})");
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_EQ(document().layers.size(), 2u);
  const doc::Layer& made = layer(1);
  EXPECT_EQ(made.name.str(), "Layer 1 copy");
  EXPECT_FALSE(layer(0).visible);
  EXPECT_FALSE(document().selection);
  EXPECT_EQ(session.active_doc()->active, made.id);
  EXPECT_EQ(*r, Value::parse(R"({"output":"newLayer","selected":false,"layer":)" + std::to_string(made.id.value) + "}"));
  // Adding the layer, hiding the source and dropping the selection form one step, so the single
  // undo below has to restore all three.
  EXPECT_EQ(steps(), before + 1);
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(document().layers.size(), 1u);
  EXPECT_TRUE(layer(0).visible);
  EXPECT_TRUE(document().selection);

  // Decontamination without an output makes a new layer with a mask.
  r = run(R"({"decontaminate":true,"output":"selection"})");
  ASSERT_TRUE(r) << error_of(r);
  // The request names the selection as its output, but with decontaminate on the result goes to a
  // new layer with a mask.
  EXPECT_EQ((*r)["output"], "newLayerWithMask");
  ASSERT_TRUE(layer(1).mask);
  EXPECT_FALSE(document().selection);
  ASSERT_TRUE(session.undo());

  // A new document is appended, so the size before the run is the index it will get.
  const std::size_t index = session.docs.size();
  r = run(R"({"output":"newDocumentWithMask"})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["document"], index);
  EXPECT_EQ(session.active, index);
  ASSERT_EQ(document().layers.size(), 1u);
  // From here document() and layer() read the new document. Its layer keeps the source's name,
  // without the " copy" that a new layer in the same document gets.
  EXPECT_EQ(layer(0).name.str(), "Layer 1");
  ASSERT_TRUE(layer(0).mask);
  EXPECT_EQ(at(layer(0).mask->surface, 32, 32), 255);
  EXPECT_EQ(at(layer(0).mask->surface, 2, 2), 0);
  EXPECT_TRUE(session.docs[0].document().selection) << "the source is left alone";
}

TEST_F(RefineEdge, TheMaskChosenAndWhereItGoes) {
  // With both a selection and a mask, "mask" as the target refines the mask into the selection.
  doc::Document d = document();
  doc::LayerMask mask = doc::LayerMask::hide_all();
  const float white = 1;
  // The mask's square (0 to 8) does not overlap the selection (16 to 48), so the bounds of the
  // result tell which of the two was refined.
  mask.surface.fill_rect({0, 0, 8, 8}, std::span(&white, 1));
  d.layers[0].mask = mask;
  ASSERT_TRUE(session.commit_edit("setup", std::move(d), session.active_doc()->active));
  auto r = run(R"({"target":"mask"})");
  ASSERT_TRUE(r) << error_of(r);
  // Naming the mask as the target does not send the result back to it: while a selection exists,
  // the default output is still the selection.
  EXPECT_EQ((*r)["output"], "selection");
  EXPECT_EQ(document().selection->content_bounds(), (geom::Rect{0, 0, 8, 8}));
  EXPECT_EQ(at(layer(0).mask->surface, 2, 2), 255) << "the mask itself is left alone";
  // Without the target the selection is refined.
  r = run("{}");
  ASSERT_TRUE(r) << error_of(r);
  // The selection is now the square written by the first run, and default settings leave its
  // bounds unchanged.
  EXPECT_EQ(document().selection->content_bounds(), (geom::Rect{0, 0, 8, 8}));

  // A refinement that finds nothing: the selection is removed, a new layer is empty.
  mask_only(doc::LayerMask::hide_all());
  r = run(R"({"output":"selection"})");
  ASSERT_TRUE(r) << error_of(r);
  // The run succeeds, and `selected` being false is how the caller learns that nothing is left.
  EXPECT_EQ(*r, Value::parse(R"({"output":"selection","selected":false})"));
  r = run(R"({"output":"newLayer"})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_TRUE(layer(1).surface()->content_bounds().is_empty());
}

TEST(RefineEdgeDocuments, BackgroundBecomesLayer0AndNewDocumentsKeepTheirMode) {
  Session session;
  doc::Document d = doc::Document::with_background("Untitled", 32, 32, color::ColorMode::Indexed,
                                                   color::SampleType::U8, color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1});
  // The blue background colour is one of the two table entries, and the table must travel with the
  // new document for its Indexed mode.
  d.color_table = doc::ColorTable{{{0, 0, 255}, {255, 255, 255}}, std::nullopt};
  d.resolution_dpi = 300;
  session.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(session.execute("select.rect", Value::parse(R"({"x":4,"y":4,"width":8,"height":8})")));
  auto r = session.execute("select.refineEdge", Value::parse(R"({"output":"newDocument"})"));
  ASSERT_TRUE(r) << error_of(r);
  const doc::Document& made = session.active_doc()->document();
  EXPECT_EQ(made.mode, color::ColorMode::Indexed);
  EXPECT_EQ(made.resolution_dpi, 300);
  ASSERT_TRUE(made.color_table);
  EXPECT_EQ(made.color_table->colors.size(), 2u);
  EXPECT_EQ(made.layers.at(0).name.str(), "Background");
  // Just the selected 8 by 8 square is carried over; the rest of the new layer is empty.
  EXPECT_EQ(made.layers.at(0).surface()->content_bounds(), (geom::Rect{4, 4, 12, 12}));

  // The new document became the active one, so the source has to be activated again before it can
  // be given a mask.
  ASSERT_TRUE(session.set_active(0));
  r = session.execute("select.refineEdge", Value::parse(R"({"output":"layerMask"})"));
  ASSERT_TRUE(r) << error_of(r);
  const doc::Layer& bottom = session.active_doc()->document().layers.at(0);
  // Receiving a mask turns the background into an ordinary layer: it is renamed, and its
  // transparency and position locks are released.
  EXPECT_EQ(bottom.name.str(), "Layer 0");
  EXPECT_FALSE(bottom.locks.transparency);
  EXPECT_FALSE(bottom.locks.position);
  ASSERT_TRUE(bottom.mask);
  EXPECT_EQ(bottom.mask->surface.content_bounds(), (geom::Rect{4, 4, 12, 12}));
}

TEST_F(RefineEdge, LayerWithoutPixelsIsRefusedForNewOutputs) {
  doc::Document d = document();
  d.layers.push_back(test::group_layer("Group 1", {}));
  // The id is taken before `d` is moved into the commit, which uses it to make the group the
  // active layer.
  const doc::LayerId group = d.layers.back().id;
  ASSERT_TRUE(session.commit_edit("setup", std::move(d), group));
  // The selection from the setup is still there, so the predicate passes and the refusal comes
  // from the handler, for lack of pixels to copy.
  EXPECT_EQ(error_of(run(R"({"output":"newLayer"})")), "the active layer is a Group layer without pixels");
  EXPECT_EQ(error_of(run(R"({"output":"newDocument"})")), "the active layer is a Group layer without pixels");
}

}  // namespace
}  // namespace ostrel::engine
