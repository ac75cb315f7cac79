// New Type Layer, Edit Type, Set Type Style, the size steps, Rasterize Type, Type Layer Info and the
// default type styles, run through the session on documents built in memory. Rendered text uses the
// text engine's fixture font "Fixture Sans", whose 'B' is a box 50..450 by 0..750 units of a
// 1000-unit em, so its pixels are known without the renderer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "fixture_fonts.hpp"
#include "session_fixture.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using engine::EngineResult;

// A GoogleTest ASSERT returns from the function it stands in, which must return void. It cannot be
// used in a constructor, hence this helper; a failure is reported, but the test that called it
// goes on.
void register_fonts() { ASSERT_TRUE(testing::register_fixture_fonts()); }

doc::Layer fixture_text_layer(std::string name, std::string text, float size = 12, std::string family = "Fixture Sans") {
  doc::TextLayer t;
  t.text = std::move(text);
  doc::text::CharStyle style;
  style.font_family = std::move(family);
  style.size_pt = size;
  // The lengths are read after the text has been moved in, so one character run and one paragraph
  // run cover it in bytes. An empty text gets zero-length runs.
  t.runs = {{t.text.size(), style}};
  t.paragraphs = {{t.text.size(), {}}};
  t.sync_summary();
  return doc::Layer(std::move(name), doc::LayerContent(std::move(t)));
}

// Holds a session with one 100 by 100 RGB document of 8 bits, and every helper works on the active
// document. document, layer and text hand out references into it, so take them again after a
// command that may change the layer.
struct TypeSession {
  engine::Session session;
  explicit TypeSession(std::vector<doc::Layer> layers = {}) {
    register_fonts();
    doc::Document d("D", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  doc::LayerId id(std::string_view name) { return engine::test::id_of(document(), name); }
  // The id must belong to a layer of the document: the pointer is used without a check. text()
  // asks in addition that it be a type layer.
  const doc::Layer& layer(doc::LayerId id) { return *document().layer(id); }
  const doc::TextLayer& text(doc::LayerId id) { return *layer(id).content.text(); }
  // Sets the active layer and the selection directly on the document state, past the commands, so
  // no history step is recorded and step counts are not disturbed.
  void activate(doc::LayerId id) {
    session.active_doc()->active = id;
    session.active_doc()->selected = {id};
  }
  // A refusal is reported but does not end the test; the caller then gets a null value instead of
  // an answer.
  Value run(std::string_view cmd, Value params) {
    auto r = session.execute(cmd, std::move(params));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error().message());
    return r ? *r : Value(nullptr);
  }
  // Checks along the way that a refused command leaves the history as long as it was. A command
  // that unexpectedly succeeds gives an empty string, which then differs from the expected
  // message.
  std::string error(std::string_view cmd, Value params) {
    const std::size_t steps = session.active_doc()->history.entries().size();
    auto r = session.execute(cmd, std::move(params));
    EXPECT_EQ(session.active_doc()->history.entries().size(), steps) << cmd << " recorded a step";
    return r ? "" : r.error().message();
  }
  std::string last_step() { return session.active_doc()->history.current_label(); }
  // Changes the document outside the commands.
  void change(const std::function<void(doc::Document&)>& f) {
    // This goes through session.edit and so takes a history step of its own; tests that compare
    // step counts read the count after it. Nothing is rendered here, so a type layer without a
    // cache stays without one.
    auto ok = session.edit("set up", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      f(d);
      return {};
    });
    ASSERT_TRUE(ok);
  }
};

std::array<float, 4> pixel(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::array<float, 4> out{};
  s.read_pixel(x, y, out);
  return out;
}

