// The rows of the miscellaneous layer and edit commands: every one bound, and the reasons their
// predicates give.
#include <gtest/gtest.h>

#include "extra_cmds.hpp"
#include "extra_test_support.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// The table test walks this list, so a command missing from it is not checked there.
constexpr std::string_view IDS[] = {"edit.stroke",
                                    "edit.transform.rotate180",
                                    "edit.transform.rotate90Cw",
                                    "edit.transform.rotate90Ccw",
                                    "edit.transform.flipHorizontal",
                                    "edit.transform.flipVertical",
                                    "edit.pasteSpecial.pasteInto",
                                    "edit.pasteSpecial.pasteOutside",
                                    "select.reselect",
                                    "image.adjustments.equalize",
                                    "image.revealAll",
                                    "layer.new.layerFromBackground",
                                    "layer.layerStyle.copyLayerStyle",
                                    "layer.layerStyle.pasteLayerStyle",
                                    "layer.layerStyle.hideAllEffects",
                                    "layer.layerStyle.showAllEffects",
                                    "layer.layerMask.enabled",
                                    "layer.layerMask.linked",
                                    "layer.rasterize.layer",
                                    "layer.rasterize.allLayers",
                                    "layer.rasterize.type",
                                    "layer.rasterize.fillContent",
                                    "layer.rasterize.smartObject",
                                    "layer.delete.hiddenLayers",
                                    "file.scripts.deleteAllEmptyLayers",
                                    "layer.ungroupLayers",
                                    "layer.hideLayers",
                                    "layer.showLayers",
                                    "layer.toggleLockTransparency",
                                    "layer.showOnly",
                                    "filter.blur.average",
                                    "filter.render.clouds",
                                    "filter.render.differenceClouds",
                                    "layer.stampVisible",
                                    "layer.stampDown"};

TEST(ExtraCommandTable, EveryRowHasItsPredicateAndHandler) {
  for (std::string_view id : IDS) {
    const engine::CommandSpec* spec = engine::commands::find(id);
    // The assertion stops the test at an unknown id, because the checks below read through the
    // pointer. Those are expectations, so one bad row does not keep the others from being
    // reported.
    ASSERT_NE(spec, nullptr) << id;
    EXPECT_NE(spec->enabled, nullptr) << id;
    EXPECT_TRUE(spec->handler) << id;
    EXPECT_TRUE(spec->recordable) << id;
  }
}

// An enabled command has no reason and gives an empty string, so comparing with "" asserts that
// the command is available.
std::string reason(const Session& s, std::string_view id, const Value& params = Value()) {
  return s.disabled_reason_with(id, params).value_or("");
}

