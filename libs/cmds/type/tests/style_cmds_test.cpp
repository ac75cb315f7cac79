// The named-style commands on documents built in memory: text that uses a style follows its new
// definition and keeps its own overrides; targets, ranges and ids are read as the panels send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;

// No runs are set, so the text starts with what char_runs() derives: one run over the whole text,
// at the plain size of 12.
doc::Layer text_layer(std::string name, std::string text) {
  doc::TextLayer t;
  t.text = std::move(text);
  t.font_family = "Inter";
  return doc::Layer(std::move(name), doc::LayerContent(std::move(t)));
}

// A session with one open document, and shortcuts that look layers up by name. For commands, run
// expects success and error expects a failure.
struct Styles {
  engine::Session session;
  explicit Styles(std::vector<doc::Layer> layers) {
    doc::Document d("D", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
    for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  doc::LayerId id(std::string_view name) { return engine::test::id_of(document(), name); }
  std::vector<doc::text::TextRun> runs(std::string_view name) {
    return document().layer(id(name))->content.text()->char_runs();
  }
  // A failure is reported against the test but does not stop it; null comes back in place of the
  // answer.
  Value run(std::string_view cmd, Value params) {
    auto r = session.execute(cmd, std::move(params));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error().message());
    return r ? *r : Value(nullptr);
  }
  // Empty on success. The command really runs, so one that succeeds against expectation may change
  // the document for the cases after it.
  std::string error(std::string_view cmd, Value params) {
    auto r = session.execute(cmd, std::move(params));
    return r ? "" : r.error().message();
  }
};

TEST(Styles, ChangingAStyleKeepsTheOverridesOfTheTextThatUsesIt) {
  Styles s({text_layer("t", "AAAABBBB"), text_layer("other", "x")});
  const doc::LayerId t = s.id("t");
  // Ids count up from 1, as 0 stands for no character style. The name is made up when none is
  // given, and with fromSelection false the style holds what attrs names.
  EXPECT_EQ(s.run("type.characterStyle.new", Value{{"attrs", {{"size_pt", 20}}}, {"fromSelection", false}}),
            (Value{{"id", 1}, {"name", "Character Style 1"}}));
  EXPECT_EQ(s.run("type.characterStyle.apply", Value{{"id", 1}, {"layer", t.value}})["layers"], 1);
  // B's size set by hand: an override of the style.
  s.session.edit("hand", [&](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    doc::TextLayer& text = *d.layer_mut(t)->content.text();
    // The runs are made explicit before they are split, as the layer may hold none of its own. The
    // copy is taken first and both halves are then set to 4 bytes, so together they still cover
    // all 8.
    text.runs = text.char_runs();
    doc::text::TextRun b = text.runs[0];
    text.runs[0].len = 4;
    b.len = 4;
    // This half keeps its link to style 1, so 30 counts as an override of the style's 20.
    b.style.size_pt = 30;
    text.runs.push_back(b);
    return {};
  });
  const Value changed = s.run("type.characterStyle.set", Value{{"id", 1}, {"attrs", {{"size_pt", 24}}}});
  EXPECT_EQ(changed["layers"], 1) << "only the layer that uses the style changes";
  auto runs = s.runs("t");
  ASSERT_EQ(runs.size(), 2u);
  // The first half had exactly the style's old value, 20, so it follows to 24. The second differed
  // from it and keeps 30.
  EXPECT_EQ(runs[0].style.size_pt, 24);
  EXPECT_EQ(runs[1].style.size_pt, 30);

  // Clearing wins when one call both clears and sets the same attribute: the size becomes 12, not
  // 50.
  s.run("type.characterStyle.set", Value{{"id", 1}, {"clear", {"size_pt"}}, {"attrs", {{"size_pt", 50}}}});
  runs = s.runs("t");
  EXPECT_EQ(runs[0].style.size_pt, 12) << "a cleared attribute falls back to the plain size";
  EXPECT_EQ(runs[1].style.size_pt, 30);

  // Deleting the style keeps every character's look.
  const std::vector<doc::text::TextRun> before = s.runs("t");
  EXPECT_EQ(s.run("type.characterStyle.delete", Value{{"id", 1}}), (Value{{"deleted", 1}, {"layers", 1}}));
  const std::vector<doc::text::TextRun> after = s.runs("t");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The link to the style goes, while the sizes 12 and 30 stay as they were.
    EXPECT_FALSE(after[i].style.style_sheet);
    EXPECT_EQ(after[i].style.size_pt, before[i].style.size_pt);
  }
}

