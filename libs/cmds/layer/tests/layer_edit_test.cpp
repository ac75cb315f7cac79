/*
 * Tests the commands that lock, rename, hide and merge the selected layers of a single document.
 * The tests build a Doc from a list of layers, pick some by name with `choose`, run a command,
 * then read the layers and the label of the last step. Direct edits through `edit` prepare flags
 * that no command here sets. Steps build on each other within a test, so the selection and the
 * locks left by one command matter to the next.
 */
#include "layer_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds::layer_multi_cmds;

struct Doc : OneDoc {
  explicit Doc(std::vector<doc::Layer> layers) : OneDoc(std::move(layers), false, 32) {}
};

TEST(LockLayers, SetsTogglesAndKeepsPixelsAndTransparencyApart) {
  Doc t({test::pixel_layer("A"), test::pixel_layer("B")});
  // Only A starts fully locked, so the selection is mixed when lock all is toggled.
  t.edit([](doc::Document& d) { d.layers[0].locks.all = true; });
  t.choose({"A", "B"});
  // A lock that is not a boolean is refused and changes nothing.
  EXPECT_EQ(error_of(t.run("layer.lockLayers", {{"position", "yes"}})),
            "invalid parameters for `layer.lockLayers`: `position` must be a boolean, not \"yes\"");
  EXPECT_FALSE(t.layer("B").locks.all || t.layer("B").locks.position);
  // No boolean given: toggle lock all, on for all since B lacked it.
  EXPECT_EQ(*t.run("layer.lockLayers"), (Value{{"layers", 2}}));
  EXPECT_TRUE(t.layer("A").locks.all && t.layer("B").locks.all);
  // Now both layers have the lock, so the same call takes it off both.
  ASSERT_TRUE(t.run("layer.lockLayers"));
  EXPECT_FALSE(t.layer("A").locks.all || t.layer("B").locks.all);
  EXPECT_EQ(t.last_step(), "Lock Layers");

  // Asking for both locks leaves only the pixel lock set.
  ASSERT_TRUE(t.run("layer.lockLayers", {{"transparency", true}, {"pixels", true}}));
  EXPECT_TRUE(t.layer("A").locks.pixels);
  EXPECT_FALSE(t.layer("A").locks.transparency);
  // Transparency is applied while pixels is still locked.
  ASSERT_TRUE(t.run("layer.lockLayers", {{"transparency", true}, {"pixels", false}}));
  EXPECT_FALSE(t.layer("A").locks.pixels || t.layer("A").locks.transparency);
}

TEST(RenameAndVisibility, NamesKeepTheirSpacesAndOneStepHidesAll) {
  Doc t({test::pixel_layer("A"), test::group_layer("G", {test::pixel_layer("g1")})});
  // A name of blanks is treated like a missing one. The null entry stands for leaving the key out
  // altogether.
  for (const Value& name : {Value("   "), Value()}) {
    Value params{{"layer", "A"}};
    if (!name.is_null()) params["name"] = name;
    EXPECT_EQ(error_of(t.run("layer.renameLayer", params)), "invalid parameters for `layer.renameLayer`: missing `name`");
  }
  EXPECT_EQ(error_of(t.run("layer.renameLayer", {{"layer", "A"}, {"name", 3}})),
            "invalid parameters for `layer.renameLayer`: missing `name`");
  ASSERT_TRUE(t.run("layer.renameLayer", {{"layer", "A"}, {"name", " Sky "}}));
  EXPECT_EQ(t.document().layers[0].name, " Sky ");
  EXPECT_EQ(t.last_step(), "Rename Layer");

  // The layer can only be found with its spaces, because the new name was stored untrimmed.
  t.choose({" Sky ", "G"});
  ASSERT_TRUE(set_visible_selected(t.session, false));
  EXPECT_FALSE(t.layer(" Sky ").visible || t.layer("G").visible);
  // Hiding a group leaves its child's own flag alone.
  EXPECT_TRUE(t.layer("g1").visible);
  EXPECT_EQ(t.last_step(), "Hide Layers");
}

