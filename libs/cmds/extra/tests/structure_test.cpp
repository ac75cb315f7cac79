// Deleting hidden or empty layers, Ungroup, and the Background, Reveal All and Reselect commands.
#include <gtest/gtest.h>

#include "extra_test_support.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// The tests build small layer trees, run structure, canvas and selection commands on them through
// a Session, and check the resulting tree, active layer, history step count and error text. Layer
// lists run from bottom to top, and this helper reads the names of one level only, so children of
// a group are checked separately. Within a test the later checks build on the state the earlier
// commands left, so their order matters. Refusals come in two forms: a bare message from the
// command itself, and one prefixed with "is not available right now" when its precondition fails.
std::vector<std::string> names(const std::vector<doc::Layer>& list) {
  std::vector<std::string> out;
  for (const doc::Layer& l : list) out.emplace_back(std::string_view(l.name));
  return out;
}

// Takes and returns the layer by value so that it can wrap a layer inline while a tree is being
// built.
doc::Layer hidden(doc::Layer layer) {
  layer.visible = false;
  return layer;
}

TEST(DeleteWhere, HiddenLayersGoLevelByLevel) {
  Session s;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("Keep", {0, 0, 2, 2}, {1, 0, 0, 1}));
  // "In1" is itself visible but goes with its hidden parent and is not counted separately.
  d.layers.push_back(
      hidden(engine::test::group_layer("HiddenGroup", {filled("In1", {0, 0, 1, 1}, {1, 1, 1, 1})})));
  d.layers.push_back(engine::test::group_layer(
      "Shown", {hidden(engine::test::pixel_layer("H1")), hidden(engine::test::pixel_layer("H2"))}));
  // A visible layer clipped to a hidden base: it stays and is released.
  d.layers.push_back(hidden(filled("Base", {0, 0, 4, 4}, {0, 0, 1, 1})));
  doc::Layer clipped = filled("Clipped", {0, 0, 4, 4}, {0, 1, 0, 1});
  clipped.clipped = true;
  d.layers.push_back(std::move(clipped));
  open(s, std::move(d));
  // The active layer is one of those to be deleted, so the command has to choose a new one.
  activate(s, "Base");
  // The refusal must come before any change: the valid call that follows still finds all four
  // layers to delete.
  EXPECT_EQ(error(s, "layer.delete.hiddenLayers", R"({"ignored":1})"),
            "invalid parameters for `layer.delete.hiddenLayers`: unknown parameter `ignored`; it takes no parameters");
  // The four are "HiddenGroup", "H1", "H2" and "Base". "Shown" is visible, so it stays even though
  // both its children go.
  EXPECT_EQ(run(s, "layer.delete.hiddenLayers"), (Value{{"deleted", 4}}));
  EXPECT_EQ(label(s), "Delete Hidden Layers");
  EXPECT_EQ(names(doc_of(s).layers), (std::vector<std::string>{"Keep", "Shown", "Clipped"}));
  EXPECT_TRUE(layer_named(s, "Shown").content.group()->children.empty());
  EXPECT_FALSE(layer_named(s, "Clipped").clipped);
  EXPECT_EQ(s.active_doc()->active, id_of(doc_of(s), "Clipped")) << "the top root layer";

  // The emptied group is empty now; nothing hidden is left, and the step is still recorded.
  EXPECT_EQ(run(s, "file.scripts.deleteAllEmptyLayers"), (Value{{"deleted", 1}}));
  const std::size_t n = steps(s);
  EXPECT_EQ(run(s, "layer.delete.hiddenLayers"), (Value{{"deleted", 0}}));
  EXPECT_EQ(steps(s), n + 1);
}