TEST(TypeCreate, MakesPointTextInTheForegroundColourAboveTheActiveLayer) {
  TypeSession s({engine::test::pixel_layer("bottom"), engine::test::pixel_layer("top")});
  s.activate(s.id("bottom"));
  s.session.tools.foreground = {0.25f, 0.5f, 1.0f, 0.75f};
  // The first line is blank, so the name comes from the second one, trimmed. The text itself keeps
  // its leading break and spaces, and just the \r\n is normalised.
  const Value made = s.run("type.create", Value{{"text", "\n  Hello\r\nworld"}});
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  EXPECT_EQ(s.last_step(), "New Type Layer");
  EXPECT_EQ(s.session.active_doc()->active, id);
  EXPECT_EQ(s.document().layers[1].id, id) << "directly above the active layer";
  EXPECT_EQ(s.layer(id).name.str(), "Hello");
  const doc::TextLayer& t = s.text(id);
  EXPECT_EQ(t.text, "\n  Hello\nworld");
  EXPECT_TRUE(t.shape.is_point());
  // Without x and y the text starts at the document's origin.
  EXPECT_EQ(t.transform, (geom::Affine{{1, 0, 0, 1, 0, 0}}));
  EXPECT_EQ(t.antialias, doc::text::AntiAlias::Smooth);
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_EQ(t.runs[0].style.font_family, "Inter");
  EXPECT_EQ(t.runs[0].style.size_pt, 12);
  // The three colour components go into the first three slots, the fourth slot stays 0, and the
  // foreground's 0.75 becomes the separate alpha.
  EXPECT_EQ(t.color, (color::Color{color::ColorMode::Rgb, {0.25f, 0.5f, 1.0f, 0}, 0.75f}));
  EXPECT_TRUE(t.cache) << "rendered on creation";
  EXPECT_FALSE(made.contains("warnings"));

  const Value empty = s.run("type.create", Value{{"text", ""}, {"x", 5}, {"y", 6}});
  // An empty text still makes a layer, with a zero rectangle for bounds even though x and y were
  // given.
  EXPECT_EQ(empty["bounds"], (Value{0, 0, 0, 0}));
  EXPECT_EQ(s.layer(doc::LayerId{empty["layer"].get<std::uint64_t>()}).name.str(), "Type Layer");

  const Value named = s.run("type.create", Value{{"text", "x"}, {"name", "Mine"}, {"box", {1, 2, 3}}});
  const doc::LayerId n{named["layer"].get<std::uint64_t>()};
  EXPECT_EQ(s.layer(n).name.str(), "Mine");
  EXPECT_TRUE(s.text(n).shape.is_point()) << "a box of three is no box";

  const Value boxed = s.run("type.create", Value{{"text", "x"}, {"box", {10, 20, 30, 40}}, {"align", "center"},
                                                 {"size", 20}, {"orientation", "vertical"}});
  const doc::TextLayer& b = s.text(doc::LayerId{boxed["layer"].get<std::uint64_t>()});
  // The box's size goes into the shape, which starts at 0,0, and its position into the transform,
  // so 10 and 20 appear in m[4] and m[5].
  EXPECT_EQ(b.shape, (doc::text::TextShape::Box{0, 0, 30, 40}));
  EXPECT_EQ(b.transform.m[4], 10);
  EXPECT_EQ(b.transform.m[5], 20);
  EXPECT_EQ(b.orientation, doc::text::Orientation::Vertical);
  EXPECT_EQ(b.paragraphs[0].style.align, doc::text::TextAlign::Center);
  EXPECT_EQ(b.size_pt, 20);

  // A font that is not installed does not stop the command: the layer is made and the answer
  // carries a warning.
  const Value missing = s.run("type.create", Value{{"text", "x"}, {"font", "No Such Family"}});
  EXPECT_EQ(missing["warnings"],
            (Value{"font 'No Such Family' is not installed; text may render using a fallback face"}));
}

