// The mask and transparency-lock toggles, Hide, Show and Show Only, and the layer-style commands.
#include <gtest/gtest.h>

#include "extra_test_support.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// Root list, bottom first: "Bg" (the Background), "A", group "G" holding "G1" and "G2", "B".
Session& stacked(Session& s) {
  // The tests reach into this list by index: 0 is "Bg", 1 is "A", 2 is "G" with its children 0 and
  // 1, and 3 is "B". Changing the order would silently aim their edits at other layers.
  doc::Document d("D", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer bg = filled("Bg", {0, 0, 16, 16}, {1, 1, 1, 1});
  bg.locks.transparency = bg.locks.position = true;
  d.layers.push_back(std::move(bg));
  d.layers.push_back(engine::test::pixel_layer("A"));
  d.layers.push_back(
      engine::test::group_layer("G", {engine::test::pixel_layer("G1"), engine::test::pixel_layer("G2")}));
  d.layers.push_back(engine::test::pixel_layer("B"));
  open(s, std::move(d));
  return s;
}

// These are the layers' own flags in walk order, with a group before its children, so a child of a
// hidden group can still read true.
std::vector<bool> visible(const Session& s) {
  std::vector<bool> out;
  for (const doc::WalkEntry& e : doc_of(s).walk()) out.push_back(e.layer->visible);
  return out;
}

TEST(LayerMaskToggles, SetOrToggleOneLayersMaskAndRecordEveryTime) {
  Session s;
  stacked(s);
  // Only the root layers get a mask. "G1" stays without one, which the last check of this test
  // relies on.
  change(s, [](doc::Document& d) {
    for (doc::Layer& l : d.layers) l.mask = doc::LayerMask::reveal_all();
  });
  // Both layers are selected but only the last, "B", is active, so the loop can tell a command on
  // the active layer from one on the selection.
  select_layers(s, {"A", "B"});
  // A flag that is not a boolean is refused, not taken as a toggle.
  EXPECT_EQ(error(s, "layer.layerMask.enabled", R"({"enabled":"x"})"),
            "invalid parameters for `layer.layerMask.enabled`: `enabled` must be a boolean, not \"x\"");
  EXPECT_EQ(error(s, "layer.layerMask.linked", R"({"linked":"no"})"),
            "invalid parameters for `layer.layerMask.linked`: `linked` must be a boolean, not \"no\"");
  struct Case {
    std::string_view id, params;
    Value result;
    bool enabled, linked;
  };
  // The cases run in order on one session and each starts from the flags the one before left.
  // Enabled goes from true to false, is set to false again, then toggles back to true; linked
  // toggles to false and is set to true.
  const Case cases[] = {
      {"layer.layerMask.enabled", "{}", Value{{"enabled", false}}, false, true},
      {"layer.layerMask.enabled", R"({"enabled":false})", Value{{"enabled", false}}, false, true},
      {"layer.layerMask.enabled", "{}", Value{{"enabled", true}}, true, true},
      {"layer.layerMask.linked", "{}", Value{{"linked", false}}, true, false},
      {"layer.layerMask.linked", R"({"linked":true})", Value{{"linked", true}}, true, true},
  };
  for (const Case& c : cases) {
    const std::size_t n = steps(s);
    EXPECT_EQ(run(s, c.id, c.params), c.result) << c.params;
    // The second case sets a flag to the value it already has, and it must add a step like the
    // others.
    EXPECT_EQ(steps(s), n + 1);
    EXPECT_EQ(label(s),
              c.id == "layer.layerMask.enabled" ? "Enable/Disable Layer Mask" : "Link/Unlink Layer Mask");
    EXPECT_EQ(layer_named(s, "B").mask->enabled, c.enabled);
    EXPECT_EQ(layer_named(s, "B").mask->linked, c.linked);
    EXPECT_TRUE(layer_named(s, "A").mask->enabled && layer_named(s, "A").mask->linked)
        << "only the one layer";
  }
  EXPECT_EQ(error(s, "layer.layerMask.enabled", R"({"layer":"G1"})"), "the layer has no layer mask");
}

TEST(LockTransparency, LocksAMixedSelectionWholeAndSkipsTheBackground) {
  Session s;
  stacked(s);
  // "A" starts locked and "B" unlocked, so the first call has to lock both rather than flip each
  // one.
  change(s, [](doc::Document& d) { d.layers[1].locks.transparency = true; });
  select_layers(s, {"Bg", "A", "B"});
  EXPECT_EQ(run(s, "layer.toggleLockTransparency"), (Value{{"locked", true}}));
  EXPECT_EQ(label(s), "Lock Transparent Pixels");
  EXPECT_TRUE(layer_named(s, "B").locks.transparency);
  // Now both ordinary layers are locked, so the same call unlocks them. The Background's lock, set
  // in stacked, must survive this.
  EXPECT_EQ(run(s, "layer.toggleLockTransparency"), (Value{{"locked", false}}));
  EXPECT_EQ(label(s), "Unlock Transparent Pixels");
  EXPECT_FALSE(layer_named(s, "A").locks.transparency);
  EXPECT_TRUE(layer_named(s, "Bg").locks.transparency) << "the Background keeps its lock";
  // A layer named in the parameters replaces the selection: "G1" is locked while the selected "B"
  // stays unlocked.
  EXPECT_EQ(run(s, "layer.toggleLockTransparency", R"({"layer":"G1"})"), (Value{{"locked", true}}));
  EXPECT_FALSE(layer_named(s, "B").locks.transparency);
  // The Background is skipped among several layers but refused when it is the only target.
  activate(s, "Bg");
  EXPECT_EQ(error(s, "layer.toggleLockTransparency"), "the Background layer can't lock transparent pixels");
}

TEST(HideAndShow, OneKeyTogglesTheTargetsAndParamsAreStrict) {
  Session s;
  stacked(s);
  // "B" is hidden by hand, so the selection of "A" and "B" is mixed and the first call must hide
  // both. The second finds both hidden and shows them.
  change(s, [](doc::Document& d) { d.layers[3].visible = false; });
  select_layers(s, {"A", "B"});
  EXPECT_EQ(run(s, "layer.hideLayers"), Value());
  EXPECT_EQ(label(s), "Hide Layers");
  EXPECT_FALSE(layer_named(s, "A").visible);
  run(s, "layer.hideLayers");
  EXPECT_EQ(label(s), "Show Layers");
  EXPECT_TRUE(layer_named(s, "A").visible && layer_named(s, "B").visible);

  activate(s, "G1");
  // "G1" is hidden and is the only target, so layer.hideLayers shows it, with the label in the
  // singular.
  change(s, [](doc::Document& d) { d.layers[2].content.group()->children[0].visible = false; });
  run(s, "layer.hideLayers");
  EXPECT_EQ(label(s), "Show Layer");
  const std::size_t n = steps(s);
  run(s, "layer.showLayers");
  EXPECT_EQ(steps(s), n + 1) << "recorded even when nothing changes";
  EXPECT_EQ(label(s), "Show Layer");
  // The valid `layer` key does not excuse the unknown one beside it, and the message names the key
  // that is accepted.
  EXPECT_EQ(error(s, "layer.hideLayers", R"({"layer":"A","foo":1})"),
            "invalid parameters for `layer.hideLayers`: unknown parameter `foo` (expected: layer)");
}

TEST(ShowOnly, ShowsALayerAloneAndRestoresTheSeriesStart) {
  Session s;
  stacked(s);
  // "G2" starts hidden so that restoring the saved flags can be told apart from simply showing
  // every layer.
  change(s, [](doc::Document& d) { d.layers[2].content.group()->children[1].visible = false; });
  const std::vector<bool> start = visible(s);  // Bg A G G1 G2 B
  EXPECT_EQ(run(s, "layer.showOnly", R"({"layer":"G1"})"), (Value{{"shownAlone", true}}));
  EXPECT_EQ(label(s), "Show Only This Layer");
  // "G" stays visible because it contains "G1". "Bg", "A" and "B" are turned off, and "G2" was off
  // already.
  EXPECT_EQ(visible(s), (std::vector<bool>{false, false, true, true, false, false}));
  // Another layer of the series, then that one again: the flags from before the first come back.
  EXPECT_EQ(run(s, "layer.showOnly", R"({"layer":"A"})"), (Value{{"shownAlone", true}}));
  // "G" and its children are all outside "A", so "G1" is turned off too. The snapshot from the
  // first call is still the one in use.
  EXPECT_EQ(visible(s), (std::vector<bool>{false, true, false, false, false, false}));
  EXPECT_EQ(run(s, "layer.showOnly", R"({"layer":"A"})"), (Value{{"shownAlone", false}}));
  EXPECT_EQ(label(s), "Show Layers");
  EXPECT_EQ(visible(s), start);

  // A group shown alone keeps its children's flags; a hand change breaks the series.
  run(s, "layer.showOnly", R"({"layer":"G"})");
  EXPECT_EQ(visible(s), (std::vector<bool>{false, false, true, true, false, false}));
  // Showing "B" by hand means "G" is no longer alone. The next call therefore drops the old
  // snapshot and shows "G" alone again instead of restoring.
  change(s, [](doc::Document& d) { d.layers[3].visible = true; });
  EXPECT_EQ(run(s, "layer.showOnly", R"({"layer":"G"})"), (Value{{"shownAlone", true}}));
  // Undo makes "B" visible again beside "G", so "B" is not alone yet and the call on it must
  // isolate it.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(run(s, "layer.showOnly", R"({"layer":"B"})"), (Value{{"shownAlone", true}}));

  // A layer that is already alone, with no memory of a series, makes every layer visible.
  Session one;
  // With a single visible layer there is nothing else to hide, so the very first call finds it
  // alone and takes the branch that shows everything.
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Only"));
  open(one, std::move(d));
  EXPECT_EQ(run(one, "layer.showOnly"), (Value{{"shownAlone", false}}));
  EXPECT_EQ(label(one), "Show Layers");
}

doc::effects::Effect drop_shadow() {
  return doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{});
}

