// Point and paragraph text turned into each other, placeholder text and the refresh of every type
// layer, on type set in the fixture font (a B is 60 pixels wide at 100 pt, the space 25).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "type_convert_cmds.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::text::TextAlign;
using testing::type_layer;
using testing::TypeDoc;

// Takes the point text from type_layer and swaps its shape for a box. The transform stays the
// identity, so the box numbers are also document coordinates. One paragraph run spans the whole
// text, which makes the alignment hold for all of it.
doc::Layer box_layer(std::string name, std::string text, doc::text::TextShape::Box box, TextAlign align = TextAlign::Left) {
  doc::Layer layer = type_layer(std::move(name), std::move(text));
  doc::TextLayer& t = *layer.content.text();
  t.shape = box;
  doc::text::ParagraphRun p;
  // The length is read from the layer because the text parameter has already been moved from.
  p.len = t.text.size();
  p.style.align = align;
  t.paragraphs = {p};
  return layer;
}

TEST(ConvertToPointText, WrappedLinesBecomeHardBreaks) {
  // 150 pixels hold "BB " but not "BB BB": three lines of one paragraph.
  TypeDoc t({box_layer("BB BB BB", "BB BB BB", {10, 0, 150, 400}), box_layer("one", "BB", {10, 0, 200, 400}, TextAlign::Center)});
  // "BB " is 120 + 25 = 145 pixels and fits in 150, while "BB BB" needs 265. Three lines result,
  // so two breaks go in.
  EXPECT_EQ(t.run("type.convertToPointText", Value{{"layer", "BB BB BB"}}), (Value{{"inserted", 2}}));
  // The first layer was named after its text, so its name follows the change and is now "BB". The
  // layer "one" has a name unlike its text and keeps it.
  const doc::TextLayer& text = t.text("BB");
  // The space at each wrap stays in front of the inserted break, so no character of the text is
  // lost.
  EXPECT_EQ(text.text, "BB \nBB \nBB");
  EXPECT_TRUE(text.shape.is_point());
  EXPECT_EQ(text.transform.m[4], 10) << "the origin moves to where the first line starts";
  EXPECT_GT(text.transform.m[5], 0) << "and down to its baseline";
  EXPECT_EQ(t.label(), "Convert to Point Text");

  // Nothing wraps, and the origin of centred text is the middle of the box: 10 + 200 / 2.
  EXPECT_EQ(t.run("type.convertToPointText", Value{{"layer", "one"}}), (Value{{"inserted", 0}}));
  EXPECT_EQ(t.text("one").transform.m[4], 110);
  EXPECT_EQ(t.text("one").text, "BB");
  EXPECT_EQ(t.error("type.convertToPointText", Value{{"layer", "one"}}),
            "command `type.convertToPointText` is not available right now: the type layer is already point text");
}

TEST(ConvertToParagraphText, FitsABoxAroundTheTextWithoutMovingIt) {
  TypeDoc t({type_layer("BB", "BB", geom::Affine::translate(20, 100))});
  const Value got = t.run("type.convertToParagraphText", Value{{"layer", "BB"}});
  // The line box is 120 wide; half an em (50 pixels) is added along the line and across it.
  const Value& box = got["box"];
  // Stops the test here if the box is not four numbers, since the checks below index into it.
  ASSERT_EQ(box.size(), 4u) << got.dump();
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 170);
  const doc::TextLayer& text = t.text("BB");
  const doc::text::TextShape::Box* frame = text.shape.as_box();
  ASSERT_TRUE(frame);
  // The box lies in text space and starts at 0; the 20 pixels of offset stay in the transform.
  EXPECT_EQ(frame->x, 0);
  EXPECT_EQ(frame->width, 170);
  EXPECT_EQ(text.transform.m[4], 20);
  // Back to point text: the baseline lands where it was, nothing wrapped.
  EXPECT_EQ(t.run("type.convertToPointText"), (Value{{"inserted", 0}}));
  // The comparison has a tolerance because the position has gone through two conversions in
  // floating point.
  EXPECT_NEAR(t.text("BB").transform.m[4], 20, 1e-3);
  EXPECT_NEAR(t.text("BB").transform.m[5], 100, 1e-3);
}

TEST(ConvertText, LocksAndKindsAreChecked) {
  std::vector<doc::Layer> layers;
  layers.push_back(type_layer("all", "BB"));
  layers.back().locks.all = true;
  layers.push_back(type_layer("pixels locked", "BB"));
  // Locked pixels and position do not stop a conversion, as the last call shows; the lock on
  // everything does.
  layers.back().locks.pixels = true;
  layers.back().locks.position = true;
  layers.push_back(engine::test::pixel_layer("pixels"));
  TypeDoc t(std::move(layers));
  // The active layer is one that can be converted, so the two errors below prove that the `layer`
  // parameter decides the target.
  t.activate("pixels locked");
  EXPECT_EQ(t.error("type.convertToParagraphText", Value{{"layer", "all"}}),
            "Could not complete your request because the layer \"all\" is locked");
  EXPECT_EQ(t.error("type.convertToParagraphText", Value{{"layer", "pixels"}}),
            "layer " + std::to_string(t.id("pixels").value) + " is a Pixel layer, not a type layer");
  // Refused commands leave no undo step. This must be checked before the successful run, which
  // edits the document.
  EXPECT_EQ(t.steps(), 0u);
  t.run("type.convertToParagraphText", Value{{"layer", "pixels locked"}});
  EXPECT_TRUE(t.text("pixels locked").shape.as_box());
}