TEST(MergeLayers, FlattensIntoTheTopmostsPlace) {
  Doc t({test::painted_layer("A", {0, 0, 4, 4}), test::pixel_layer("X"), test::painted_layer("B", {8, 8, 12, 12}),
         test::painted_layer("Hidden", {20, 20, 24, 24})});
  // Gives the topmost layer settings that show which ones the merged layer takes over: name, lock
  // and label are kept, while visibility and opacity are reset.
  t.edit([](doc::Document& d) {
    d.layers[3].visible = false;
    d.layers[3].locks.position = true;
    d.layers[3].label = doc::LabelColor::Red;
    d.layers[3].opacity = 0.5f;
  });
  const LayerId hidden = t.layer("Hidden").id;
  t.choose({"A", "B", "Hidden"});
  auto r = t.run("layer.mergeLayers");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(t.document().layers.size(), 2u);
  // Only X, at index 0, was not selected; the merged layer takes Hidden's place above it.
  const doc::Layer& merged = t.document().layers[1];
  EXPECT_EQ(r->at("layer"), merged.id.value);
  EXPECT_NE(merged.id, hidden);
  EXPECT_EQ(merged.name, "Hidden");
  EXPECT_TRUE(merged.visible);
  EXPECT_TRUE(merged.locks.position);
  EXPECT_EQ(merged.label, doc::LabelColor::Red);
  EXPECT_EQ(merged.opacity, 1.0f);
  // The union of A and B ends at 12. Had Hidden counted, it would reach 24.
  EXPECT_EQ(layer_bounds(merged), (geom::Rect{0, 0, 12, 12}));  // the hidden layer gave no pixels
  EXPECT_EQ(t.session.active_doc()->selected_layers(), (Ids{merged.id}));
  EXPECT_EQ(t.last_step(), "Merge Layers");

  t.edit([](doc::Document& d) { d.layers[1].visible = false; d.layers[0].visible = false; });
  // The merged layer is called "Hidden" after the topmost one, so it is found by that name.
  t.choose({"X", "Hidden"});
  EXPECT_EQ(error_of(t.run("layer.mergeLayers")), "the selected layers are all hidden");
}

TEST(MergeLayers, OneLayerMergesDownOrMergesItsGroup) {
  Doc t({test::painted_layer("A", {0, 0, 4, 4}), test::painted_layer("B", {4, 4, 8, 8}),
         test::group_layer("G", {test::painted_layer("g1", {0, 0, 2, 2})})});
  // A single ordinary layer merges with the one below it, so A and B become one and G remains.
  t.choose({"B"});
  ASSERT_TRUE(t.run("layer.mergeLayers"));
  EXPECT_EQ(t.document().layers.size(), 2u);
  EXPECT_EQ(t.last_step(), "Merge Down");
  t.choose({"G"});
  ASSERT_TRUE(t.run("layer.mergeLayers"));
  // A single group is replaced by one pixel layer made from its contents.
  EXPECT_TRUE(t.document().layers[1].content.raster());
}

TEST(MergeLayers, ClippedMembersOfOneChainStayClipped) {
  doc::Layer c1 = test::painted_layer("C1", {0, 0, 4, 4});
  doc::Layer c2 = test::painted_layer("C2", {0, 0, 2, 2});
  c1.clipped = c2.clipped = true;
  Doc t({test::painted_layer("Base", {0, 0, 8, 8}), std::move(c1), std::move(c2)});
  t.choose({"C1", "C2"});
  ASSERT_TRUE(t.run("layer.mergeLayers"));
  // C1 and C2 hang on the same base, which is not part of the merge, so the result stays clipped
  // to it.
  EXPECT_TRUE(t.document().layers[1].clipped);
  // "C2" is now the merged layer, named after its topmost part. This time the base is included, so
  // nothing is left to clip to.
  t.choose({"Base", "C2"});
  ASSERT_TRUE(t.run("layer.mergeLayers"));
  EXPECT_FALSE(t.document().layers[0].clipped);
}

}  // namespace
}  // namespace ostrel::engine