// A style change lays out again only the layers whose runs it changes: the others keep the cache
// they had (here none at all), and the step is recorded whether or not any text changed.
TEST(Styles, AStyleChangeLaysOutOnlyTheLayersThatUseIt) {
  Styles s({text_layer("uses", "styled"), text_layer("plain", "plain"), text_layer("also plain", "x")});
  const doc::LayerId uses = s.id("uses");
  s.run("type.characterStyle.new", Value{{"attrs", {{"size_pt", 20}}}, {"fromSelection", false}});
  s.run("type.characterStyle.apply", Value{{"id", 1}, {"layer", uses.value}});
  // The first style commands normalised every layer's runs and drew them; forget the drawings of the
  // layers without the style, so a layout of them shows.
  s.session.edit("forget", [&](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    for (const char* name : {"plain", "also plain"})
      d.layer_mut(engine::test::id_of(d, name))->content.text()->cache.reset();
    return {};
  });
  const auto history = [&] { return s.session.active_doc()->history.undo_entries().size(); };
  const std::size_t steps = history();
  EXPECT_EQ(s.run("type.characterStyle.set", Value{{"id", 1}, {"attrs", {{"size_pt", 22}}}})["layers"], 1);
  EXPECT_EQ(history(), steps + 1);
  EXPECT_EQ(s.session.active_doc()->history.current_label(), "Style Options");
  ASSERT_TRUE(s.document().layer(uses)->content.text()->cache);
  EXPECT_FALSE(s.document().layer(uses)->content.text()->cache->content_bounds().is_empty());
  // A cache here would come from the style change, since both were reset after the commands before
  // it.
  for (const char* name : {"plain", "also plain"}) {
    EXPECT_FALSE(s.document().layer(s.id(name))->content.text()->cache) << name << " was laid out again";
  }

  // The other extreme is a document without type. Creating and changing a style still works there,
  // reaches 0 layers and records a step.
  Styles empty({engine::test::pixel_layer("p")});
  empty.run("type.characterStyle.new", Value::object());
  const std::size_t before = empty.session.active_doc()->history.undo_entries().size();
  EXPECT_EQ(empty.run("type.characterStyle.set", Value{{"id", 1}, {"attrs", {{"size_pt", 22}}}})["layers"],
            0);
  EXPECT_EQ(empty.session.active_doc()->history.undo_entries().size(), before + 1);
}

TEST(Styles, ARangeSplitsRunsAndNoneJoinsThemAgain) {
  Styles s({text_layer("t",
                       "ab\xC3\xA9"
                       "defgh")});  // "é" is two bytes
  const doc::LayerId t = s.id("t");
  s.run("type.characterStyle.new", Value{{"attrs", {{"underline", true}}}});
  // The ends may come in either order: 5 and 2 cover é, d and e, which are 2+1+1 = 4 bytes after
  // the 2 bytes of ab. That leaves runs of 2, 4 and 3 bytes.
  EXPECT_EQ(
      s.run("type.characterStyle.apply", Value{{"id", 1}, {"layer", t.value}, {"range", {5, 2}}})["current"],
      (Value{
          {"character", 1}, {"characterOverride", false}, {"paragraph", 0}, {"paragraphOverride", false}}));
  auto runs = s.runs("t");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].len, 2u);
  EXPECT_EQ(runs[1].len, 4u) << "characters 2 to 5 in bytes";
  EXPECT_TRUE(runs[1].style.underline);
  // A caret changes no character.
  EXPECT_EQ(s.run("type.characterStyle.apply",
                  Value{{"id", nullptr}, {"layer", t.value}, {"range", {3, 3}}})["layers"],
            0);
  // Id 0 takes the style off, and its underline with it. The three runs are then alike and are
  // merged into one.
  s.run("type.characterStyle.apply", Value{{"id", 0}, {"layer", t.value}, {"range", {2, 5}}});
  EXPECT_EQ(s.runs("t").size(), 1u);
}