TEST(PasteLoremIpsum, InsertsThePassageAtACharacter) {
  // The expected carets and sizes below are built on this length: 5 + 445 = 450 at the end of
  // "Hello", 2 + 445 = 447 after "He".
  ASSERT_EQ(LOREM_IPSUM.size(), 445u);
  struct Case {
    Value params;
    std::uint64_t caret;
    std::size_t at;  // byte where the passage begins
  };
  // Without `at` the passage goes to the end of the text. A position past the end, 99, is brought
  // back to 5, and a negative one also means the end, not the start.
  const Case cases[] = {
      {Value::object(), 450, 5}, {Value{{"at", 2}}, 447, 2},  {Value{{"at", 99}}, 450, 5},
      {Value{{"at", -1}}, 450, 5},
  };
  for (const Case& c : cases) {
    TypeDoc t({type_layer("Hello", "Hello")});
    // The command inserts into the active type layer; with none active it would make a new layer,
    // as the next test shows.
    t.activate("Hello");
    const doc::LayerId id = t.id("Hello");  // the name follows the text, so the id finds the layer
    EXPECT_EQ(t.run("type.pasteLoremIpsum", c.params), (Value{{"caret", c.caret}})) << c.params.dump();
    const std::string& text = t.document().layer(id)->content.text()->text;
    EXPECT_EQ(text.substr(c.at, LOREM_IPSUM.size()), LOREM_IPSUM);
    EXPECT_EQ(text.size(), 450u);
  }
  TypeDoc t({type_layer("Hello", "Hello")});
  t.activate("Hello");
  const doc::LayerId id = t.id("Hello");
  EXPECT_EQ(t.error("type.pasteLoremIpsum", Value{{"at", "2"}}),
            "invalid parameters for `type.pasteLoremIpsum`: `at` must be a number, not \"2\"");
  EXPECT_EQ(t.steps(), 0u);
  t.run("type.pasteLoremIpsum");
  ASSERT_TRUE(t.document().layer(id));
  // The name is cut at 40 bytes: the 5 of "Hello" and the first 35 of the passage.
  EXPECT_EQ(t.document().layer(id)->name.str(), ("Hello" + std::string(LOREM_IPSUM)).substr(0, 40))
      << "an automatic name follows the new text";
  EXPECT_EQ(t.label(), "Paste Lorem Ipsum");
}

TEST(PasteLoremIpsum, WithoutAnActiveTypeLayerMakesAParagraphLayer) {
  struct Case {
    std::uint32_t height;
    float resolution;
    Value params;
    double size;
  };
  // The default size is a twentieth of the document height, converted to points and kept within 6
  // to 72. A height of 800 gives 40 pixels, which is 40 pt at 72 ppi and 40 * 72 / 300 = 9.6 pt at
  // 300. A height of 100 would give 5 and is raised to 6; 4000 would give 200 and is lowered to
  // 72. An explicit size replaces the default.
  const Case cases[] = {{800, 72, Value::object(), 40},         {800, 300, Value::object(), 9.6},
                        {100, 72, Value::object(), 6},          {4000, 72, Value::object(), 72},
                        {800, 72, Value{{"new", true}, {"size", 30}}, 30}};
  for (const Case& c : cases) {
    TypeDoc t({engine::test::pixel_layer("pixels")}, 1000, c.height);
    // The fixture takes no resolution, so it is set by an edit before the command reads it.
    t.session.edit("res", [&](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
      d.resolution_dpi = c.resolution;
      return {};
    });
    const Value got = t.run("type.pasteLoremIpsum", c.params);
    // The new layer is found through the id in the result, so the test does not depend on its
    // name.
    const doc::Layer* made = t.document().layer(doc::LayerId{got["layer"].get<std::uint64_t>()});
    ASSERT_TRUE(made && made->content.text());
    const doc::TextLayer& text = *made->content.text();
    EXPECT_EQ(text.text, LOREM_IPSUM);
    EXPECT_NEAR(text.size_pt, c.size, 1e-4) << c.height << " at " << c.resolution;
    const doc::text::TextShape::Box* box = text.shape.as_box();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->width, 800, 1e-3);
    // The box takes 80 percent of the document each way: 800 of the 1000 pixels of width, and 640
    // for a height of 800.
    EXPECT_NEAR(box->height, 0.8 * c.height, 1e-3);
  }
}

TEST(UpdateAllTextLayers, RefreshesTypeLayersInGroupsToo) {
  // One type layer at the top and one inside the group make the count 2; the pixel layer beside
  // the nested one is not counted.
  TypeDoc t({type_layer("a", "BB"), engine::test::group_layer("g", {type_layer("b", "B"), engine::test::pixel_layer("p")})});
  EXPECT_EQ(t.run("type.updateAllTextLayers"), (Value{{"updated", 2}}));
  EXPECT_EQ(t.label(), "Update All Text Layers");
  TypeDoc none({engine::test::pixel_layer("p")});
  EXPECT_EQ(none.error("type.updateAllTextLayers"),
            "command `type.updateAllTextLayers` is not available right now: the document has no type layers");
}

}  // namespace
}  // namespace ostrel::cmds::type