TEST(TypeCreate, RefusesBadParametersAndChangesNothing) {
  TypeSession s;
  // The refusals cover a box of zero width, a capitalised orientation, a size below the lower
  // limit of 0.1 and a kerning word outside the three allowed.
  const struct {
    Value params;
    const char* message;
  } cases[] = {
      {{{"box", {0, 0, 0, 10}}}, "box width and height must be positive"},
      {{{"orientation", "Vertical"}}, "orientation must be horizontal or vertical"},
      {{{"size", 0.05}}, "size must be between 0.1 and 1296 pt"},
      {{{"kerning", "auto"}}, R"(kerning must be a number (1/1000 em) or "metrics", "optical" or "off")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.error("type.create", c.params), std::string("invalid parameters for `type.create`: ") + c.message);
  }
  // error() has compared the history already; this makes sure that no half-made layer stayed in
  // the document either.
  EXPECT_TRUE(s.document().layers.empty());
}

TEST(TypeRender, TheRenderedBoxIsWhereTheFontPutsIt) {
  TypeSession s;
  const Value made = s.run("type.create", Value{{"text", "B"}, {"font", "Fixture Sans"}, {"size", 100}, {"x", 10}, {"y", 90}});
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  // 72 pixels per inch: a point is a pixel, the em 100 pixels. The box runs from 5 to 45 pixels
  // right of the origin and 75 pixels up from the baseline.
  EXPECT_EQ(made["bounds"], (Value{15, 15, 55, 90}));
  const raster::Surface& cache = *s.text(id).cache;
  // The cache is read in document coordinates. The right and bottom edges of the bounds are
  // exclusive, so 54,89 is the last pixel inside, while 14,50 and 30,90 lie just outside and must
  // be fully transparent.
  EXPECT_EQ(pixel(cache, 15, 15), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(cache, 54, 89), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(cache, 14, 50)[3], 0);
  EXPECT_EQ(pixel(cache, 30, 90)[3], 0);

  // Moved and scaled, it is drawn again where it now is.
  s.run("type.edit", Value{{"layer", id.value}, {"move", {3, 4}}});
  // The move is added to the position: 15 + 3, 15 + 4, 55 + 3 and 90 + 4.
  EXPECT_EQ(s.run("type.info", Value{{"layer", id.value}})["bounds"], (Value{18, 19, 58, 94}));
  // The damage has to take in the place the text left as well as the new one, together 15,15 to
  // 58,94.
  EXPECT_EQ(s.session.active_doc()->damage, (engine::Damage{true, {0, 0, 256, 256}}));
  // The transform replaces the earlier one, including the move. At half size the box runs from x
  // 2.5 to 22.5 and from y 80 - 37.5 = 42.5 to 80; rounding outwards gives 2, 42, 23, 80.
  const Value scaled = s.run("type.edit", Value{{"layer", id.value}, {"transform", {0.5, 0, 0, 0.5, 0, 80}}});
  EXPECT_EQ(scaled["bounds"], (Value{2, 42, 23, 80}));
  // A transform far too large to draw gives bounded work, not an abort.
  const Value huge = s.run("type.edit", Value{{"layer", id.value}, {"transform", {1e7, 0, 0, 1e7, 0, 0}}});
  EXPECT_EQ(huge["bounds"], (Value{0, 0, 0, 0}));
}

TEST(TypeRender, ARasterTheMachineCannotHoldLeavesTheLayerAsItWas) {
  TypeSession s({fixture_text_layer("t", "BBB", 100)});
  // This is a copy, so refresh works outside the document. The first call, without a limit, fills
  // the cache that the refused one must leave in place.
  doc::TextLayer t = s.text(s.id("t"));
  ASSERT_TRUE(refresh(s.document(), t));
  const doc::TextLayer before = t;
  t.text = "BBBBBB";
  // The last argument limits the memory for the raster; 1024 is far too little for six letters at
  // 100 pt. The refusal comes back as an error, and the old cache is still attached.
  const auto refused = refresh(s.document(), t, 1024);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("not enough memory for rendering the text"))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with("the document was not changed"));
  EXPECT_EQ(t.cache, before.cache);
}

TEST(TypeEdit, ChangesTextRunsAndGeometryInOrder) {
  TypeSession s({fixture_text_layer("abcdef", "abcdef"), fixture_text_layer("t", "abcdef")});
  const doc::LayerId auto_named = s.id("abcdef"), renamed = s.id("t");
  // Two runs of different sizes are needed to see which style a new text takes: 12 pt from the
  // first or 30 pt from the second.
  s.change([&](doc::Document& d) {
    doc::TextLayer& t = *d.layer_mut(auto_named)->content.text();
    t.runs = {{2, t.runs[0].style}, {4, t.runs[0].style}};
    t.runs[1].style.size_pt = 30;
  });
  s.run("type.edit", Value{{"layer", auto_named.value}, {"text", "xyz"}});
  EXPECT_EQ(s.last_step(), "Edit Type");
  EXPECT_EQ(s.text(auto_named).text, "xyz");
  EXPECT_EQ(s.text(auto_named).char_runs().size(), 1u);
  EXPECT_EQ(s.text(auto_named).char_runs()[0].style.size_pt, 12) << "the first run's style";
  EXPECT_EQ(s.layer(auto_named).name.str(), "xyz") << "an automatic name follows the text";

  // Without "end" the range reaches to the end of the text, and without "text" nothing is
  // inserted, so this deletes from index 2 on.
  s.run("type.edit", Value{{"layer", renamed.value}, {"replace", {{"start", 2}}}});
  EXPECT_EQ(s.text(renamed).text, "ab");
  EXPECT_EQ(s.layer(renamed).name.str(), "t") << "a name the user gave stays";
  // An end before the start removes nothing: X is inserted at 1 between a and b. Entries in "runs"
  // are stricter and refuse such a range.
  s.run("type.edit", Value{{"layer", renamed.value}, {"replace", {{"start", 1}, {"end", 0}, {"text", "X"}}}});
  EXPECT_EQ(s.text(renamed).text, "aXb");

  const Value out = s.run("type.edit", Value{{"layer", renamed.value},
                                             {"runs", {{{"start", 1}, {"end", 2}, {"underline", true}}}},
                                             {"box", {10, 20, 0, -5}},
                                             {"antialias", "Sharp"},
                                             {"name", "Named"}});
  EXPECT_EQ(out["layer"], renamed.value) << "the info object";
  const doc::TextLayer& t = s.text(renamed);
  // A width of 0 and a height of -5 are raised to 1 in an edit, where type.create refuses a box
  // that is not positive. The position goes into the transform as it does there.
  EXPECT_EQ(t.shape, (doc::text::TextShape::Box{0, 0, 1, 1}));
  EXPECT_EQ(t.transform, (geom::Affine{{1, 0, 0, 1, 10, 20}}));
  EXPECT_EQ(t.antialias, doc::text::AntiAlias::Smooth);
  EXPECT_EQ(s.layer(renamed).name.str(), "Named");
  // Underlining the middle character of "aXb" splits the single run into three.
  ASSERT_EQ(t.char_runs().size(), 3u);
  EXPECT_TRUE(t.char_runs()[1].style.underline);

  // Entries of the transform that are not numbers are not refused. The point is applied after the
  // transform, so 5 and 6 end up as the translation, and it turns the box back into point text.
  s.run("type.edit", Value{{"layer", renamed.value}, {"transform", {2, 0, 0, 2, "x", nullptr}}, {"point", {5, 6}}});
  EXPECT_EQ(s.text(renamed).transform, (geom::Affine{{2, 0, 0, 2, 5, 6}}));
  EXPECT_TRUE(s.text(renamed).shape.is_point());
}