TEST(Styles, ParagraphStylesReachTouchedParagraphsAndBasicParagraphIsProtected) {
  // The text is 8 characters long, so offset 8 lies after the final line break.
  Styles s({text_layer("t", "one\ntwo\n")});
  const doc::LayerId t = s.id("t");
  s.run("type.paragraphStyle.new", Value{{"name", "Centred"}, {"attrs", {{"align", "Center"}}}});
  // The caret at the very end touches the last line and the empty paragraph after the break.
  s.run("type.paragraphStyle.apply", Value{{"id", 1}, {"layer", t.value}, {"range", {8, 8}}});
  const auto paras = s.document().layer(t)->content.text()->paragraph_runs();
  ASSERT_GE(paras.size(), 2u);
  EXPECT_FALSE(paras.front().style.style_sheet);
  EXPECT_EQ(paras.back().style.style_sheet, 1u);
  const Value listed = s.run("type.paragraphStyle.list", Value::object());
  // The basic style leads the list, so the new one with id 1 is at index 1.
  EXPECT_EQ(listed["styles"][0]["name"], "Basic Paragraph");
  EXPECT_EQ(listed["styles"][1]["paragraphAttrs"], (Value{{"align", "Center"}}));
}

TEST(Styles, ErrorsNameWhatIsWrong) {
  Styles s({text_layer("t", "text"), engine::test::pixel_layer("p")});
  s.session.active_doc()->active = s.id("t");
  s.session.active_doc()->selected = {s.id("t")};
  // Creates character style 1, which several cases below refer to. It is not applied to the text,
  // which is why redefine finds no style there.
  s.run("type.characterStyle.new", Value::object());
  // Id 0 differs by kind: for paragraphs it is the protected basic style, for characters there is
  // no such style to change. An id of 2.0 is refused although it is whole, a name of blanks counts
  // as missing, and an attribute with an unreadable value is reported like an unknown one.
  const struct {
    const char* cmd;
    Value params;
    const char* message;
  } cases[] = {
      {"type.paragraphStyle.delete", {{"id", 0}}, "Basic Paragraph can't be changed this way"},
      {"type.characterStyle.set", {{"id", 0}, {"attrs", Value::object()}}, "no style with id 0"},
      {"type.characterStyle.rename", {{"id", 1}, {"name", "   "}}, "missing `name`"},
      {"type.characterStyle.duplicate", Value::object(), "missing `id`"},
      {"type.characterStyle.delete", {{"id", 2.0}}, "`id` = 2.0 is not a valid id (0..=4294967295)"},
      {"type.characterStyle.set",
       {{"id", 1}, {"attrs", {{"align", "Center"}}}},
       "character styles have no paragraph attributes"},
      {"type.characterStyle.new", {{"attrs", {{"style_sheet", 3}}}}, "unknown style attributes: style_sheet"},
      {"type.characterStyle.new", {{"attrs", {{"size_pt", "big"}}}}, "unknown style attributes: size_pt"},
      {"type.characterStyle.new", {{"attrs", 3}}, "`attrs` must be an object"},
      {"type.characterStyle.apply",
       {{"id", 1}, {"layers", Value::array()}},
       "no type layer to apply the style to"},
      {"type.characterStyle.redefine",
       {{"layer", s.id("t").value}},
       "the selected text has no character style"},
  };
  // The words are searched for, not compared whole, because the full message can start with a
  // prefix that names the command.
  for (const auto& c : cases) {
    EXPECT_NE(s.error(c.cmd, c.params).find(c.message), std::string::npos)
        << c.cmd << " " << c.params.dump() << ": " << s.error(c.cmd, c.params);
  }
  // Only a pixel layer selected: nothing to target.
  s.session.active_doc()->active = s.id("p");
  // Both the active layer and the selection are moved, so neither can still supply the text layer
  // as a target.
  s.session.active_doc()->selected = {s.id("p")};
  EXPECT_NE(s.error("type.characterStyle.clearOverride", Value::object()).find("select a type layer"),
            std::string::npos);
}