TEST(DeleteWhere, EmptyMeansNoPixelsMaskOrEffectsAndTheLastLayerStays) {
  Session s;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("Paint", {0, 0, 1, 1}, {1, 0, 0, 1}));
  doc::Layer masked = engine::test::pixel_layer("Masked");
  // A mask that hides nothing is still enough to keep a layer without pixels.
  masked.mask = doc::LayerMask::reveal_all();
  d.layers.push_back(std::move(masked));
  doc::Layer styled = engine::test::pixel_layer("Styled");
  styled.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>({}));
  // Switched-off effects still count as effects, so this layer is kept.
  styled.effects.enabled = false;
  d.layers.push_back(std::move(styled));
  d.layers.emplace_back("Text", doc::LayerContent(doc::TextLayer{}));
  // Emptiness is judged through the whole subtree: "E1" and "E2" are both empty, so "Nested" goes
  // as one layer.
  d.layers.push_back(engine::test::group_layer(
      "Nested", {engine::test::pixel_layer("E1"), engine::test::group_layer("E2", {})}));
  d.layers.push_back(engine::test::pixel_layer("Empty"));
  open(s, std::move(d));
  // Counts "Nested" and "Empty"; what "Nested" held is not added.
  EXPECT_EQ(run(s, "file.scripts.deleteAllEmptyLayers"), (Value{{"deleted", 2}}));
  EXPECT_EQ(label(s), "Delete All Empty Layers");
  EXPECT_EQ(names(doc_of(s).layers), (std::vector<std::string>{"Paint", "Masked", "Styled", "Text"}));

  Session only;
  doc::Document one("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  one.layers.push_back(hidden(engine::test::pixel_layer("Only")));
  open(only, std::move(one));
  const std::size_t n = steps(only);
  // Deleting the only layer is an error and records no step, whereas a run that finds nothing to
  // delete succeeds and records one.
  EXPECT_EQ(error(only, "layer.delete.hiddenLayers"), "a document must keep at least one layer");
  EXPECT_EQ(steps(only), n);
  EXPECT_EQ(doc_of(only).layers.size(), 1u);
}

TEST(Ungroup, ChildrenTakeTheGroupsPlaceAndNothingOfIt) {
  Session s;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Below"));
  doc::Layer inner =
      engine::test::group_layer("Inner", {engine::test::pixel_layer("I1"), engine::test::pixel_layer("I2")});
  // Opacity and mask are set on the group so that the checks below can tell whether either was
  // passed on to the children.
  inner.opacity = 0.5f;
  inner.mask = doc::LayerMask::hide_all();
  doc::Layer outer = engine::test::group_layer("Outer", {engine::test::pixel_layer("O1"), std::move(inner)});
  d.layers.push_back(std::move(outer));
  d.layers.push_back(engine::test::group_layer("Empty", {}));
  d.layers.push_back(engine::test::pixel_layer("Above"));
  open(s, std::move(d));
  activate(s, "Inner");
  // A full copy, compared after the undo to show that the group returns with its opacity, mask and
  // children.
  const doc::Document before = doc_of(s);
  EXPECT_EQ(run(s, "layer.ungroupLayers"), Value());
  EXPECT_EQ(label(s), "Ungroup Layers");
  // The children take the slot "Inner" had, above "O1", and keep their own order.
  EXPECT_EQ(names(layer_named(s, "Outer").content.group()->children),
            (std::vector<std::string>{"O1", "I1", "I2"}));
  EXPECT_EQ(layer_named(s, "I1").opacity, 1.0f);
  EXPECT_FALSE(layer_named(s, "I1").mask);
  // The topmost of the released children becomes active.
  EXPECT_EQ(s.active_doc()->active, id_of(doc_of(s), "I2"));
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(doc_of(s), before);

  activate(s, "Empty");
  run(s, "layer.ungroupLayers");
  EXPECT_EQ(names(doc_of(s).layers), (std::vector<std::string>{"Below", "Outer", "Above"}));
  // An empty group leaves no child to activate, so the layer above its old place is chosen.
  EXPECT_EQ(s.active_doc()->active, id_of(doc_of(s), "Above"));

  // Availability is judged on the active layer and the target on the `layer` parameter. With
  // "Outer" active the command starts and then refuses "Below"; with "Below" active it is
  // unavailable, even though the parameter names a group.
  activate(s, "Outer");
  EXPECT_EQ(error(s, "layer.ungroupLayers", R"({"layer":"Below"})"), "the active layer is not a group");
  activate(s, "Below");
  EXPECT_EQ(error(s, "layer.ungroupLayers", R"({"layer":"Outer"})"),
            "command `layer.ungroupLayers` is not available right now: the active layer is not a group");
}