TEST(TypeEdit, KerningAtACaretBecomesManual) {
  TypeSession s({fixture_text_layer("t", "AB\nd")});
  const doc::LayerId t = s.id("t");
  s.run("type.edit", Value{{"layer", t.value}, {"kernPair", {{"at", 1}, {"by", 20}}}});
  EXPECT_EQ(s.last_step(), "Kerning");
  // The value is stored on the character before the caret, so the A gets a run of its own and the
  // other three characters keep the old style.
  auto runs = s.text(t).char_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].len, 1u);
  EXPECT_EQ(runs[0].style.kerning, doc::text::Kerning::Off);
  EXPECT_EQ(runs[0].style.kern, 20) << "the fixture font has no kerning of its own";
  // Brings the pair close to the limit: 9990 + 100 would be 10090, and the stored value stops at
  // 10000.
  s.run("type.edit", Value{{"layer", t.value}, {"kerning", 9990}, {"range", {0, 1}}});
  s.run("type.edit", Value{{"layer", t.value}, {"kernPair", {{"at", 1}, {"by", 100}}}});
  EXPECT_EQ(s.text(t).char_runs()[0].style.kern, 10000);

  const std::string bad = "invalid parameters for `type.edit`: ";
  // The text is A, B, a break and d. A caret at 0 or 4 lacks a neighbour on one side, and at 2 the
  // neighbour is the break, so there is no pair; the last two cases fail on the numbers
  // themselves.
  const struct {
    Value pair;
    std::string message;
  } cases[] = {
      {{{"at", 0}, {"by", 1}}, bad + "kernPair needs a caret between two characters"},
      {{{"at", 4}, {"by", 1}}, bad + "kernPair needs a caret between two characters"},
      {{{"at", 2}, {"by", 1}}, bad + "no kerning pair at the caret (line break or line end)"},
      {{{"at", 1}, {"by", 20000}}, bad + "kernPair.by must be a number of 1/1000 em"},
      {{{"at", -1}, {"by", 1}}, bad + "kernPair.at must be a caret position (character index)"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.error("type.edit", Value{{"layer", t.value}, {"kernPair", c.pair}}), c.message);
}

TEST(TypeEdit, RefusesWhatIsNoTypeLayerOrLockedOrMalformed) {
  TypeSession s({engine::test::pixel_layer("p"), doc::Layer("adj", doc::LayerContent(doc::adjust::Adjustment())),
                 fixture_text_layer("t", "abc")});
  const auto p = s.id("p"), adj = s.id("adj"), t = s.id("t");
  s.activate(t);
  EXPECT_EQ(s.error("type.edit", Value{{"layer", p.value}, {"text", "x"}}),
            fmt::format("layer {} is a Pixel layer, not a type layer", p.value));
  EXPECT_EQ(s.error("type.edit", Value{{"layer", adj.value}, {"text", "x"}}),
            fmt::format("layer {} is an Adjustment layer, not a type layer", adj.value));
  EXPECT_EQ(s.error("type.edit", Value{{"layer", t.value}, {"runs", {{{"start", 3}, {"end", 1}}}}}),
            "invalid parameters for `type.edit`: runs[0]: `end` (1) is before `start` (3)");
  // The lock is set after the malformed request has been tried, so that refusal cannot come from
  // the lock.
  s.change([&](doc::Document& d) { d.layer_mut(t)->locks.all = true; });
  EXPECT_EQ(s.error("type.edit", Value{{"layer", t.value}, {"text", "x"}}),
            R"(Could not complete your request because the layer "t" is locked)");
  EXPECT_EQ(s.error("type.increaseSize", Value{{"layer", t.value}}),
            R"(Could not complete your request because the layer "t" is locked)");
  // Rasterizing does not ask for the locks.
  s.run("type.rasterize", Value{{"layer", t.value}});
  EXPECT_TRUE(s.layer(t).content.raster());
}

