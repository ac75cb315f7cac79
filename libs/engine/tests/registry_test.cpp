/*
 * Checks how commands are looked up, when they are enabled, and the rows and layer texts clients
 * read about them. Two records with one id are registered before the tests run, to show that
 * execution takes the first while the registry keeps both. The row tests build their specs by hand
 * and give them straight to `list_entry`, so those never enter the shared registry. The layer
 * listing tests read ids back from the document, because ids are not fixed values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Answers differently from `second`, so the result of a call tells which of the two records ran.
EngineResult<Value> first(Session&, const Value&) {
  return Value("first");
}
EngineResult<Value> second(Session&, const Value&) {
  return Value("second");
}

// The value is of no interest: initialising it runs the registration during static initialisation,
// ahead of the tests. Both records share an id and differ in label and handler.
const bool registered = [] {
  commands::testing::register_specs({
      {"test.registry.twice", "First", {}, "{}", commands::always, first, std::nullopt, false},
      {"test.registry.twice", "Second", {}, "{}", commands::always, second, std::nullopt, false},
  });
  return true;
}();

TEST(Registry, LookupIsExact) {
  const CommandSpec* list = commands::find("jobs.list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->id, "jobs.list");
  // Near misses of a real id: another case, a trailing space, nothing at all, and a bare prefix.
  // None may be trimmed, folded or completed into a match.
  for (std::string_view id : {"Jobs.list", "jobs.list ", "", "jobs."})
    EXPECT_EQ(commands::find(id), nullptr) << id;
}

TEST(Registry, TheFirstRecordOfAnIdWinsAndBothAreListed) {
  Session session;
  EXPECT_EQ(session.execute("test.registry.twice", Value()), Value("first"));
  const auto& specs = commands::registry().specs;
  // Registration does not drop the later record; it is only out of reach by id. Code that walks
  // `specs` therefore has to expect an id more than once.
  EXPECT_EQ(std::count_if(specs.begin(), specs.end(),
                          [](const CommandSpec& s) { return s.id == "test.registry.twice"; }),
            2);
}

TEST(Registry, JobCommandsRunWithoutADocument) {
  for (std::string_view id : {"jobs.list", "jobs.cancel"}) {
    const CommandSpec* spec = commands::find(id);
    ASSERT_NE(spec, nullptr) << id;
    // A fresh session has no documents, so a predicate that asked for one would fail here.
    EXPECT_TRUE(spec->enabled(Session())) << id;
  }
}

TEST(Registry, ListEntryRows) {
  Session session;
  const CommandSpec spec{"x.y",   "Do It…", {"Layer", "New"}, "{\"a\":int}", commands::has_doc, first,
                         "Cmd+J", true};
  // The session is still empty, so `has_doc` fails and its error becomes the reason. `list_entry`
  // takes the reason from its caller, which lets the cases below pass any wording with the same
  // spec.
  const auto reason = spec.enabled(session);
  ASSERT_FALSE(reason);
  const Value row = commands::list_entry(session, spec, reason.error());
  // Keys come out in alphabetical order. `params` is a text that describes the parameters, not a
  // nested object, hence its escaped quotes.
  EXPECT_EQ(
      base::json::to_text(row, base::json::Layout::Compact),
      R"({"disabledReason":"no document open","enabled":false,"id":"x.y","label":"Do It…","menu":["Layer","New"],)"
      R"("needsDocument":true,"params":"{\"a\":int}","shortcut":"Cmd+J"})");

  // Only the wording of a missing document asks for one, and only while none is open.
  struct Case {
    std::optional<std::string> reason;
    bool needs;
  };
  // The wording is matched with its case: "no document" asks for a document and "No document" does
  // not. A changed reason text in a predicate can therefore change `needsDocument`.
  const Case cases[] = {{std::nullopt, false},        {"no document", true},
                        {"no active document", true}, {"no open document 3", true},
                        {"nothing to undo", false},   {"No document", false}};
  for (const Case& c : cases) {
    const Value r = commands::list_entry(session, spec, c.reason);
    EXPECT_EQ(r["needsDocument"], c.needs) << c.reason.value_or("none");
    EXPECT_EQ(r["enabled"], !c.reason);
    EXPECT_EQ(r["disabledReason"], c.reason ? Value(*c.reason) : Value());
  }
  // The same spec and reason as the second case, now with a document open, so `needsDocument`
  // turns false.
  session.add_document(test::document_with({}), std::nullopt);
  EXPECT_EQ(commands::list_entry(session, spec, std::string("no document"))["needsDocument"], false);

  const CommandSpec plain{"x.z", "Z", {}, "{}", commands::always, first, std::nullopt, false};
  const Value z = commands::list_entry(session, plain, std::nullopt);
  // An empty menu stays an empty array and a missing shortcut reads as null, while `keywords` is
  // left out of the row altogether.
  EXPECT_EQ(z["menu"], Value::array());
  EXPECT_EQ(z["shortcut"], Value());
  EXPECT_FALSE(z.contains("keywords"));
  CommandSpec rect{"select.rect", "Rectangular Marquee", {}, "{}", commands::always, first, std::nullopt, true};
  // Takes the keywords from the command table's own row, so the text below checks that row and has
  // to change with it. The row must exist, since the search result is dereferenced at once.
  rect.keywords = command_table::spec_of(*std::ranges::find(command_table::rows(), "select.rect",
                                                             &command_table::Row::id))
                      .keywords;
  EXPECT_EQ(
      commands::list_entry(session, rect, std::nullopt)["keywords"],
      "Rectangular Marquee, Elliptical Marquee (\"ellipse\":true), ellipse, oval, circle, Single Row/Column "
      "Marquee (\"line\")");
}

TEST(Registry, SharedPredicates) {
  Session session;
  EXPECT_EQ(commands::has_doc(session), std::unexpected(std::string("no document open")));
  // Without a document, `has_layer` gives the document reason; "no active layer" is kept for a
  // document that is open but has none.
  EXPECT_EQ(commands::has_layer(session), std::unexpected(std::string("no document open")));
  // Deselect, Inverse and Reveal Selection answer "no selection" whether or not a document is open.
  EXPECT_EQ(commands::has_selection(session), std::unexpected(std::string("no selection")));
  session.add_document(test::document_with({}), std::nullopt);
  EXPECT_EQ(commands::has_selection(session), std::unexpected(std::string("no selection")));
  EXPECT_TRUE(commands::has_doc(session));
  EXPECT_EQ(commands::has_layer(session), std::unexpected(std::string("no active layer")));
  // The added document becomes the active one, and the predicates look at that one, so the empty
  // document before it no longer counts.
  session.add_document(test::document_with({"A"}), std::nullopt);
  EXPECT_TRUE(commands::has_layer(session));
}

// Layers are stored bottom first and listed in reverse, a group after its children: Background,
// Group 1 (Layer 1), Logo is read out as Logo, Layer 1, Group 1, Background.
TEST(LayerListing, TopOfTheTreeFirst) {
  doc::Document d = test::document_with({"Background"});
  d.layers.push_back(test::group_layer("Group 1", {test::pixel_layer("Layer 1")}));
  d.layers.push_back(test::pixel_layer("Logo"));
  const auto id = [&](std::string_view name) { return std::to_string(test::id_of(d, name).value); };
  EXPECT_EQ(commands::layer_listing(d.layers), "the document's layers are " + id("Logo") + " \"Logo\", " +
                                                   id("Layer 1") + " \"Layer 1\", " + id("Group 1") +
                                                   " \"Group 1\", " + id("Background") +
                                                   " \"Background\" (a `layer` param takes an id or a name)");
  EXPECT_EQ(commands::layer_listing({}), "the document has no layers");
}

TEST(LayerListing, TwentyEntriesThenTheRest) {
  doc::Document d = test::document_with({});
  // Of L0 to L22 the top twenty, L22 down to L3, are named; L2, L1 and L0 make up the "3 more".
  for (int i = 0; i < 23; ++i) d.layers.push_back(test::pixel_layer("L" + std::to_string(i)));
  const std::string text = commands::layer_listing(d.layers);
  EXPECT_NE(text.find("\"L22\""), std::string::npos);
  EXPECT_NE(text.find("\"L3\""), std::string::npos);
  // The closing quote in the search matters: without it, L2 would also be found in L20, L21 and
  // L22.
  EXPECT_EQ(text.find("\"L2\""), std::string::npos);
  EXPECT_NE(text.find(", \u2026 3 more (see `document.inspect`) (a `layer` param"), std::string::npos)
      << text;
}

TEST(LayerListing, NamesAreQuotedAndCut) {
  const std::string sixty_four(64, 'x');
  struct Case {
    std::string name, quoted;
  };
  // A name of 64 characters stays whole; a longer one keeps 64 and gains an ellipsis. The third
  // name has 65 characters in 67 bytes of UTF-8, so it keeps 63 x and one é. Quotes, backslashes
  // and control characters are escaped, which keeps the listing on one line.
  const Case cases[] = {
      {sixty_four, "\"" + sixty_four + "\""},
      {sixty_four + "y", "\"" + sixty_four + "\u2026\""},
      {std::string(63, 'x') + "\u00e9\u00e9",
       "\"" + std::string(63, 'x') + "\u00e9\u2026\""},  // characters, not bytes
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\tb\r\nc", R"("a\tb\r\nc")"},
      {std::string("bell\x07", 5), R"("bell\u{7}")"},
  };
  for (const Case& c : cases) {
    doc::Document d = test::document_with({c.name});
    EXPECT_EQ(commands::layer_listing(d.layers), "the document's layers are " +
                                                     std::to_string(d.layers[0].id.value) + " " + c.quoted +
                                                     " (a `layer` param takes an id or a name)");
  }
}

}  // namespace
}  // namespace ostrel::engine
