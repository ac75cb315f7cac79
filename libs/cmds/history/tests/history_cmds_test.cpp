/*
 * Drives the history and snapshot commands through a real session with one small document. Two
 * commands registered here supply what the tests need: one records a history step with a visible
 * square, the other runs a job until it is cancelled. Most calls go through the session by command
 * id, so they pass the enabled predicate first; handlers are called directly where a test wants
 * the check inside the handler itself.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/session.hpp"
#include "history_cmds.hpp"
#include "history_select_cmds.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;

// The text must be valid JSON, because the result is dereferenced without a check.
Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// One history step: a new pixel layer named after the step, with a 4 × 4 square at (x, y), inserted
// above the active layer and made active. {"label": str, "x": int?, "y": int?}
EngineResult<Value> test_step(Session& session, const Value& params) {
  const std::string label = params.value("label", std::string("Step"));
  const std::int32_t x = params.value("x", 2);
  const std::int32_t y = params.value("y", 2);
  return session.edit(
      label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
        doc::Layer layer = doc::Layer::raster(label, {color::ColorMode::Rgb, color::SampleType::U8, true});
        const std::array<float, 4> red{1, 0, 0, 1};
        // The rectangle is given by its edges, right and bottom exclusive: x = 2, y = 2 fills 2 to
        // 6 both ways.
        layer.content.raster()->fill_rect({x, y, x + 4, y + 4}, red);
        // Making the new layer active puts the next step's layer above this one.
        active = document.insert_above(active, std::move(layer));
        return Value();
      });
}

// A background job on the active document that works until it is cancelled.
EngineResult<Value> test_wait(Session& session, const Value&) {
  return session.edit_job(
      "Wait",
      [](doc::Document&, std::optional<doc::LayerId>&, const JobCtx& ctx) -> EngineResult<int> {
        while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fail(EngineError::cancelled());
      },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

std::expected<void, std::string> always(const Session&) {
  return {};
}

// Runs during static initialisation, so both commands are known before the first test starts.
const bool registered = [] {
  commands::testing::register_specs({
      {"test.historyStep", "History Step", {}, "{\"label\":str, \"x\":int?, \"y\":int?}", always, test_step, std::nullopt, true},
      {"test.historyWait", "Wait", {}, "{}", always, test_wait, std::nullopt, false},
  });
  return true;
}();

// Starts each test with a 32 × 32 document holding one background layer and a single history
// state, "Open".
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    session.add_document(
        doc::Document::with_background("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
        std::nullopt);
  }

  // Looks up the active document on every call, because adding, closing or activating a document
  // changes which one it is. A document must be open.
  DocState& state() { return *session.active_doc(); }

  // Steps named "A", "B", … after "Open".
  void steps(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string label(1, static_cast<char>('A' + i));
      // Squares are laid side by side so that each step has damage of its own: A covers x 2 to 6,
      // B 6 to 10, C 10 to 14. Labels restart at "A" on each call.
      ASSERT_TRUE(session.execute("test.historyStep", Value{{"label", label}, {"x", 2 + 4 * i}}).has_value());
    }
  }

  std::string error_of(std::string_view id, std::string_view params) {
    auto r = session.execute(id, parse(params));
    // An unexpected success is returned as text, so the failing comparison shows what the command
    // answered.
    return r ? std::string("(no error) ") + r->dump() : r.error().message();
  }

  // Starts the waiting job; the session cancels it when it goes.
  void start_job() {
    auto started = session.dispatch("test.historyWait", Value(), true);
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(started->kind, Dispatched::Kind::Job);
  }

  Session session;
};

// Goes back one state and forward again, checking the document, the revision, the damage and the
// active layer along the way.
TEST_F(HistoryTest, UndoAndRedoMoveOneStateAndRestoreItsLayers) {
  steps(2);
  const ops::DocumentRef after_b = state().doc;
  const std::uint64_t revision = state().revision;

  // A subject found on the pixels of B must not outlive them.
  session.subject_cache.document = state().document().id;
  auto undone = session.execute("history.undo", Value());
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(*undone, Value(true));
  // The background and A remain.
  EXPECT_EQ(state().document().layers.size(), 2u);
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A"}));
  // One undo counts as one change of the document.
  EXPECT_EQ(state().revision, revision + 1);
  // Only the square of step B changed: the damage is bounded to it.
  EXPECT_EQ(state().damage, (Damage{true, {6, 2, 10, 6}}));
  EXPECT_EQ(state().active, state().document().layers.back().id);
  EXPECT_FALSE(session.subject_cache.document.has_value());

  EXPECT_EQ(*session.execute("history.redo", Value()), Value(true));
  // Redo brings back the very same document object, not an equal copy.
  EXPECT_EQ(state().doc, after_b);
  EXPECT_EQ(state().damage, (Damage{true, {6, 2, 10, 6}}));
  // With no redo state left, the predicate refuses before the handler runs.
  EXPECT_EQ(error_of("history.redo", "{}"),
            "command `history.redo` is not available right now: nothing to redo");
}

// Edit > Undo and Redo step the same history as the History panel, under the Edit menu's rows.
TEST_F(HistoryTest, EditUndoAndRedoStepTheHistory) {
  EXPECT_EQ(error_of("edit.undo", "{}"), "command `edit.undo` is not available right now: nothing to undo");
  steps(2);
  const ops::DocumentRef after_b = state().doc;
  // The two ids share handlers, so only the refusal text, which names the command, differs from
  // the panel's.
  EXPECT_EQ(*session.execute("edit.undo", Value()), Value(true));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A"}));
  EXPECT_EQ(*session.execute("edit.undo", Value()), Value(true));
  EXPECT_EQ(error_of("edit.undo", "{}"), "command `edit.undo` is not available right now: nothing to undo");
  EXPECT_EQ(*session.execute("edit.redo", Value()), Value(true));
  EXPECT_EQ(*session.execute("edit.redo", Value()), Value(true));
  EXPECT_EQ(state().doc, after_b);
  EXPECT_EQ(error_of("edit.redo", "{}"), "command `edit.redo` is not available right now: nothing to redo");
  // Unlike the panel's rows, the Edit menu's are recordable: they join the journal.
  EXPECT_EQ(session.journal.back().id, "edit.redo");

  Session empty;
  // A session without any document gives the same reason as one with nothing to redo.
  EXPECT_EQ(empty.execute("edit.redo", Value()).error(), EngineError::unavailable("edit.redo", "nothing to redo"));
}

TEST_F(HistoryTest, UndoWithNothingToUndoOnlyForgetsTheCoalesceKey) {
  EXPECT_EQ(error_of("history.undo", "{}"),
            "command `history.undo` is not available right now: nothing to undo");
  state().last_coalesce = "drag";
  const std::uint64_t revision = state().revision;
  // Called on the session itself, since the command would be refused by its predicate and never
  // reach this code.
  EXPECT_FALSE(session.undo());
  EXPECT_FALSE(state().last_coalesce.has_value());
  EXPECT_EQ(state().revision, revision);
}

// The name belongs to the open document and not to the recorded state, so stepping back must not
// bring an old name with it.
TEST_F(HistoryTest, UndoKeepsTheCurrentDocumentName) {
  steps(1);
  auto renamed = std::make_shared<doc::Document>(state().document());
  renamed->name = "Renamed";
  // Swaps the document in directly, so the rename records no history state.
  state().doc = std::move(renamed);
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(state().document().name, "Renamed");
  // The step itself was undone: only the background is left.
  EXPECT_EQ(state().document().layers.size(), 1u);
}

// Steps that share a coalesce key merge into one state, but not across an undo, which forgets the
// key.
TEST_F(HistoryTest, ACoalescingStepAfterUndoRecordsAStateOfItsOwn) {
  steps(1);
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":"Drag","coalesce":"k"})")).has_value());
  ASSERT_TRUE(
      session.execute("test.historyStep", parse(R"({"label":"Drag","coalesce":"k","x":20})")).has_value());
  // The two drags with key "k" left one state between them.
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A", "Drag"}));
  ASSERT_TRUE(session.undo());
  // Were the key still remembered, this would merge into A. Instead it records a new "Drag", which
  // replaces the undone one, so the list looks the same as before the undo.
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":"Drag","coalesce":"k"})")).has_value());
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A", "Drag"}));
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":"Drag","coalesce":"k"})")).has_value());
  // From the new state on, the key merges again.
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A", "Drag"}));
}

TEST_F(HistoryTest, UndoAndRedoDoNothingWhileAJobWorksOnTheDocument) {
  steps(2);
  // Leaves one undo and one redo state, so both commands pass their predicates and it is the
  // running job that stops them.
  ASSERT_TRUE(session.undo());
  start_job();
  const ops::DocumentRef shown = state().doc;
  // A blocked step is reported as `false` and not as an error.
  EXPECT_EQ(*session.execute("history.undo", Value()), Value(false));
  EXPECT_EQ(*session.execute("history.redo", Value()), Value(false));
  EXPECT_EQ(state().doc, shown);
  EXPECT_EQ(history_select_cmds::select_state(session, parse(R"({"state":0})")).error().message(),
            "the history can't move while a command is still running on this document");
  // Without parameters this means the current state, so one step back is attempted, and that step
  // is refused.
  EXPECT_EQ(history_cmds::delete_state(session, Value()).error().message(),
            "the history can't step back right now");
  EXPECT_EQ(state().doc, shown);
  // Neither the document nor the redo states were touched by the refused calls.
  EXPECT_EQ(state().history.redo_entries().size(), 1u);
}

// One row of parameters with the outcome expected after four steps.
struct DeleteCase {
  const char* params;
  std::vector<std::string> entries;  // empty: the error below
  std::string result_or_error;
};

TEST_F(HistoryTest, DeleteStateRemovesTheStateAndEverythingAfterIt) {
  // Four steps give states 0 to 4, with D current. Without parameters D goes and four states
  // remain; state 2 takes B, C and D. Fractions round to the nearest state, halves away from zero,
  // so 1.5 means 2, and -0.7 becomes -1 and is refused instead of counting as 0.
  const std::vector<DeleteCase> cases{
      {"{}", {"Open", "A", "B", "C"}, R"({"current":"C","states":4})"},
      {R"({"state":2})", {"Open", "A"}, R"({"current":"A","states":2})"},
      {R"({"state":1.5})", {"Open", "A"}, R"({"current":"A","states":2})"},
      {R"({"state":4})", {"Open", "A", "B", "C"}, R"({"current":"C","states":4})"},
      {R"({"state":0})",
       {},
       "invalid parameters for `history.deleteState`: the oldest state can't be deleted"},
      {R"({"state":-1})",
       {},
       "invalid parameters for `history.deleteState`: `state` = -1 is not a state (0..=4)"},
      {R"({"state":5})",
       {},
       "invalid parameters for `history.deleteState`: `state` = 5 is not a state (0..=4)"},
      {R"({"state":-0.7})",
       {},
       "invalid parameters for `history.deleteState`: `state` = -1 is not a state (0..=4)"},
      {R"({"state":null})", {}, "invalid parameters for `history.deleteState`: `state` must be a number"},
      {R"({"state":"2"})", {}, "invalid parameters for `history.deleteState`: `state` must be a number"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.params);
    Session& s = session;
    while (s.active_doc()) s.close(0);
    // Each case gets a new document, because the previous one may have shortened the history.
    s.add_document(doc::Document("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
    steps(4);
    auto r = s.execute("history.deleteState", parse(c.params));
    if (c.entries.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.result_or_error);
      // A refused call leaves all five states in place.
      EXPECT_EQ(state().history.entries().size(), 5u);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The dumped keys come out in alphabetical order, not in the order the handler sets them.
    EXPECT_EQ(r->dump(), c.result_or_error);
    EXPECT_EQ(state().history.entries(), c.entries);
    EXPECT_TRUE(state().history.redo_entries().empty());
    // The next edit must record a state of its own even if it carries an earlier key.
    EXPECT_FALSE(state().last_coalesce.has_value());
  }
}

TEST_F(HistoryTest, DeleteStateDiscardsRedoStatesThatExistedBefore) {
  steps(3);
  ASSERT_TRUE(session.undo());
  ASSERT_TRUE(session.undo());  // current: A, redo: B, C
  // Current is 1, so one step back reaches "Open"; A is dropped together with B and C, which were
  // already undone.
  auto r = session.execute("history.deleteState", Value());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(), R"({"current":"Open","states":1})");
  EXPECT_TRUE(state().history.redo_entries().empty());
  EXPECT_EQ(error_of("history.deleteState", "{}"),
            "command `history.deleteState` is not available right now: the oldest state can't be deleted");
}

// The new document must match the chosen state but share no ids with it, so that both can be open
// together.
TEST_F(HistoryTest, NewDocumentFromAStateCopiesItWithFreshIds) {
  steps(2);
  doc::Document with_comp = state().document();
  doc::LayerComp comp;
  comp.id = 1;
  comp.name = "Comp";
  // Refers to A's layer, so the test can see whether the reference follows the layer to its new
  // id.
  comp.states.push_back({with_comp.layers[1].id, true, std::nullopt, std::nullopt});
  with_comp.layer_comps.push_back(comp);
  // The comp joins the state that step C records as "before".
  state().doc = std::make_shared<const doc::Document>(std::move(with_comp));
  // Records the document with the comp as state 2 and makes C the current state.
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":"C","x":20})")).has_value());

  // Kept because the new document becomes the active one.
  const std::size_t source_index = *session.active;
  const ops::DocumentRef source_doc = state().doc;
  const ops::DocumentRef state_b = *state().history.state(2);
  auto r = session.execute("history.newDocument", parse(R"({"state":2,"name":"  From B  "})"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The name is returned with its spaces, since they are ignored only when testing for a blank
  // name.
  EXPECT_EQ(r->dump(), R"({"document":1,"name":"  From B  "})");
  ASSERT_EQ(session.active, 1u);
  const doc::Document& made = state().document();
  EXPECT_EQ(made.name, "  From B  ");
  EXPECT_NE(made.id, state_b->id);
  ASSERT_EQ(made.layers.size(), state_b->layers.size());
  for (std::size_t i = 0; i < made.layers.size(); ++i) {
    EXPECT_NE(made.layers[i].id, state_b->layers[i].id);
    EXPECT_EQ(made.layers[i].name, state_b->layers[i].name);
  }
  // Pixels are shared, not copied.
  EXPECT_EQ(made.layers[2].content.raster()->tiles().begin()->second,
            state_b->layers[2].content.raster()->tiles().begin()->second);
  ASSERT_EQ(made.layer_comps.size(), 1u);
  // Must be the copy's layer; the old id would point to a layer that exists only in the source.
  EXPECT_EQ(made.layer_comps[0].states[0].layer, made.layers[1].id);
  // The source's history is not carried over: the copy starts with its first state.
  EXPECT_EQ(state().history.entries(), std::vector<std::string>{"Open"});
  // The source keeps its document and history.
  EXPECT_EQ(session.docs[source_index].doc, source_doc);
  // "Open", A, B and C are all still there.
  EXPECT_EQ(session.docs[source_index].history.entries().size(), 4u);
}

TEST_F(HistoryTest, NewDocumentNameFallsBackToTheLabelThenToACopyName) {
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":"Paint"})")).has_value());
  // A space and a no-break space count as blank, so this label can't serve as a document name.
  ASSERT_TRUE(session.execute("test.historyStep", parse(R"({"label":" \u00a0"})")).has_value());
  struct Case {
    const char* params;
    const char* name;
  };
  // State 1 has the usable label "Paint", which replaces a blank or null name. Without a state the
  // current one is meant, whose label is blank, so the name is built from the document's: "Doc
  // copy".
  const std::vector<Case> cases{
      {R"({"state":1,"name":"   "})", "Paint"},
      {R"({"state":1,"name":null})", "Paint"},  {R"({})", "Doc copy"},
      {R"({"name":"Kept"})", "Kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Each successful case activates the document it made, so the source has to be chosen again.
    ASSERT_TRUE(session.set_active(0));
    auto r = session.execute("history.newDocument", parse(c.params));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ((*r)["name"], c.name);
    EXPECT_EQ(state().document().name, c.name);
  }
  ASSERT_TRUE(session.set_active(0));
  EXPECT_EQ(error_of("history.newDocument", R"({"state":3})"),
            "invalid parameters for `history.newDocument`: `state` = 3 is not a state (0..=2)");
}

TEST_F(HistoryTest, SelectStateMovesInOneStepAndKeepsLaterStatesRedoable) {
  steps(3);
  const std::uint64_t revision = state().revision;
  auto same = session.execute("history.selectState", parse(R"({"state":3})"));
  // Choosing the current state is a success, but the unchanged revision shows that nothing was
  // installed.
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->dump(), R"({"changed":false,"state":3})");
  EXPECT_EQ(state().revision, revision);

  auto back = session.execute("history.selectState", parse(R"({"state":1})"));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->dump(), R"({"changed":true,"current":"A","state":1})");
  // Two states were passed, yet the revision rises by only one.
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_EQ(state().document().layers.size(), 2u);
  // B and C stay available, unlike after deleting a state.
  EXPECT_EQ(state().history.redo_entries().size(), 2u);
  // Both later squares went: one bounded damage over both.
  EXPECT_EQ(state().damage, (Damage{true, {6, 2, 14, 6}}));
  EXPECT_EQ(state().active, state().document().layers.back().id);

  // 2.5 rounds to 3, so this goes forward over B to C in one call.
  auto forward = session.execute("history.selectState", parse(R"({"state":2.5})"));
  ASSERT_TRUE(forward.has_value()) << forward.error().message();
  EXPECT_EQ(forward->dump(), R"({"changed":true,"current":"C","state":3})");
  EXPECT_EQ(state().document().layers.size(), 4u);
  EXPECT_TRUE(state().history.redo_entries().empty());
}

TEST_F(HistoryTest, SelectStateRefusals) {
  EXPECT_EQ(error_of("history.selectState", R"({"state":0})"),
            "command `history.selectState` is not available right now: the history holds only one state");
  steps(2);
  // Leaves one undo and one redo state. The redo state can be chosen here, so the valid range is 0
  // to 2.
  ASSERT_TRUE(session.undo());
  struct Case {
    const char* params;
    const char* error;
  };
  // Null parameters count as a missing key, while a null value under the key is a wrong type.
  const std::vector<Case> cases{
      {R"({"state":3})", "`state` = 3 is not a state (0..=2)"},
      {R"({"state":-2})", "`state` = -2 is not a state (0..=2)"},
      {R"({})", "missing `state` (the History entry to return to, 0 = oldest)"},
      {R"(null)", "missing `state` (the History entry to return to, 0 = oldest)"},
      {R"({"state":null})", "`state` must be a number"},
      {R"({"state":[1]})", "`state` must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(error_of("history.selectState", c.params),
              std::string("invalid parameters for `history.selectState`: ") + c.error);
  }
  EXPECT_EQ(state().history.entries().size(), 2u);
  while (session.active_doc()) session.close(0);
  // Dispatch reports the predicate's reason; the direct call below reaches the handler's own
  // check, which words it differently.
  EXPECT_EQ(error_of("history.selectState", R"({"state":0})"),
            "command `history.selectState` is not available right now: no document open");
  EXPECT_EQ(history_select_cmds::select_state(session, parse(R"({"state":0})")).error().message(),
            "no active document");
}

// ---- Snapshots ----

TEST_F(HistoryTest, SnapshotIdsCountOnAndAreNeverReused) {
  auto first = session.execute("history.newSnapshot", Value());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->dump(), R"({"name":"Snapshot 1","snapshot":1})");
  // The list is empty again, yet the next snapshot gets id 2, because the counter never goes back.
  EXPECT_EQ(session.execute("history.deleteSnapshot", parse(R"({"snapshot":1})"))->dump(),
            R"({"snapshot":1,"snapshots":0})");
  EXPECT_EQ(session.execute("history.newSnapshot", Value())->dump(), R"({"name":"Snapshot 2","snapshot":2})");
  EXPECT_EQ(session.execute("history.newSnapshot", parse(R"({"name":"  Before  "})"))->dump(),
            R"({"name":"Before","snapshot":3})");
  // A full-document snapshot shares the document; nothing else moves.
  EXPECT_EQ(state().snapshots[0].doc, state().doc);
  EXPECT_EQ(state().history.entries().size(), 1u);
  // Taking snapshots is not an edit, so the document's revision stays at its starting value.
  EXPECT_EQ(state().revision, 1u);
}

TEST_F(HistoryTest, SnapshotParameterRefusalsInTheirOrder) {
  struct Case {
    const char* id;
    const char* params;
    const char* error;
  };
  ASSERT_TRUE(session.execute("history.newSnapshot", Value()).has_value());
  // The third row has two bad values and reports the name, which is read first. Whole floats such
  // as 1.0 and numbers in strings are not ids. For renaming, a null name is "required" but a blank
  // one is "non-empty", since the two are told apart.
  const std::vector<Case> cases{
      {"history.newSnapshot", R"({"name":""})", "`name` must be a non-empty string"},
      {"history.newSnapshot", R"({"name":" \t"})", "`name` must be a non-empty string"},
      {"history.newSnapshot", R"({"name":3,"from":"x"})", "`name` must be a non-empty string"},
      {"history.newSnapshot", R"({"from":"FullDocument"})",
       "`from` must be \"fullDocument\", \"mergedLayers\" or \"currentLayer\""},
      {"history.newSnapshot", R"({"from":1})", "`from` must be \"fullDocument\", \"mergedLayers\" or \"currentLayer\""},
      {"history.renameSnapshot", R"({"snapshot":9})", "no snapshot 9"},
      {"history.renameSnapshot", R"({"snapshot":1})", "`name` is required"},
      {"history.renameSnapshot", R"({"snapshot":1,"name":null})", "`name` is required"},
      {"history.renameSnapshot", R"({"snapshot":1,"name":"  "})", "`name` must be a non-empty string"},
      {"history.selectSnapshot", R"({"snapshot":-1})", "`snapshot` must be a snapshot id"},
      {"history.selectSnapshot", R"({"snapshot":1.0})", "`snapshot` must be a snapshot id"},
      {"history.deleteSnapshot", R"({"snapshot":"1"})", "`snapshot` must be a snapshot id"},
      {"history.deleteSnapshot", R"({})", "`snapshot` must be a snapshot id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    EXPECT_EQ(error_of(c.id, c.params), fmt::format("invalid parameters for `{}`: {}", c.id, c.error));
  }
  // None of the refusals added, renamed or removed a snapshot.
  EXPECT_EQ(state().snapshots.size(), 1u);
  EXPECT_EQ(state().snapshots[0].name, "Snapshot 1");
  EXPECT_EQ(session.execute("history.renameSnapshot", parse(R"({"snapshot":1,"name":" Kept "})"))->dump(),
            R"({"name":"Kept","snapshot":1})");

  // Without a document the name and source are read first; dispatch refuses before any of it.
  while (session.active_doc()) session.close(0);
  // Called directly, because the command would be refused for lack of a document before its
  // parameters were read.
  EXPECT_EQ(
      history_cmds::new_snapshot(session, parse(R"({"from":"x"})")).error().message(),
      "invalid parameters for `history.newSnapshot`: `from` must be \"fullDocument\", \"mergedLayers\" or "
      "\"currentLayer\"");
  EXPECT_EQ(history_cmds::new_snapshot(session, Value()).error().message(), "no active document");
  // Renaming looks for the document first, so the missing name is not what gets reported.
  EXPECT_EQ(history_cmds::rename_snapshot(session, Value()).error().message(), "no active document");
  EXPECT_EQ(error_of("history.deleteSnapshot", R"({"snapshot":1})"),
            "command `history.deleteSnapshot` is not available right now: no document open");
}

// An indexed document can't keep a composite with transparency in its own mode, so the merged
// layer is RGB with alpha at the document's sample type.
TEST_F(HistoryTest, MergedLayersSnapshotOfAnIndexedDocumentIsOneRgbLayerWithAlpha) {
  session.add_document(
      doc::Document::with_background("Indexed", 16, 8, color::ColorMode::Indexed, color::SampleType::U16,
                                     color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1}),
      std::nullopt);
  ASSERT_TRUE(session.execute("history.newSnapshot", parse(R"({"from":"mergedLayers"})")).has_value());
  const Snapshot& snap = state().snapshots.at(0);
  ASSERT_EQ(snap.doc->layers.size(), 1u);
  const doc::Layer& merged = snap.doc->layers[0];
  EXPECT_EQ(merged.name, "Merged Layers");
  // Merging makes a new layer, even when the document has only one.
  EXPECT_NE(merged.id, state().document().layers[0].id);
  ASSERT_NE(merged.content.raster(), nullptr);
  EXPECT_EQ(merged.content.raster()->format(),
            (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U16, true}));
  std::array<float, 4> px{};
  // The bottom right pixel of the 16 × 8 canvas, which shows that the composite reaches the far
  // edges. It must be opaque blue like the background.
  merged.content.raster()->read_pixel(15, 7, px);
  EXPECT_EQ(px, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(snap.active, merged.id);
  EXPECT_EQ(snap.selected, std::vector<doc::LayerId>{merged.id});
  // Only the layer tree was replaced; the document inside the snapshot keeps its id.
  EXPECT_EQ(snap.doc->id, state().document().id);
}

TEST_F(HistoryTest, CurrentLayerSnapshotLiftsAGroupedLayerToTheTop) {
  doc::Document document("Grouped", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer inner = doc::Layer::raster("Inner", {color::ColorMode::Rgb, color::SampleType::U8, true});
  // Read before the layer is moved into the group.
  const doc::LayerId inner_id = inner.id;
  doc::GroupContent group;
  group.children.push_back(std::move(inner));
  document.layers.emplace_back("Group", doc::LayerContent(std::move(group)));
  session.add_document(std::move(document), std::nullopt);
  ASSERT_TRUE(session.select_layer(inner_id).has_value());

  ASSERT_TRUE(session.execute("history.newSnapshot", parse(R"({"from":"currentLayer"})")).has_value());
  const Snapshot& snap = state().snapshots.at(0);
  // The group is left behind; its child now stands at the top level under the same id.
  ASSERT_EQ(snap.doc->layers.size(), 1u);
  EXPECT_EQ(snap.doc->layers[0].id, inner_id);
  EXPECT_EQ(snap.doc->layers[0].name, "Inner");
  EXPECT_EQ(snap.active, inner_id);

  // Without an active layer there is nothing to take, which is reported as a parameter error.
  state().active.reset();
  EXPECT_EQ(error_of("history.newSnapshot", R"({"from":"currentLayer"})"),
            "invalid parameters for `history.newSnapshot`: no active layer");
}

TEST_F(HistoryTest, SelectSnapshotAddsAStateNamedAfterItAndRestoresItsLayers) {
  steps(1);
  const doc::LayerId a = state().document().layers.back().id;
  const doc::LayerId background = state().document().layers.front().id;
  // Selects a second layer besides the active one, so that restoring the selection can be told
  // from merely activating A.
  state().selected = {background, a};
  ASSERT_TRUE(session.execute("history.newSnapshot", parse(R"({"name":"Two"})")).has_value());
  // The labels start over, so the history now reads "Open", "A", "A", "B".
  steps(2);
  // The snapshot is taken under another name; the document keeps its own id and name.
  const std::uint64_t id = state().document().id;
  auto renamed = std::make_shared<doc::Document>(state().document());
  renamed->name = "Now";
  // The rename is put in place without a history state, as if the name had changed since the
  // snapshot was taken.
  state().doc = std::move(renamed);

  auto r = session.execute("history.selectSnapshot", parse(R"({"snapshot":1})"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->dump(), R"({"name":"Two","snapshot":1})");
  // The background and the first A; the two later layers are gone.
  EXPECT_EQ(state().document().layers.size(), 2u);
  EXPECT_EQ(state().document().id, id);
  EXPECT_EQ(state().document().name, "Now");
  EXPECT_EQ(state().active, a);
  EXPECT_EQ(state().selected, (std::vector<doc::LayerId>{background, a}));
  ASSERT_TRUE(session.execute("history.selectSnapshot", parse(R"({"snapshot":1})")).has_value());
  // Selecting the same snapshot twice records two states, because no coalesce key was given.
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "A", "A", "B", "Two", "Two"}));
  ASSERT_TRUE(
      session.execute("history.selectSnapshot", parse(R"({"snapshot":1,"coalesce":"s"})")).has_value());
  ASSERT_TRUE(
      session.execute("history.selectSnapshot", parse(R"({"snapshot":1,"coalesce":"s"})")).has_value());
  // Six states before, and the two calls with a shared key add just one.
  EXPECT_EQ(state().history.entries().size(), 7u);
  // Selecting a snapshot neither consumes nor changes it.
  EXPECT_EQ(state().snapshots.size(), 1u);
  EXPECT_EQ(state().snapshots[0].doc->layers.size(), 2u);
}

TEST_F(HistoryTest, SelectSnapshotWhoseActiveLayerIsGoneActivatesTheTopLayer) {
  steps(1);
  ASSERT_TRUE(session.execute("history.newSnapshot", parse(R"({"from":"currentLayer"})")).has_value());
  // The snapshot's only layer is A, active in it; replace it by a snapshot whose active layer is missing.
  Snapshot& snap = state().snapshots[0];
  // An id that no layer in the snapshot has, which forces the fallback.
  snap.active = doc::LayerId{999'999'999};
  ASSERT_TRUE(session.execute("history.selectSnapshot", parse(R"({"snapshot":1})")).has_value());
  EXPECT_EQ(state().active, state().document().layers.back().id);
  // The active layer differs from the snapshot's, so the snapshot's own selection is not applied
  // and the active layer alone is selected.
  EXPECT_EQ(state().selected, std::vector<doc::LayerId>{*state().active});
}

TEST_F(HistoryTest, SelectSnapshotIsRefusedWhileAJobWorksOnTheDocument) {
  ASSERT_TRUE(session.execute("history.newSnapshot", Value()).has_value());
  start_job();
  // Refused before the edit step starts, so no history state is added.
  EXPECT_EQ(history_cmds::select_snapshot(session, parse(R"({"snapshot":1})")).error().message(),
            "the document is busy with a background job");
  EXPECT_EQ(state().history.entries().size(), 1u);
}

TEST_F(HistoryTest, DeletingTheMiddleSnapshotKeepsTheOrderOfTheOthers) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.execute("history.newSnapshot", Value()).has_value());
  // The answer carries the deleted id and the number of snapshots left, both 2 here.
  EXPECT_EQ(session.execute("history.deleteSnapshot", parse(R"({"snapshot":2})"))->dump(),
            R"({"snapshot":2,"snapshots":2})");
  ASSERT_EQ(state().snapshots.size(), 2u);
  EXPECT_EQ(state().snapshots[0].id, 1u);
  // Id 3 moved to position 1, so an id can't be used as a position.
  EXPECT_EQ(state().snapshots[1].id, 3u);
}

// The predicates are asked even when no document is open, so they must answer with a reason and
// not rely on one.
TEST(HistoryRows, PredicatesAnswerAlsoWithoutADocument) {
  Session empty;
  EXPECT_EQ(history_cmds::can_undo(empty).error(), "nothing to undo");
  EXPECT_EQ(history_cmds::can_redo(empty).error(), "nothing to redo");
  EXPECT_EQ(history_cmds::can_delete(empty).error(), "the oldest state can't be deleted");
  EXPECT_EQ(history_select_cmds::can_select(empty).error(), "no document open");
}

}  // namespace
}  // namespace ostrel::engine