// The panels' keys store the model fields type.setStyle sets with them; a model key of the wrong
// form given beside them is dropped.
TEST(Styles, PanelKeysStoreTheFieldsTheySet) {
  Styles s({text_layer("t", "text")});
  // A panel key is translated: size to size_pt, leading to leading_pt, and a hex colour to mode,
  // four components and alpha. Automatic leading is kept as null, which differs from leaving the
  // attribute out. An unreadable size_pt is dropped beside a valid size, though alone it is an
  // error.
  const struct {
    Value attrs;
    Value character;  // the stored character attributes
  } cases[] = {
      {{{"size", 20}}, {{"size_pt", 20}}},
      {{{"color", "#ff0000"}}, {{"color", {{"alpha", 1}, {"c", {1, 0, 0, 0}}, {"mode", "Rgb"}}}}},
      {{{"leading", 30}, {"tracking", 50}}, {{"leading_pt", 30}, {"tracking", 50}}},
      {{{"leading", "auto"}}, {{"leading_pt", nullptr}}},
      {{{"size", 14}, {"size_pt", "big"}}, {{"size_pt", 14}}},
      {{{"size_pt", 12}, {"underline", true}}, {{"size_pt", 12}, {"underline", true}}},
  };
  for (const auto& c : cases) {
    const Value made = s.run("type.characterStyle.new", Value{{"attrs", c.attrs}, {"fromSelection", false}});
    const Value listed = s.run("type.characterStyle.list", Value::object());
    // New styles go to the end of the list; the id check confirms that the last entry is the one
    // just made.
    const Value& entry = listed["styles"][listed["styles"].size() - 1];
    EXPECT_EQ(entry["id"], made["id"]);
    EXPECT_EQ(entry["attrs"], c.character) << c.attrs.dump();
  }
  // "font" names the family; the face stays what weight and slant pick.
  s.run("type.characterStyle.new", Value{{"attrs", {{"font", "Inter"}}}, {"fromSelection", false}});
  Value listed = s.run("type.characterStyle.list", Value::object());
  EXPECT_EQ(listed["styles"][listed["styles"].size() - 1]["attrs"]["font_family"], "Inter");

  // A paragraph key: the model value for a paragraph style, dropped by a new character style and
  // refused by the options of one.
  const Value para = s.run("type.paragraphStyle.new",
                           Value{{"attrs", {{"align", "center"}, {"size", 9}}}, {"fromSelection", false}});
  listed = s.run("type.paragraphStyle.list", Value::object());
  const Value& entry = listed["styles"][listed["styles"].size() - 1];
  EXPECT_EQ(entry["id"], para["id"]);
  // The panel's lower-case word becomes the model's Center, and one set of attributes is split
  // into paragraph and character parts.
  EXPECT_EQ(entry["paragraphAttrs"], (Value{{"align", "Center"}}));
  EXPECT_EQ(entry["characterAttrs"], (Value{{"size_pt", 9}}));
  const Value dropped = s.run("type.characterStyle.new",
                              Value{{"attrs", {{"align", "center"}, {"size", 9}}}, {"fromSelection", false}});
  listed = s.run("type.characterStyle.list", Value::object());
  EXPECT_EQ(listed["styles"][listed["styles"].size() - 1]["attrs"], (Value{{"size_pt", 9}}));
  EXPECT_EQ(
      s.error("type.characterStyle.set", Value{{"id", dropped["id"]}, {"attrs", {{"align", "center"}}}}),
      "invalid parameters for `type.characterStyle.set`: character styles have no paragraph attributes");
  // The offending keys are listed in one message, a known key with an unreadable value next to an
  // unknown one.
  EXPECT_EQ(s.error("type.characterStyle.new", Value{{"attrs", {{"size", "big"}, {"zoom", 2}}}}),
            "invalid parameters for `type.characterStyle.new`: unknown style attributes: size, zoom");
}

TEST(Styles, RedefineTakesTheFormattingOfTheTargetedText) {
  Styles s({text_layer("t", "abcd")});
  const doc::LayerId t = s.id("t");
  s.run("type.characterStyle.new", Value{{"attrs", {{"size_pt", 20}}}, {"apply", true}, {"layer", t.value}});
  s.session.edit("hand", [&](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    doc::TextLayer& text = *d.layer_mut(t)->content.text();
    // Italic is set on the stored runs without touching their link, which makes it an override.
    // The style has to be applied first, as a fresh layer from text_layer has no stored runs to
    // loop over.
    for (doc::text::TextRun& run : text.runs) run.style.italic = true;
    return {};
  });
  const Value done = s.run("type.characterStyle.redefine", Value{{"layer", t.value}});
  EXPECT_EQ(done["id"], 1);
  // The hand-set italic is now part of the style, so the text matches it and no override is left.
  EXPECT_EQ(done["current"]["characterOverride"], false);
  const Value listed = s.run("type.characterStyle.list", Value{{"layer", t.value}});
  EXPECT_EQ(listed["styles"][1]["attrs"], (Value{{"italic", true}, {"size_pt", 20}}));
}

}  // namespace
}  // namespace ostrel::cmds::type