TEST(TypeSetStyle, StepsMoveEachCharactersOwnValue) {
  TypeSession s({fixture_text_layer("t", "ab\ncd", 10), fixture_text_layer("u", "xyz")});
  const doc::LayerId t = s.id("t"), u = s.id("u");
  // Returns a copy of one run's style, read afresh from the layer, so it can be compared after
  // each command.
  const auto style = [&](doc::LayerId id, std::size_t run = 0) { return s.text(id).char_runs()[run].style; };
  s.run("type.setStyle", Value{{"layer", t.value}, {"leadingBy", 2}});
  EXPECT_EQ(s.last_step(), "Set Type Style");
  // No leading was set, so the step starts from the automatic one, which is 12 for 10 pt type: 12
  // + 2 = 14. From then on the value is explicit, and the next step makes 16.
  EXPECT_EQ(style(t).leading_pt, 14.0f);
  s.run("type.setStyle", Value{{"layer", t.value}, {"leadingBy", 2}});
  EXPECT_EQ(style(t).leading_pt, 16.0f);
  // The absolute value is applied before the step, whatever the request holds: 12 - 100 is
  // negative and is raised to the minimum of 0.01.
  s.run("type.setStyle", Value{{"layer", t.value}, {"leading", 12}, {"leadingBy", -100}});
  EXPECT_EQ(style(t).leading_pt, 0.01f);
  // Here the sum of 10300 is cut to 10000. A step has a limit of its own, checked apart from the
  // result, as the refused leadingBy of 6000 shows further down.
  s.run("type.setStyle", Value{{"layer", t.value}, {"tracking", 9800}, {"trackingBy", 500}});
  EXPECT_EQ(style(t).tracking, 10000);
  s.run("type.setStyle", Value{{"layer", t.value}, {"tracking", 0}, {"trackingBy", 10500}});
  EXPECT_EQ(style(t).tracking, 10000) << "a step within its limit, a result clamped";
  s.run("type.setStyle", Value{{"layer", t.value}, {"size", 24}, {"trackingBy", 10}, {"range", {1, 4}}});
  // The range 1..4 covers b, the break and c, which leaves a and d as runs of one character on
  // either side.
  ASSERT_EQ(s.text(t).char_runs().size(), 3u);
  EXPECT_EQ(style(t, 1).size_pt, 24);
  EXPECT_EQ(style(t, 1).tracking, 10000);

  EXPECT_EQ(s.error("type.setStyle", Value{{"layer", t.value}, {"leadingBy", 6000}}),
            "invalid parameters for `type.setStyle`: leadingBy must be a number between -5000 and 5000");

  // Several layers: the whole text of each, one step, the first one described.
  const std::size_t steps = s.session.active_doc()->history.entries().size();
  // The range would cover one character, but with "layers" it is ignored and the whole of both
  // texts is underlined. The answer describes u because it is first in the list.
  const Value out = s.run("type.setStyle", Value{{"layers", {u.value, t.value}}, {"range", {0, 1}}, {"underline", true}});
  EXPECT_EQ(s.session.active_doc()->history.entries().size(), steps + 1);
  EXPECT_EQ(out["layer"], u.value);
  for (const auto id : {t, u})
    for (const auto& run : s.text(id).char_runs()) EXPECT_TRUE(run.style.underline);

  // Paragraph keys leave the characters alone and reach the paragraphs the range touches.
  const auto runs = s.text(t).char_runs();
  s.run("type.setStyle", Value{{"layer", t.value}, {"range", {0, 1}}, {"align", "center"}});
  // The range splits no character run when the request holds paragraph keys alone.
  EXPECT_EQ(s.text(t).char_runs(), runs);
  const auto paras = s.text(t).paragraph_runs();
  // "ab" and "cd" are separate paragraphs. The range 0..1 touches the first, so the second keeps
  // its default alignment.
  ASSERT_EQ(paras.size(), 2u);
  EXPECT_EQ(paras[0].style.align, doc::text::TextAlign::Center);
  EXPECT_EQ(paras[1].style.align, doc::text::TextAlign::Left);
}

