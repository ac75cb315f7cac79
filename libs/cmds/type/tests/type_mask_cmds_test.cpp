// Type Mask: the coverage of rendered type becomes the selection. "BB" at (10, 100) in the fixture
// font inks x 15..55 and 75..115, y 25..100.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using testing::type_layer;
using testing::TypeDoc;

// Reads the first channel of the selection mask. A document without a selection reads 0 at every
// pixel, the same as an unselected pixel, so tests that care about the difference check
// `selection` itself.
float selected_at(const doc::Document& d, std::int32_t x, std::int32_t y) {
  return d.selection ? d.selection->rgba(x, y)[0] : 0.0f;
}

// The four operations run on one document and build on each other: each expected box depends on
// the selection the step before it left.
TEST(TypeMask, TheGlyphsBecomeTheSelectionWhateverTheirColour) {
  doc::Layer layer = type_layer("BB", "BB", geom::Affine::translate(10, 100));
  layer.content.text()->color.alpha = 0.3f;
  TypeDoc t({engine::test::pixel_layer("back"), std::move(layer)});
  const std::uint64_t id = t.id("BB").value;
  // Bounds are left, top, right, bottom around both letters, 15 to 115, so they say nothing about
  // the gap from 55 to 75. The two probes below cover that: x 35 is inside the first letter, x 65
  // in the gap.
  EXPECT_EQ(t.run("type.createSelection", Value{{"layer", id}, {"operation", "replace"}}),
            (Value{{"selected", true}, {"bounds", {15, 25, 115, 100}}}));
  EXPECT_EQ(selected_at(t.document(), 35, 60), 1.0f) << "a translucent text still selects fully";
  EXPECT_EQ(selected_at(t.document(), 65, 60), 0.0f) << "between the letters";
  EXPECT_EQ(t.label(), "Type Mask");
  EXPECT_EQ(t.text("BB").color.alpha, 0.3f) << "the type itself never changes";

  // Add keeps what was selected outside the new mask; subtract takes the glyphs out again.
  t.session.edit("mark", [](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    // Dereferences the selection that the replace step made, so this edit has to come after it.
    // The rectangle lies clear of the glyphs, which lets the boxes below tell the two apart.
    const float one[1] = {1};
    d.selection->fill_rect({300, 150, 310, 160}, one);
    return {};
  });
  EXPECT_EQ(t.run("type.createSelection", Value{{"layer", id}, {"operation", "add"}})["bounds"],
            (Value{15, 25, 310, 160}));
  // With the glyphs taken out only the 10 by 10 rectangle is left. It shares no pixel with the
  // letters, so the intersection that follows is empty and is answered with null bounds.
  EXPECT_EQ(t.run("type.createSelection", Value{{"layer", id}, {"operation", "subtract"}})["bounds"],
            (Value{300, 150, 310, 160}));
  EXPECT_EQ(t.run("type.createSelection", Value{{"layer", id}, {"operation", "intersect"}}),
            (Value{{"selected", false}, {"bounds", nullptr}}));
}

// Adding type to a selection that spans a huge canvas would need a mask over all of it: that is the
// memory error, with the selection and the history as they were.
TEST(TypeMask, AMaskWidenedPastTheMemoryBudgetIsRefused) {
  // A mask over this whole canvas would hold 200000 x 200000, or 40 billion, samples.
  TypeDoc t({type_layer("BB", "BB", geom::Affine::translate(10, 100))}, 200000, 200000);
  const std::uint64_t id = t.id("BB").value;
  // Makes the selection that the next edit draws into.
  t.run("type.createSelection", Value{{"layer", id}});
  t.session.edit("far corner",
                 [](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
                   const float one[1] = {1};
                   // A 10 by 10 patch is small in itself, but with the letters near the origin it
                   // stretches the selection's box over nearly the whole canvas.
                   d.selection->fill_rect({199990, 199990, 200000, 200000}, one);
                   return {};
                 });
  // The address is kept because an unchanged one shows that the refused command put no new
  // document in place. The step count is compared with its value here, after the setup, rather
  // than with zero.
  const doc::Document* before = &t.document();
  const std::size_t steps = t.steps();
  EXPECT_TRUE(t.error("type.createSelection", Value{{"layer", id}, {"operation", "add"}})
                  .starts_with("not enough memory for the type mask"));
  EXPECT_EQ(&t.document(), before);
  EXPECT_EQ(t.steps(), steps);
}

TEST(TypeMask, TypeOffTheCanvasSelectsNothing) {
  TypeDoc t({type_layer("far", "BB", geom::Affine::translate(1000, 1000))});
  EXPECT_EQ(t.run("type.createSelection", Value{{"layer", t.id("far").value}}),
            (Value{{"selected", false}, {"bounds", nullptr}}));
  // An empty result leaves no selection at all, not a mask full of zeros.
  EXPECT_FALSE(t.document().selection);
}

TEST(TypeMask, RemovingTheTemporaryLayerActivatesItsNeighbour) {
  // Layers are given from the bottom up. With a neighbour on both sides, the one below becomes
  // active.
  TypeDoc t({engine::test::pixel_layer("below"), type_layer("temp", "BB", geom::Affine::translate(10, 100)),
             engine::test::pixel_layer("above")});
  t.activate("temp");
  t.run("type.createSelection", Value{{"layer", t.id("temp").value}, {"removeLayer", true}});
  EXPECT_EQ(t.document().layer(t.id("temp")), nullptr);
  EXPECT_EQ(t.session.active_doc()->active, t.id("below"));
  EXPECT_TRUE(t.document().selection);

  // With a single layer the removal is impossible, and the mask is then not applied either: the
  // command does both parts or neither.
  TypeDoc only({type_layer("only", "BB", geom::Affine::translate(10, 100))});
  EXPECT_EQ(
      only.error("type.createSelection", Value{{"layer", only.id("only").value}, {"removeLayer", true}}),
      "a document must keep at least one layer");
  EXPECT_FALSE(only.document().selection) << "nothing changes, the selection included";
}

TEST(TypeMask, RefusesBadParameters) {
  TypeDoc t({engine::test::pixel_layer("pixels"), type_layer("t", "BB")});
  const std::string bad = "invalid parameters for `type.createSelection`: ";
  struct Case {
    Value params;
    std::string message;
  };
  // Each entry has a single fault. An explicit null operation is refused rather than read as
  // absent, a layer is named by id and not by name, and removeLayer has to come with a layer.
  const Case cases[] = {
      {Value{{"operation", nullptr}}, bad + "operation must be new, add, subtract or intersect"},
      {Value{{"antialias", "windows"}}, bad + "antialias must be none, sharp, crisp, strong or smooth"},
      {Value{{"removeLayer", "yes"}}, bad + "removeLayer must be true or false"},
      {Value{{"layer", "t"}}, bad + "layer must be a layer id"},
      {Value{{"layer", t.id("pixels").value}},
       bad + "layer " + std::to_string(t.id("pixels").value) + " is not a type layer"},
      {Value{{"removeLayer", true}}, bad + "removeLayer needs a layer"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t.error("type.createSelection", c.params), c.message) << c.params.dump();
  EXPECT_EQ(t.steps(), 0u);
}

}  // namespace
}  // namespace ostrel::cmds::type