TEST(LayerStyle, CopyThenPasteReplacesEffectsAndBlendingButNotOpacity) {
  Session s;
  stacked(s);
  // "A" gets an opacity of 0.7 that must not travel with the style. "G" starts with two effects,
  // so finding one after the paste proves that they were replaced and not added to.
  change(s, [](doc::Document& d) {
    doc::Layer& a = d.layers[1];
    a.effects.items = {drop_shadow()};
    a.fill_opacity = 0.4f;
    a.blend = color::blend::BlendMode::Multiply;
    a.opacity = 0.7f;
    doc::Layer& g = d.layers[2];
    g.blend = color::blend::BlendMode::PassThrough;
    g.effects.items = {drop_shadow(), drop_shadow()};
  });
  activate(s, "A");
  const std::size_t n = steps(s);
  EXPECT_EQ(run(s, "layer.layerStyle.copyLayerStyle"), Value());
  EXPECT_EQ(steps(s), n) << "copying records nothing";
  // The Background is put into the selection on purpose, to see that a paste onto several layers
  // passes over it.
  select_layers(s, {"Bg", "G", "B"});
  run(s, "layer.layerStyle.pasteLayerStyle");
  EXPECT_EQ(label(s), "Paste Layer Style");
  for (std::string_view name : {"G", "B"}) {
    const doc::Layer& l = layer_named(s, name);
    EXPECT_EQ(l.effects.items.size(), 1u) << name;
    EXPECT_EQ(l.fill_opacity, 0.4f) << name;
    EXPECT_EQ(l.blend, color::blend::BlendMode::Multiply) << name;
    // The targets keep their own opacity of 1.0, while the fill opacity of 0.4 is taken from "A".
    EXPECT_EQ(l.opacity, 1.0f) << name;
  }
  EXPECT_TRUE(layer_named(s, "Bg").effects.items.empty()) << "the Background is left out of several";

  // A group's Pass Through goes to groups only; a style pasted into another mode keeps only the
  // composite Blend If range and excludes no channel.
  activate(s, "G");
  // The earlier paste left "G" on Multiply, so Pass Through is set again before copying. Ranges
  // are set at index 0 and index 2 with different numbers, so the final check can tell which one
  // was kept.
  change(s, [](doc::Document& d) {
    d.layers[2].blend = color::blend::BlendMode::PassThrough;
    d.layers[2].excluded_channels = 2;
    d.layers[2].blend_if.set(2, doc::BlendRangePair{doc::BlendRange{{10, 20}, {200, 255}}, {}});
    d.layers[2].blend_if.set(0, doc::BlendRangePair{doc::BlendRange{{5, 6}, {250, 255}}, {}});
  });
  run(s, "layer.layerStyle.copyLayerStyle");
  // "G" is still the active layer, but the parameter sends the paste to "A". That is not a group,
  // so its blend mode becomes Normal.
  run(s, "layer.layerStyle.pasteLayerStyle", R"({"layer":"A"})");
  EXPECT_EQ(layer_named(s, "A").blend, color::blend::BlendMode::Normal);
  Session cmyk;
  // Assigning the copied style to a second session allows a paste into a CMYK document without
  // opening two documents in one session.
  cmyk.copied_style = s.copied_style;
  open(cmyk, doc::Document("C", 4, 4, color::ColorMode::Cmyk, color::SampleType::U8));
  // The target is a group, so Pass Through may be kept and only the channel settings have to
  // change.
  change(cmyk, [](doc::Document& d) { d.layers.push_back(engine::test::group_layer("H", {})); });
  activate(cmyk, "H");
  run(cmyk, "layer.layerStyle.pasteLayerStyle");
  const doc::Layer& h = layer_named(cmyk, "H");
  EXPECT_EQ(h.blend, color::blend::BlendMode::PassThrough);
  EXPECT_EQ(h.excluded_channels, 0u);
  // The size is asserted before indexing. The one range left holds 5 and 6 from index 0, not 10
  // and 20 from index 2.
  ASSERT_EQ(h.blend_if.ranges.size(), 1u);
  EXPECT_EQ(h.blend_if.ranges[0][0].black, (std::array<std::uint8_t, 2>{5, 6}));
}

TEST(LayerStyle, AllEffectsSwitchOnlyLayersThatHaveThem) {
  Session s;
  stacked(s);
  change(s, [](doc::Document& d) {
    // The effect sits on a layer inside a group, so the command has to reach nested layers and not
    // just the root list.
    d.layers[2].content.group()->children[0].effects.items = {drop_shadow()};
    // "B" has no effects but its switch is off. It must still be off after everything is shown,
    // which proves that layers without effects are passed over.
    d.layers[3].effects.enabled = false;
  });
  run(s, "layer.layerStyle.hideAllEffects");
  EXPECT_EQ(label(s), "Hide All Effects");
  EXPECT_FALSE(layer_named(s, "G1").effects.enabled);
  run(s, "layer.layerStyle.showAllEffects");
  EXPECT_TRUE(layer_named(s, "G1").effects.enabled);
  EXPECT_FALSE(layer_named(s, "B").effects.enabled) << "no effects, flag untouched";

  // A copied style survives its document and goes with the clipboard purge.
  activate(s, "G1");
  run(s, "layer.layerStyle.copyLayerStyle");
  run(s, "file.close", "{}");
  EXPECT_TRUE(s.copied_style);
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