TEST(TypeSetStyle, ShownMetricsComeThroughTheLayersScale) {
  TypeSession s({fixture_text_layer("t", "ab")});
  const doc::LayerId t = s.id("t");
  const auto set_transform = [&](geom::Affine m) {
    s.change([&](doc::Document& d) { d.layer_mut(t)->content.text()->transform = m; });
  };
  set_transform(geom::Affine{{2, 0, 0, 2, 0, 0}});
  s.run("type.setStyle", Value{{"layer", t.value}, {"metricsAsShown", true}, {"size", 24}, {"leading", "auto"}});
  // The layer draws at twice the size, so 24 as shown is stored as 12. The "auto" leading sent
  // along is no number and does not get in the way.
  EXPECT_EQ(s.text(t).size_pt, 12);
  // The determinant is 1 * 1 - 1 * 1 = 0, so no scale can be divided out and 30 is stored as
  // given.
  set_transform(geom::Affine{{1, 1, 1, 1, 0, 0}});
  s.run("type.setStyle", Value{{"layer", t.value}, {"metricsAsShown", true}, {"size", 30}});
  EXPECT_EQ(s.text(t).size_pt, 30) << "a singular transform converts nothing";
  set_transform(geom::Affine{{0.1, 0, 0, 0.1, 0, 0}});
  // The limits apply to the stored size, after the conversion: 200 shown at a scale of 0.1 would
  // need 2000 pt.
  EXPECT_EQ(s.error("type.setStyle", Value{{"layer", t.value}, {"metricsAsShown", true}, {"size", 200}}),
            "invalid parameters for `type.setStyle`: size must be between 0.1 and 1296 pt");
}

TEST(TypeSize, StepsMeasureTheTextAsShown) {
  TypeSession s({fixture_text_layer("t", "abc"), fixture_text_layer("small", "x", 5)});
  const doc::LayerId t = s.id("t");
  s.activate(t);  // the size steps are offered while a type layer is active
  const auto size = [&](doc::LayerId id) { return s.text(id).char_runs()[0].style.size_pt; };
  const Value out = s.run("type.increaseSize", Value{{"layer", t.value}});
  EXPECT_EQ(s.last_step(), "Change Type Size");
  EXPECT_EQ(size(t), 14);
  EXPECT_EQ(out["runs"][0]["style"]["size_pt"], 14);
  // The sign of "by" is dropped and the command gives the direction, so this is 14 - 3 = 11. A
  // signed step would have ended at 17.
  s.run("type.decreaseSize", Value{{"layer", t.value}, {"by", -3}});
  EXPECT_EQ(size(t), 11);
  EXPECT_EQ(s.error("type.increaseSize", Value{{"layer", t.value}, {"by", "big"}}),
            "invalid parameters for `type.increaseSize`: `by` must be a number, not \"big\"");
  EXPECT_EQ(size(t), 11);
  s.run("type.increaseSize", Value{{"layer", t.value}});
  EXPECT_EQ(size(t), 13);
  s.run("type.decreaseSizeMore", Value{{"layer", s.id("small").value}});
  // The larger step would take 5 pt to zero or below, so the result stops at the minimum of 0.1.
  EXPECT_EQ(size(s.id("small")), 0.1f);
  s.run("type.increaseSize", Value{{"layer", t.value}, {"range", {0, 1}}});
  ASSERT_EQ(s.text(t).char_runs().size(), 2u);
  EXPECT_EQ(size(t), 15);
  // The range holds the first character, which goes from 13 to 15; the rest stays at 13 in a run
  // of its own.
  EXPECT_EQ(s.text(t).char_runs()[1].style.size_pt, 13);

  s.change([&](doc::Document& d) { d.layer_mut(t)->content.text()->transform = geom::Affine{{2, 0, 0, 2, 0, 0}}; });
  // At double scale 13 pt is shown as 26. Two points less is 24, which is stored as 12.
  s.run("type.decreaseSize", Value{{"layer", t.value}});
  EXPECT_EQ(s.text(t).char_runs()[1].style.size_pt, 12) << "shown 2 points smaller";
  s.change([&](doc::Document& d) { d.layer_mut(t)->content.text()->transform = geom::Affine{{0, 0, 0, 0, 0, 0}}; });
  // An all-zero transform has no scale either, so the step applies to the stored sizes directly.
  // The runs of different size both reach the maximum of 1296 and become equal.
  s.run("type.increaseSizeMore", Value{{"layer", t.value}, {"by", 5000}});
  ASSERT_EQ(s.text(t).char_runs().size(), 1u) << "runs that become equal merge";
  EXPECT_EQ(size(t), 1296);
}