TEST(ExtraCommandTable, PredicatesGiveTheirReasonsInOrder) {
  // A session without a document comes first, since this reason must win over those about layers,
  // selection, clipboard or copied style that would also apply.
  Session none;
  for (std::string_view id : {"edit.stroke", "layer.layerMask.enabled", "layer.ungroupLayers",
                              "layer.layerStyle.pasteLayerStyle", "edit.pasteSpecial.pasteInto",
                              "image.revealAll", "select.reselect", "layer.new.layerFromBackground"}) {
    EXPECT_EQ(reason(none, id), "no document open") << id;
  }
  // The two stamp commands word this reason differently, without "open", so they can't join the
  // loop above.
  EXPECT_EQ(reason(none, "layer.stampVisible"), "no document");
  EXPECT_EQ(reason(none, "layer.stampDown"), "no document");

  // One document holds a pixel, a type, an adjustment and a group layer, so that each predicate
  // can be tried on different kinds of layer just by activating another one.
  Session s;
  doc::Document d("D", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Pixels"));
  doc::TextLayer text;
  d.layers.emplace_back("Text", doc::LayerContent(std::move(text)));
  d.layers.emplace_back("Adjust", doc::LayerContent(doc::adjust::Adjustment{}));
  d.layers.push_back(engine::test::group_layer("Group", {}));
  open(s, std::move(d));
  // With a document open but no layer active, the predicates get past the first reason and must
  // give the next one.
  s.active_doc()->active.reset();
  EXPECT_EQ(reason(s, "layer.stampDown"), "no active layer");
  EXPECT_EQ(reason(s, "edit.stroke"), "no active layer");

  activate(s, "Text");
  for (std::string_view id : {"edit.stroke", "image.adjustments.equalize", "filter.blur.average",
                              "filter.render.clouds", "filter.render.differenceClouds"}) {
    EXPECT_EQ(reason(s, id), "active layer is a Type layer, not a pixel layer") << id;
  }
  activate(s, "Adjust");
  EXPECT_EQ(reason(s, "edit.stroke"), "active layer is an Adjustment layer, not a pixel layer");
  activate(s, "Pixels");
  // A pixel layer is active from here on, so these reasons come from what each command needs
  // beyond an active layer.
  EXPECT_EQ(reason(s, "layer.ungroupLayers"), "the active layer is not a group");
  EXPECT_EQ(reason(s, "layer.layerStyle.pasteLayerStyle"), "no layer style has been copied");
  EXPECT_EQ(reason(s, "layer.new.layerFromBackground"), "the document has no Background layer");
  // The same command on the same document is available once `ifPresent` is true, which shows that
  // the parameters reach the predicate.
  EXPECT_EQ(reason(s, "layer.new.layerFromBackground", parse(R"({"ifPresent":true})")), "");
  EXPECT_EQ(reason(s, "select.reselect"), "there is no selection to restore");
  EXPECT_EQ(reason(s, "layer.layerMask.linked"), "the active layer has no layer mask");
  // The front layer is "Pixels", the active one, so both changes affect the layer that the next
  // two checks look at.
  change(s, [](doc::Document& doc) {
    doc.layers.front().vector_mask.emplace();
    doc.layers.front().locks.pixels = true;
  });
  // A vector mask is no layer mask; a lock is the command's business, not the predicate's.
  EXPECT_EQ(reason(s, "layer.layerMask.enabled"), "the active layer has no layer mask");
  EXPECT_EQ(reason(s, "edit.stroke"), "");

  // Both the clipboard content and the selection are absent here, and the clipboard is the one
  // reported, so it is checked first.
  for (std::string_view id : {"edit.pasteSpecial.pasteInto", "edit.pasteSpecial.pasteOutside"}) {
    EXPECT_EQ(reason(s, id), "the clipboard is empty") << id;
  }
  // An emplaced but otherwise default clipboard is enough to get past the first reason and uncover
  // the one about the selection.
  s.clipboard.emplace();
  for (std::string_view id : {"edit.pasteSpecial.pasteInto", "edit.pasteSpecial.pasteOutside"}) {
    EXPECT_EQ(reason(s, id), "Paste Into needs a selection") << id;
  }
  // With a style now copied, the cleared active layer is what remains to refuse the paste.
  s.copied_style.emplace();
  s.active_doc()->active.reset();
  EXPECT_EQ(reason(s, "layer.layerStyle.pasteLayerStyle"), "no active layer");
}

// The presets are compared as bare matrices, without a session, so a failure here points at
// preset_matrix and not at the transform that uses it.
TEST(ExtraCommandTable, RotateAndFlipMatricesLandOnWholePixels) {
  struct Case {
    std::string_view preset;
    geom::Rect frame;
    std::array<double, 6> matrix;
  };
  // The 101 by 50 frame puts the centre at (50.5, 25), so both quarter turns have offsets ending
  // in a half: 75.5 and -25.5 clockwise, 25.5 and 75.5 the other way. Rounding away from zero
  // gives 76, -26, 26 and 76. The other frame has edge sums 10 + 30 = 40 and 4 + 8 = 12.
  // "sideways" is no preset and pins the fallback to the vertical flip.
  const Case cases[] = {
      {"rotate90Cw", {0, 0, 101, 50}, {0, 1, -1, 0, 76, -26}},
      {"rotate90Ccw", {0, 0, 101, 50}, {0, -1, 1, 0, 26, 76}},
      {"rotate180", {10, 4, 30, 8}, {-1, 0, 0, -1, 40, 12}},
      {"flipHorizontal", {10, 4, 30, 8}, {-1, 0, 0, 1, 40, 0}},
      {"flipVertical", {10, 4, 30, 8}, {1, 0, 0, -1, 0, 12}},
      {"sideways", {10, 4, 30, 8}, {1, 0, 0, -1, 0, 12}},
  };
  // Exact comparison of doubles works because every expected entry is a small whole number.
  for (const Case& c : cases) EXPECT_EQ(extra_cmds::preset_matrix(c.preset, c.frame), c.matrix) << c.preset;
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
