// Anti-aliasing, orientation and OpenType features set on the targeted type layers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::text::FontFeature;
using testing::type_layer;
using testing::TypeDoc;

TEST(TypeAttributes, AntiAliasingAndOrientationAreStoredAndReported) {
  doc::Layer box = type_layer("box", "BB BB", geom::Affine::translate(5, 6));
  box.content.text()->shape = doc::text::TextShape::Box{0, 0, 150, 300};
  TypeDoc t({std::move(box)});
  const std::uint64_t id = t.id("box").value;
  EXPECT_EQ(t.run("type.antiAlias.windows", Value{{"layer", id}}), (Value{{"antialias", "windows"}}));
  EXPECT_EQ(t.text("box").antialias, doc::text::AntiAlias::Windows);
  EXPECT_EQ(t.run("type.antiAlias.windowsLcd", Value{{"layer", id}}), (Value{{"antialias", "windowsLcd"}}));
  // The enumerator's number is checked as well, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(t.text("box").antialias), 6);
  const std::size_t steps = t.steps();
  t.run("type.antiAlias.windowsLcd", Value{{"layer", id}});
  EXPECT_EQ(t.steps(), steps + 1) << "the same mode again is still a step";
  EXPECT_EQ(t.label(), "Anti-Alias");

  EXPECT_EQ(t.run("type.orientation.vertical", Value{{"layer", id}}), (Value{{"orientation", "vertical"}}));
  // Turning the text leaves the geometry alone: the box keeps 150 by 300 without swapping its
  // sides, and the transform stays the same translation.
  EXPECT_EQ(t.text("box").orientation, doc::text::Orientation::Vertical);
  EXPECT_EQ(t.text("box").shape, (doc::text::TextShape::Box{0, 0, 150, 300})) << "the box stays";
  EXPECT_EQ(t.text("box").transform, geom::Affine::translate(5, 6));
  EXPECT_EQ(t.text("box").text, "BB BB");
}

TEST(TypeAttributes, OpenTypeFeaturesToggleFromTheRepresentativeLayer) {
  doc::Layer first = type_layer("first", "BBB");
  doc::TextLayer& text = *first.content.text();
  doc::text::TextRun run{3, text.base_char_style()};
  // An entry with value 0 means switched off, so a toggle has to read the value and not just look
  // for the tag. The "salt" entry is there to show that other features survive.
  run.style.features = {FontFeature{"calt", 0}, FontFeature{"salt", 1}};
  text.runs = {run};
  TypeDoc t({std::move(first), type_layer("second", "BB")});
  const std::uint64_t a = t.id("first").value;
  const std::uint64_t b = t.id("second").value;
  // Looks the layer up anew on each call and returns a copy, so a result reflects the commands run
  // so far.
  const auto features = [&](std::string_view name) { return t.text(name).char_runs().front().style.features; };

  // "calt" is off in the first run: toggling switches it on, after the entries that stay.
  EXPECT_EQ(t.error("type.openType.contextualAlternates", Value{{"layer", a}, {"on", "yes"}}),
            "invalid parameters for `type.openType.contextualAlternates`: `on` must be a boolean, not \"yes\"");
  EXPECT_EQ(t.run("type.openType.contextualAlternates", Value{{"layer", a}}),
            (Value{{"feature", "calt"}, {"on", true}}));
  // The old zero entry is removed and the new one appended, which is why "calt" now follows
  // "salt".
  EXPECT_EQ(features("first"), (std::vector<FontFeature>{{"salt", 1}, {"calt", 1}}));
  EXPECT_EQ(t.run("type.openType.contextualAlternates", Value{{"layer", a}}), (Value{{"feature", "calt"}, {"on", false}}));
  // Switching off erases the entry; no {"calt", 0} is left behind.
  EXPECT_EQ(features("first"), (std::vector<FontFeature>{{"salt", 1}}));
  EXPECT_EQ(t.label(), "Change OpenType Feature");

  // With "layers" the whole text changes, whatever the range.
  t.run("type.openType.standardLigatures", Value{{"layers", {a}}, {"range", {0, 1}}, {"on", false}});
  // Had the range 0..1 been applied, the text would now have two runs, of 1 and 2 characters.
  ASSERT_EQ(t.text("first").char_runs().size(), 1u);
  EXPECT_FALSE(t.text("first").char_runs().front().style.ligatures);
  // With "layer" the range splits the runs.
  t.run("type.openType.discretionaryLigatures", Value{{"layer", a}, {"range", {0, 1}}, {"on", true}});
  const auto runs = t.text("first").char_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].style.discretionary_ligatures);
  EXPECT_FALSE(runs[1].style.discretionary_ligatures);

  // Two layers: the representative is the active one when it is a target; both get its opposite.
  t.activate("second");
  // The first layer has ligatures off from the step above and the second has them on. The active
  // second layer decides, so the answer is off for both; going by the order of the list would have
  // switched them on.
  const Value both = t.run("type.openType.standardLigatures", Value{{"layers", {a, b}}});
  EXPECT_EQ(both, (Value{{"feature", "liga"}, {"on", false}})) << "the second layer had ligatures on";
  EXPECT_FALSE(t.text("second").char_runs().front().style.ligatures);
  EXPECT_FALSE(t.text("first").char_runs().front().style.ligatures);
}

}  // namespace
}  // namespace ostrel::cmds::type