TEST(TypeRasterize, KeepsTheRenderedPixelsAndDropsTheTypeData) {
  TypeSession s({fixture_text_layer("t", "B", 100), engine::test::pixel_layer("p")});
  const doc::LayerId t = s.id("t");
  s.change([&](doc::Document& d) {
    doc::Layer& l = *d.layer_mut(t);
    // One block belongs to the type data and has to go with it; the other must survive, so the
    // command cannot simply clear the list.
    l.psd_blocks = {{{'T', 'y', 'S', 'h'}, doc::share_bytes({1, 2})}, {{'l', 'u', 'n', 'i'}, doc::share_bytes({3})}};
    l.content.text()->transform = geom::Affine{{1, 0, 0, 1, 0, 80}};
    d.depth = color::SampleType::U16;  // the depth changed since the text was last drawn
  });
  // Nothing has rendered this layer yet, so the command has to draw the text itself, and at the
  // document's new depth.
  ASSERT_FALSE(s.text(t).cache);
  EXPECT_EQ(s.run("type.rasterize", Value{{"layer", t.value}}), (Value{{"layer", t.value}}));
  EXPECT_EQ(s.last_step(), "Rasterize Type");
  const doc::Layer& l = s.layer(t);
  ASSERT_TRUE(l.content.raster());
  EXPECT_EQ(l.content.raster()->format(), (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U16, true}));
  // With the baseline at 80 the box reaches from x 5 to 45 and from y 80 - 75 = 5 to 80. Pixels
  // have taken the transform in, since a raster has none of its own.
  EXPECT_EQ(l.content.raster()->content_bounds(), (geom::Rect{5, 5, 45, 80}));
  ASSERT_EQ(l.psd_blocks.size(), 1u);
  EXPECT_EQ(l.psd_blocks[0].key, (std::array<std::uint8_t, 4>{'l', 'u', 'n', 'i'}));
  EXPECT_EQ(s.error("type.rasterize", Value{{"layer", s.id("p").value}}),
            fmt::format("layer {} is not a type layer", s.id("p").value));
  // The menu's alias answers as the command does.
  const doc::LayerId again = doc::LayerId{s.run("type.create", Value{{"text", "B"}})["layer"].get<std::uint64_t>()};
  // No layer is named: type.create left the new layer active, and the alias falls back to that.
  EXPECT_EQ(s.run("type.rasterizeTypeLayer", Value::object()), (Value{{"layer", again.value}}));
}