TEST(LayerFromBackground, TheBackgroundBecomesLayerZero) {
  Session s;
  doc::Document d = doc::Document::with_background("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8,
                                                   color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
  d.layers.push_back(engine::test::pixel_layer("Top"));
  open(s, std::move(d));
  // The id is copied before the command runs; the result must carry the same one, so the layer is
  // converted in place rather than replaced.
  const doc::LayerId bg = doc_of(s).layers.front().id;
  EXPECT_EQ(run(s, "layer.new.layerFromBackground", R"({"select":false})"), (Value{{"layer", bg.value}}));
  EXPECT_EQ(label(s), "Layer From Background");
  const doc::Layer& layer = doc_of(s).layers.front();
  EXPECT_EQ(std::string_view(layer.name), "Layer 0");
  EXPECT_FALSE(layer.locks.transparency || layer.locks.position);
  EXPECT_EQ(s.active_doc()->active, id_of(doc_of(s), "Top")) << "select false keeps the target";
  // The converted layer has lost its locks, so it no longer qualifies and a second call is
  // refused.
  EXPECT_EQ(error(s, "layer.new.layerFromBackground"),
            "command `layer.new.layerFromBackground` is not available right now: the document has no "
            "Background layer");
  const std::size_t n = steps(s);
  // `ifPresent` turns that refusal into a success with a null layer, and no step is recorded.
  EXPECT_EQ(run(s, "layer.new.layerFromBackground", R"({"ifPresent":true})"), (Value{{"layer", nullptr}}));
  EXPECT_EQ(steps(s), n);

  // Only the bottom root pixel layer with both locks and no clipping is a Background.
  struct Case {
    std::string_view what;
    bool bottom, both_locks, clipped;
  };
  // Each case breaks one condition and keeps the others. The layer is named "Background" in all of
  // them, so the name alone does not qualify it.
  const Case cases[] = {{"one lock", true, false, false},
                        {"clipped", true, true, true},
                        {"not at the bottom", false, true, false}};
  for (const Case& c : cases) {
    Session t;
    doc::Document e("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer l = engine::test::pixel_layer("Background");
    l.locks.transparency = true;
    l.locks.position = c.both_locks;
    l.clipped = c.clipped;
    // The conditional evaluates only the chosen branch, so `l` is moved from exactly once, either
    // here or in the next statement.
    e.layers.push_back(c.bottom ? std::move(l) : engine::test::pixel_layer("Other"));
    if (!c.bottom) e.layers.push_back(std::move(l));
    open(t, std::move(e));
    // Asks for the reason without running the command, so the text comes without the "not
    // available" prefix.
    EXPECT_EQ(t.disabled_reason_with("layer.new.layerFromBackground", Value()),
              "the document has no Background layer")
        << c.what;
  }
}

TEST(RevealAll, TheCanvasGrowsToEveryLayersPixels) {
  Session s;
  doc::Document d("D", 500, 400, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(filled("In", {10, 10, 20, 20}, {1, 0, 0, 1}));
  // An adjustment layer has no pixels of its own and must not affect the bounds.
  d.layers.emplace_back("Adjust", doc::LayerContent(doc::adjust::Adjustment{}));
  open(s, std::move(d));
  const std::size_t n = steps(s);
  EXPECT_EQ(run(s, "image.revealAll"), (Value{{"changed", false}}));
  EXPECT_EQ(steps(s), n);

  change(s, [](doc::Document& doc) {
    // Hidden and nested inside a group, this layer must still be counted.
    doc::Layer off = hidden(filled("Off", {-100, 0, 20, 30}, {0, 1, 0, 1}));
    doc.layers.push_back(engine::test::group_layer("G", {std::move(off)}));
  });
  EXPECT_EQ(run(s, "image.revealAll"), (Value{{"changed", true}}));
  EXPECT_EQ(label(s), "Crop");
  // The layer starts at x = -100, so 100 columns are added on the left of the 500; its rows 0 to
  // 29 already fit, so the height stays.
  EXPECT_EQ(doc_of(s).size.width, 600u);
  EXPECT_EQ(doc_of(s).size.height, 400u);
  // The content moves with the new origin: what was at x = -100 is now at x = 0.
  EXPECT_EQ(pixel(*layer_named(s, "Off").content.raster(), 0, 5), (std::vector<float>{0, 1, 0, 1}));
}

TEST(Reselect, BringsBackTheLastSelectionFromTheHistory) {
  Session s;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("L"));
  open(s, std::move(d));
  EXPECT_EQ(error(s, "select.reselect"),
            "command `select.reselect` is not available right now: there is no selection to restore");
  select(s, {1, 1, 5, 5});
  // Copied by value, since the document's own selection is gone after the deselect.
  const raster::Surface selection = *doc_of(s).selection;
  run(s, "select.deselect");
  EXPECT_EQ(run(s, "select.reselect"), (Value{{"selected", true}}));
  EXPECT_EQ(label(s), "Reselect");
  EXPECT_EQ(*doc_of(s).selection, selection);
  // With a selection present the command is unavailable, and the message is the same as when there
  // never was one.
  EXPECT_EQ(error(s, "select.reselect"),
            "command `select.reselect` is not available right now: there is no selection to restore");
  run(s, "select.deselect");
  // The selection is brought back from the history, so clearing it leaves nothing to restore even
  // right after a deselect.
  s.active_doc()->history.clear();
  EXPECT_EQ(error(s, "select.reselect"),
            "command `select.reselect` is not available right now: there is no selection to restore");
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