TEST(TypeInfo, CountsCharactersAndReportsWhatIsMissing) {
  // The first text is 8 bytes but 5 characters: é takes 2 bytes, the next character 3, and the
  // break, a and b one each. The answers must count characters, although the stored runs count
  // bytes.
  TypeSession s({fixture_text_layer("t", "\xC3\xA9\xE4\xB8\xAD\nab"), fixture_text_layer("e", ""), fixture_text_layer("gone", "x", 12, "Gone Family")});
  const doc::LayerId t = s.id("t");
  s.change([&](doc::Document& d) {
    doc::TextLayer& text = *d.layer_mut(t)->content.text();
    // The split after byte 2 falls behind the é, so the runs are reported as characters 0..1 and
    // 1..5.
    text.runs = {{2, text.runs[0].style}, {6, text.runs[0].style}};
    text.runs[1].style.size_pt = 20;
  });
  s.activate(t);
  const Value info = s.run("type.info", Value{{"layer", "7"}});
  EXPECT_EQ(info["layer"], t.value) << "a string is no id: the active layer";
  EXPECT_EQ(info["runs"][0]["start"], 0);
  EXPECT_EQ(info["runs"][0]["end"], 1);
  EXPECT_EQ(info["runs"][1]["end"], 5);
  EXPECT_EQ(info["runs"][1]["style"]["size_pt"], 20);
  EXPECT_EQ(info["paragraphs"][0]["end"], 5);
  ASSERT_EQ(info["lines"].size(), 2u);
  EXPECT_EQ(info["lines"][0]["end"], 2);
  // The break is character 2 and belongs to neither line, so the second line starts at 3.
  EXPECT_EQ(info["lines"][1]["start"], 3);
  // Null tells a layer without a raster apart from a rendered empty text, whose bounds are four
  // zeros.
  EXPECT_EQ(info["bounds"], nullptr) << "never rendered";
  EXPECT_EQ(info["shape"], "Point");
  EXPECT_EQ(info["antialias"], "Sharp");
  EXPECT_EQ(info["orientation"], "Horizontal");
  EXPECT_EQ(info["warp"], nullptr);
  EXPECT_EQ(info["transform"], (Value{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(info["pxPerPt"], 1);
  EXPECT_FALSE(info.contains("warnings"));

  const Value empty = s.run("type.info", Value{{"layer", s.id("e").value}});
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["runs"][0]["start"], 0);
  // An empty text still reports one run, 0..0, which carries the style for what is typed later.
  EXPECT_EQ(empty["runs"][0]["end"], 0);
  EXPECT_EQ(s.run("type.info", Value{{"layer", s.id("gone").value}})["warnings"],
            (Value{"font 'Gone Family' is not installed; text may render using a fallback face"}));
}

TEST(TypeSetStyle, FamilyAndPostscriptNameNameTheFont) {
  TypeSession s({fixture_text_layer("t", "abc")});
  const doc::LayerId t = s.id("t");
  s.run("type.setStyle", Value{{"layer", t.value}, {"family", "JetBrains Mono"}});
  EXPECT_EQ(s.text(t).char_runs()[0].style.font_family, "JetBrains Mono");
  // The face is set by its own key and stored in its own field, apart from the family.
  s.run("type.setStyle", Value{{"layer", t.value}, {"postscriptName", "JetBrainsMono-Bold"}});
  EXPECT_EQ(s.text(t).char_runs()[0].style.postscript_name, "JetBrainsMono-Bold");
  // "font" wins over "family" when both are given.
  s.run("type.setStyle", Value{{"layer", t.value}, {"font", "Fixture Sans"}, {"family", "JetBrains Mono"}});
  EXPECT_EQ(s.text(t).char_runs()[0].style.font_family, "Fixture Sans");
}

TEST(TypeDefaults, SavedStylesStartNewLayersAndReplaceWholeTexts) {
  TypeSession s({fixture_text_layer("from", "abc", 24, "JetBrains Mono"), fixture_text_layer("to", "xy\nz")});
  const doc::LayerId from = s.id("from"), to = s.id("to");
  s.activate(from);
  // Asks why the command is unavailable without running it. This has to come before the save
  // below, which removes the reason.
  EXPECT_EQ(s.session.disabled_reason_with("type.loadDefaultTypeStyles", Value::object()),
            "no default type styles have been saved");
  // Gives the source references into a style sheet next to a plain attribute, the alignment: the
  // references must be dropped on saving and the alignment kept.
  s.change([&](doc::Document& d) {
    doc::TextLayer& t = *d.layer_mut(from)->content.text();
    t.runs[0].style.style_sheet = 3;
    t.paragraphs[0].style.style_sheet = 2;
    t.paragraphs[0].style.align = doc::text::TextAlign::Right;
  });
  // The setup above took a step itself, so the count is read after it.
  const std::size_t steps = s.session.active_doc()->history.entries().size();
  EXPECT_EQ(s.run("type.saveDefaultTypeStyles", Value::object()), (Value{{"font", "JetBrains Mono"}, {"size", 24}}));
  EXPECT_EQ(s.session.active_doc()->history.entries().size(), steps) << "saving changes no document";
  // A saved style points into no document's style sheet.
  ASSERT_TRUE(s.session.default_type_styles);
  EXPECT_FALSE(s.session.default_type_styles->character.style_sheet);
  EXPECT_FALSE(s.session.default_type_styles->paragraph.style_sheet);

  // The styles replace the whole text: the command takes no range.
  EXPECT_EQ(s.error("type.loadDefaultTypeStyles", Value{{"layer", to.value}, {"range", {0, 1}}}),
            "invalid parameters for `type.loadDefaultTypeStyles`: unknown parameter `range`; it takes layer, layers");
  // The refusal for the unknown parameter has to come before any change to the layer.
  EXPECT_EQ(s.session.active_doc()->history.entries().size(), steps);
  EXPECT_EQ(s.run("type.loadDefaultTypeStyles", Value{{"layer", to.value}}),
            (Value{{"font", "JetBrains Mono"}, {"size", 24}}));
  EXPECT_EQ(s.last_step(), "Load Default Type Styles");
  const auto runs = s.text(to).char_runs();
  ASSERT_EQ(runs.size(), 1u) << "the whole text";
  EXPECT_EQ(runs[0].style.font_family, "JetBrains Mono");
  EXPECT_EQ(runs[0].style.size_pt, 24);
  EXPECT_FALSE(runs[0].style.style_sheet);
  // "xy\nz" has two paragraphs, and both must get the saved alignment.
  for (const auto& p : s.text(to).paragraph_runs()) EXPECT_EQ(p.style.align, doc::text::TextAlign::Right);

  // No font, size or alignment is given, so the saved styles stand in for the built-in defaults.
  // They are kept in the session, not in the document.
  const Value made = s.run("type.create", Value{{"text", "new"}});
  const doc::TextLayer& t = s.text(doc::LayerId{made["layer"].get<std::uint64_t>()});
  EXPECT_EQ(t.runs[0].style.font_family, "JetBrains Mono");
  EXPECT_EQ(t.paragraphs[0].style.align, doc::text::TextAlign::Right);
  EXPECT_FALSE(t.runs[0].style.style_sheet);
}

}  // namespace
}  // namespace ostrel::cmds::type
