/*
 * Runs the action commands through the session by id with JSON parameters, then checks the JSON
 * reply, the exact refusal text and the state left in `session.actions`. Tests seed the action
 * list directly through `add()` or build it by recording, and then play, edit or query it. A
 * command that is refused returns an error, while a playback that breaks off part way still
 * succeeds and describes the break in a `failed` member. Statements within a test build on each
 * other: indexes, pending steps and the recording state carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

// A step is written as a pair of command id and parameters, the same shape in which `actions.get`
// returns steps.
constexpr const char* INVERT = R"(["image.adjustments.invert",{}])";
constexpr const char* DESATURATE = R"(["image.adjustments.desaturate",{}])";

// googletest builds a new fixture for each test, so no actions, recording or history leak from one
// test to another.
class Actions : public ::testing::Test {
 protected:
  Session session;

  // The name "A" matters to the layer selection test, which adds a second layer called "A" to make
  // the name ambiguous.
  void SetUp() override { session.add_document(test::document_with({"A", "B"}), std::nullopt); }

  EngineResult<Value> run(std::string_view id, std::string_view params = "{}") {
    return session.execute(id, parse(params));
  }
  // A refusal is reported without ending the test, and the caller gets a default Value to compare,
  // so one broken command may show up as several failures.
  Value ok(std::string_view id, std::string_view params = "{}") {
    auto r = run(id, params);
    EXPECT_TRUE(r) << id << " " << params << ": " << error_of(r);
    return r ? *r : Value();
  }
  std::string refused(std::string_view id, std::string_view params = "{}") {
    auto r = run(id, params);
    EXPECT_FALSE(r) << id << " " << params;
    return error_of(r);
  }
  // An action of these steps (JSON texts), put straight into the list.
  void add(std::string name, std::initializer_list<const char*> steps, std::vector<std::uint64_t> disabled = {}) {
    // Nothing is validated here, which lets tests build actions that `actions.insert` would
    // refuse, such as one that plays itself. The `disabled` entries are zero-based step indexes.
    Action a;
    a.name = std::move(name);
    for (const char* s : steps) {
      const Value v = parse(s);
      a.steps.push_back(ActionStep{v[0].get<std::string>(), doc::text_styles::JsonBox(v[1])});
    }
    a.disabled = std::move(disabled);
    session.actions.actions.push_back(std::move(a));
  }
  // Tests compare this with an earlier reading, so only the difference made by the commands in
  // between counts.
  std::size_t history() { return test::steps(session); }
  // The reference points into the live list; fetch it again after a command that adds, moves or
  // deletes actions. The index is not checked.
  const Action& action(std::size_t i) { return session.actions.actions[i]; }
};

TEST_F(Actions, RecordingKeepsReplayableCommandsUntilStop) {
  add("Action 1", {});
  add("Action 3", {});
  // The default name avoids names in use: with two actions present, "Action 3" is taken and the
  // gap at "Action 2" is not filled, so "Action 4" is expected.
  EXPECT_EQ(ok("actions.record"), parse(R"({"action":"Action 4","index":2})"));
  EXPECT_EQ(refused("actions.record", R"({"name":"x"})"),
            "invalid parameters for `actions.record`: already recording; stop first");
  ok("image.adjustments.invert");
  ok("actions.list");  // a query: not a step
  ok("image.adjustments.desaturate");
  // Pending steps are not stored steps until something flushes them.
  EXPECT_EQ(ok("actions.list")["actions"][2], parse(R"({"name":"Action 4","steps":0,"set":null})"));
  EXPECT_EQ(ok("actions.list")["recording"], "Action 4");
  // Stopping stores the pending steps, so the count goes from the 0 listed above to 2.
  EXPECT_EQ(ok("actions.stop"), parse(R"({"action":"Action 4","steps":2})"));
  EXPECT_EQ(ok("actions.get", R"({"action":2})")["steps"],
            parse(R"([["image.adjustments.invert",{}],["image.adjustments.desaturate",{}]])"));
  EXPECT_EQ(refused("actions.stop"), "invalid parameters for `actions.stop`: not recording");

  // Into an existing action: the steps it had count.
  add("Three", {INVERT, INVERT, INVERT});
  ok("actions.record", R"({"action":"Three"})");
  ok("image.adjustments.invert");
  EXPECT_EQ(ok("actions.stop"), parse(R"({"action":"Three","steps":4})"));

  struct Bad {
    const char* params;
    const char* message;
  };
  // Recording has been stopped by now; otherwise each of these would be refused as "already
  // recording" before its name was looked at.
  for (const Bad& c : {Bad{R"({"name":""})", "\"name\" is empty"}, Bad{R"({"name":3})", "\"name\" must be a string"},
                       Bad{R"({"name":"Three"})", "an action with this name already exists"}})
    EXPECT_EQ(refused("actions.record", c.params), std::string("invalid parameters for `actions.record`: ") + c.message);
}

TEST_F(Actions, PendingStepsAreFlushedBeforeAnIndexChangesThem) {
  ok("actions.record", R"({"name":"R"})");
  ok("image.adjustments.invert");
  ok("image.adjustments.desaturate");
  // Both steps are still pending here, so index 1 exists only if the toggle flushes them first.
  // Without `enabled` the step's state is flipped, which switches it off.
  EXPECT_EQ(ok("actions.toggle", R"({"action":"R","step":1})"), parse(R"({"action":"R","disabled":[1]})"));
  EXPECT_EQ(ok("actions.list")["actions"][0]["steps"], 2);
  ok("image.adjustments.invert");
  // Step 2 is pending: deleting it flushes first.
  EXPECT_EQ(ok("actions.delete", R"({"action":"R","step":2})"), parse(R"({"action":"R","deletedStep":2,"steps":2})"));
  // Only deleting the whole action is refused during recording; deleting one of its steps, as
  // above, is allowed.
  EXPECT_EQ(refused("actions.delete", R"({"action":"R"})"),
            "invalid parameters for `actions.delete`: stop recording before deleting an action");
  ok("image.adjustments.invert");
  // Two stored steps plus the flushed invert make three, so an insert without `at` lands at index
  // 3 and leaves four steps.
  EXPECT_EQ(ok("actions.insert", R"({"action":"R","id":"view.zoomIn"})"),
            parse(R"({"action":"R","step":3,"id":"view.zoomIn","steps":4})"));
  // The count is still 4: the toggle, delete and insert commands edited the action but were not
  // recorded as steps of it.
  EXPECT_EQ(ok("actions.stop")["steps"], 4);
}

TEST_F(Actions, PlaySkipsSwitchedOffStepsAndStartsWhereAsked) {
  add("P", {INVERT, DESATURATE, INVERT}, {1});
  const std::size_t before = history();
  // Step 1 is switched off, so steps 0 and 2 run, and each adds one history entry.
  EXPECT_EQ(ok("actions.play", R"({"action":"P"})"), parse(R"({"action":"P","ran":2})"));
  EXPECT_EQ(history(), before + 2);
  EXPECT_EQ(ok("actions.play", R"({"action":"P","from":2})")["ran"], 1);
  // `from` may equal the step count, which runs nothing and is no error; 4 is the first value
  // refused for three steps. The action can be given by index as well as by name.
  EXPECT_EQ(ok("actions.play", R"({"action":0,"from":3})")["ran"], 0);
  const std::string p = "invalid parameters for `actions.play`: ";
  EXPECT_EQ(refused("actions.play", R"({"action":"P","from":4})"), p + "\"from\" 4 is past the last step (3)");
  EXPECT_EQ(refused("actions.play", R"({"action":"P","from":-1})"), p + "\"from\" is negative");
  EXPECT_EQ(refused("actions.play", R"({"action":"P","from":"2"})"), p + "\"from\" must be a step index");
  // Finished and refused plays alike must leave the nesting depth and the stack of playing actions
  // empty, or later plays would be wrongly refused.
  EXPECT_EQ(session.actions.depth, 0);
  EXPECT_TRUE(session.actions.playing.empty());
}

TEST_F(Actions, FailuresStopPlaybackAndTravelOutwardsAsMessages) {
  add("A", {INVERT, R"(["actions.play",{"action":"B"}])", INVERT});
  add("B", {INVERT, INVERT, R"(["actions.stopMessage",{"message":"M"}])"});
  const std::size_t before = history();
  // `ran` counts only A's own completed steps, not those inside B. The `step` member is zero-based
  // while the message counts from one, so B's index 2 reads as "step 3".
  const Value a = ok("actions.play", R"({"action":"A"})");
  EXPECT_EQ(a["ran"], 1);
  EXPECT_EQ(a["failed"], parse(R"({"step":1,"id":"actions.play",
      "error":"action `B` step 3 failed: stopped by the action: M"})"));
  // One invert from A and two from B; A's last invert is never reached.
  EXPECT_EQ(history(), before + 3);  // what ran stays done
  // The step that plays itself is refused inside, and the call still succeeds.
  add("Self", {R"(["actions.play",{"action":"Self"}])"});
  // The inner call is refused before it runs a step, so its error has no "action ... step ...
  // failed" prefix, unlike B's above.
  EXPECT_EQ(ok("actions.play", R"({"action":"Self"})"),
            parse(R"({"action":"Self","ran":0,"failed":{"step":0,"id":"actions.play",
      "error":"invalid parameters for `actions.play`: recursive action call to `Self`"}})"));
  // Steps that would edit the list are refused while the action plays.
  add("Rec", {R"(["actions.record",{}])"});
  EXPECT_EQ(ok("actions.play", R"({"action":"Rec"})")["failed"]["error"],
            "invalid parameters for `actions.record`: cannot edit actions during playback");
}

TEST_F(Actions, CallsNestSixteenLevelsDeep) {
  // Each action calls the next, and N17 ends the chain. The formatted string is a temporary, but
  // it lives until the `add` call ends, and `add` parses the text before returning.
  for (int i = 1; i <= 16; ++i)
    add("N" + std::to_string(i), {fmt::format(R"(["actions.play",{{"action":"N{}"}}])", i + 1).c_str()});
  add("N17", {INVERT});
  // Starting at N1 needs 17 levels, one too many. Starting at N2, as at the end of this test,
  // needs exactly 16 and passes.
  const Value top = ok("actions.play", R"({"action":"N1"})");
  ASSERT_TRUE(top.contains("failed")) << top.dump();
  std::string error = top["failed"]["error"].get<std::string>();
  EXPECT_NE(error.find("action nesting exceeds 16 levels"), std::string::npos) << error;
  // Each level wraps the error of the call below it. N1 is not named because its own failure is
  // reported in the `failed` member.
  EXPECT_TRUE(error.starts_with("action `N2` step 1 failed: action `N3` step 1 failed:")) << error;
  EXPECT_EQ(ok("actions.play", R"({"action":"N2"})").contains("failed"), false);
}

TEST_F(Actions, RecordingAPlaybackKeepsTheCallNotItsSteps) {
  add("Other", {INVERT, DESATURATE});
  add("Failing", {R"(["actions.stopMessage",{}])"});
  ok("actions.record", R"({"name":"R"})");
  // The action being recorded counts as playing, so R cannot take in a call to itself. The refused
  // call leaves no step behind.
  EXPECT_EQ(refused("actions.play", R"({"action":"R"})"),
            "invalid parameters for `actions.play`: recursive action call to `R`");
  ok("actions.play", R"({"action":"Other","from":1})");
  // A playback that fails part way is still a successful command, so it is recorded like any other
  // call.
  EXPECT_TRUE(ok("actions.play", R"({"action":"Failing"})").contains("failed"));
  ok("actions.stop");
  EXPECT_EQ(ok("actions.get", R"({"action":"R"})")["steps"],
            parse(R"([["actions.play",{"action":"Other","from":1}],["actions.play",{"action":"Failing"}]])"));
}

TEST_F(Actions, LayerSelectionsAreRecordedByName) {
  doc::Document& d = test::doc_of(session);
  d.layers.push_back(test::pixel_layer("A"));
  // The id is read after the push, from the stored layer.
  const doc::LayerId upper = d.layers.back().id;
  ok("actions.record", R"({"name":"R"})");
  ok("layer.select", fmt::format(R"({{"layer":{}}})", upper.value));
  ok("actions.stop");
  // The selection was made by id but is stored by name and occurrence. Occurrences count from 0,
  // so 1 means the second layer called "A".
  EXPECT_EQ(ok("actions.get", R"({"action":"R"})")["steps"][0], parse(R"(["layer.select",{"name":"A","occurrence":1}])"));
}

TEST_F(Actions, RenameMovesCallsByNameAndKeepsThoseByIndex) {
  // Both steps call B, one by name and one by index; only the first has to change when B is
  // renamed.
  add("A", {R"(["actions.play",{"action":"B"}])", R"(["actions.play",{"action":1}])"});
  add("B", {INVERT});
  ok("actions.record", R"({"name":"R"})");
  ok("actions.play", R"({"action":"B"})");  // a pending call by name
  const std::uint64_t revision = session.actions.revision;
  // Renaming an action to its present name succeeds but changes nothing, so the revision must stay
  // the same.
  EXPECT_EQ(ok("actions.rename", R"({"action":"B","name":"B"})"), parse(R"({"action":"B","index":1})"));
  EXPECT_EQ(session.actions.revision, revision);
  EXPECT_EQ(ok("actions.rename", R"({"action":"B","name":"C"})"), parse(R"({"action":"C","index":1})"));
  EXPECT_EQ(action(0).steps[0].params.get(), parse(R"({"action":"C"})"));
  EXPECT_EQ(action(0).steps[1].params.get(), parse(R"({"action":1})"));
  ok("actions.stop");
  // The call was still pending when B was renamed, so the rename has to reach pending steps as
  // well as stored ones.
  EXPECT_EQ(action(2).steps[0].params.get(), parse(R"({"action":"C"})"));
  const std::string p = "invalid parameters for `actions.rename`: ";
  // A name of nothing but whitespace counts as empty.
  EXPECT_EQ(refused("actions.rename", R"({"action":"C","name":" \t"})"), p + "\"name\" is empty");
  EXPECT_EQ(refused("actions.rename", R"({"action":"C","name":"A"})"), p + "an action with this name already exists");
  EXPECT_EQ(refused("actions.rename", R"({"action":"C"})"), p + "needs \"name\"");
}

TEST_F(Actions, MovesKeepTheRecordedActionAndTheStepFlags) {
  add("A", {INVERT, DESATURATE, INVERT}, {0, 2});
  add("B", {});
  ok("actions.record", R"({"name":"C"})");
  // The list goes from A, B, C to B, C, A. C slides from index 2 to 1, and the recording index
  // must follow it or new steps would land in A.
  EXPECT_EQ(ok("actions.move", R"({"action":0,"to":2})"), parse(R"({"action":"A","index":2})"));
  EXPECT_EQ(session.actions.recording->index, 1u);
  EXPECT_EQ(ok("actions.list")["recording"], "C");
  ok("actions.stop");
  EXPECT_EQ(ok("actions.move", R"({"action":"A","step":0,"to":1})"), parse(R"({"action":"A","step":1})"));
  EXPECT_EQ(action(2).steps[0].id, "image.adjustments.desaturate");
  // The flags travel with their steps: the invert moved from 0 to 1 takes its flag along, and the
  // flag on 2 stays, so {0, 2} becomes {1, 2}.
  EXPECT_EQ(action(2).disabled, (std::vector<std::uint64_t>{1, 2}));
  const std::uint64_t revision = session.actions.revision;
  ok("actions.move", R"({"action":"A","step":0,"to":0})");
  // Moving a step onto its own place still raises the revision, unlike renaming to the same name.
  EXPECT_EQ(session.actions.revision, revision + 1);
  const std::string p = "invalid parameters for `actions.move`: ";
  EXPECT_EQ(refused("actions.move", R"({"action":"A","step":0})"), p + "to must be a non-negative integer");
  EXPECT_EQ(refused("actions.move", R"({"action":"A","step":0,"to":3})"), p + "step or destination is out of range");
  EXPECT_EQ(refused("actions.move", R"({"action":"A","to":3})"), p + "destination is out of range");
}

TEST_F(Actions, DeleteToggleAndColour) {
  add("A", {INVERT, DESATURATE, INVERT}, {1, 2});
  EXPECT_EQ(ok("actions.delete", R"({"action":"A","step":1})"), parse(R"({"action":"A","deletedStep":1,"steps":2})"));
  // The deleted step's flag goes with it, and the flag on step 2 shifts down to 1.
  EXPECT_EQ(action(0).disabled, (std::vector<std::uint64_t>{1}));
  // Without `step` the whole action is toggled: if some step is off, all are switched on, and only
  // when none is off are all switched off. An explicit `enabled` sets the state instead of
  // flipping it.
  EXPECT_EQ(ok("actions.toggle", R"({"action":"A"})")["disabled"], parse("[]"));
  EXPECT_EQ(ok("actions.toggle", R"({"action":"A"})")["disabled"], parse("[0,1]"));
  EXPECT_EQ(ok("actions.toggle", R"({"action":"A","enabled":true})")["disabled"], parse("[]"));
  EXPECT_EQ(ok("actions.toggle", R"({"action":"A","step":0,"enabled":false})")["disabled"], parse("[0]"));
  EXPECT_EQ(refused("actions.toggle", R"({"action":"A","step":2})"),
            "invalid parameters for `actions.toggle`: step is out of range");
  EXPECT_EQ(refused("actions.delete", R"({"action":"A","step":0.5})"),
            "invalid parameters for `actions.delete`: step must be a non-negative integer");
  EXPECT_EQ(refused("actions.setColor", R"({"action":"A","color":"Red"})"),
            "invalid parameters for `actions.setColor`: color must be empty, red, orange, yellow, green, blue, "
            "violet, or gray");
  EXPECT_EQ(ok("actions.setColor", R"({"action":"A","color":"violet"})"), parse(R"({"action":"A","color":"violet"})"));
  EXPECT_EQ(ok("actions.delete", R"({"action":"A"})"), parse(R"({"deleted":"A"})"));
  EXPECT_TRUE(session.actions.actions.empty());
}

TEST_F(Actions, InsertDialogAndSet) {
  add("A", {INVERT, INVERT, INVERT}, {0, 1});
  session.actions.actions[0].dialogs = {2};
  EXPECT_EQ(ok("actions.insert", R"({"action":"A","id":"  image.adjustments.desaturate ","at":1})"),
            parse(R"({"action":"A","step":1,"id":"image.adjustments.desaturate","steps":4})"));
  // Inserting at 1 shifts the flags at or after that index: disabled {0, 1} becomes {0, 2}, and
  // dialogs {2} becomes {3}.
  EXPECT_EQ(action(0).disabled, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(action(0).dialogs, (std::vector<std::uint64_t>{3}));
  // `at` may equal the step count, which appends. Null parameters are stored as an empty object.
  // The action now has five steps, which is why `at` 6 is refused below.
  ok("actions.insert", R"({"action":"A","id":"actions.stopMessage","params":null,"at":4})");
  EXPECT_EQ(action(0).steps[4].params.get(), Value::object());
  const std::string p = "invalid parameters for `actions.insert`: ";
  struct Bad {
    const char* params;
    std::string message;
  };
  // Playing itself is caught whether the action is given by name or by index. A suggestion is
  // offered only for the near miss, not for an id that resembles no command.
  for (const Bad& c : {
           Bad{R"({"action":"A","id":"  "})", "needs `id`, the command the step runs"},
           Bad{R"({"action":"A","id":"image.adjustments.invertt"})",
               "unknown command `image.adjustments.invertt`; did you mean `image.adjustments.invert`?"},
           Bad{R"({"action":"A","id":"no.such.command"})", "unknown command `no.such.command`"},
           Bad{R"({"action":"A","id":"layer.new.layer","params":5})", "`params` must be an object"},
           Bad{R"({"action":"A","id":"actions.play","params":{"action":"A"}})", "an action cannot play itself"},
           Bad{R"({"action":"A","id":"actions.play","params":{"action":0}})", "an action cannot play itself"},
           Bad{R"({"action":"A","id":"layer.new.layer","at":6})", "`at` 6 is past the last step (5)"},
           Bad{R"({"action":"A","id":"layer.new.layer","at":-1})", "`at` must be a non-negative integer"},
       })
    EXPECT_EQ(refused("actions.insert", c.params), p + c.message) << c.params;

  // Only step 3 has its dialog on, so the first call turns all five on and the second turns them
  // all off.
  EXPECT_EQ(ok("actions.dialog", R"({"action":"A"})")["dialogs"], parse("[0,1,2,3,4]"));
  EXPECT_EQ(ok("actions.dialog", R"({"action":"A"})")["dialogs"], parse("[]"));
  EXPECT_EQ(ok("actions.dialog", R"({"action":"A","step":2,"enabled":true})")["dialogs"], parse("[2]"));
  EXPECT_EQ(refused("actions.dialog", R"({"action":"A","enabled":1})"),
            "invalid parameters for `actions.dialog`: `enabled` must be true or false");

  // The set name is trimmed. A blank one is refused rather than read as "no set", which must be
  // asked for with null.
  EXPECT_EQ(ok("actions.assignSet", R"({"action":"A","set":"  Mine "})"), parse(R"({"action":"A","set":"Mine"})"));
  EXPECT_EQ(ok("actions.list")["actions"][0]["set"], "Mine");
  EXPECT_EQ(ok("actions.assignSet", R"({"action":"A","set":null})")["set"], Value(nullptr));
  EXPECT_EQ(refused("actions.assignSet", R"({"action":"A","set":" "})"),
            "invalid parameters for `actions.assignSet`: `set` is empty; pass null to take the action out of its set");
  EXPECT_EQ(refused("actions.assignSet", R"({"action":"A","set":3})"),
            "invalid parameters for `actions.assignSet`: `set` must be a name or null");
}

TEST_F(Actions, ConditionalsPlayTheirBranch) {
  add("Yes", {INVERT});
  add("Fails", {INVERT, R"(["actions.stopMessage",{"message":"halt"}])"});
  // The reply joins the condition's result with the reply of the action it played.
  EXPECT_EQ(ok("actions.conditional", R"({"if":"square","then":"Yes","else":"Fails"})"),
            parse(R"({"if":"square","holds":true,"played":"Yes","ran":1,"action":"Yes"})"));
  EXPECT_EQ(ok("actions.conditional", R"({"if":"isLocked","then":"Yes"})"),
            parse(R"({"if":"isLocked","holds":false,"played":null})"));
  // A blank branch name counts as no branch, so nothing is played even though the condition holds.
  EXPECT_EQ(ok("actions.conditional", R"({"if":"always","then":" "})")["played"], Value(nullptr));
  const Value failed = ok("actions.conditional", R"({"if":"never","else":"Fails"})");
  EXPECT_EQ(failed["failed"]["step"], 1);
  EXPECT_EQ(failed["ran"], 1);
  // The branch is run through `actions.play`, so a missing action is refused in that command's
  // name.
  EXPECT_EQ(refused("actions.conditional", R"({"if":"always","then":"Nope"})"),
            "invalid parameters for `actions.play`: no action named `Nope`");
  EXPECT_TRUE(refused("actions.conditional", R"({"if":"Square"})")
                  .starts_with("invalid parameters for `actions.conditional`: unknown condition `Square` (always|never|"));
  EXPECT_TRUE(refused("actions.conditional", R"({})").starts_with(
      "invalid parameters for `actions.conditional`: needs `if`, one of always|never|isOpen|"));
  EXPECT_EQ(refused("actions.conditional", R"({"if":"always","then":3})"),
            "invalid parameters for `actions.conditional`: `then` must be an action name or null");
  // Inside an action, a failing branch stops the action at the conditional.
  add("Outer", {R"(["actions.conditional",{"if":"isOpen","then":"Fails"}])", INVERT});
  EXPECT_EQ(ok("actions.play", R"({"action":"Outer"})")["failed"]["error"],
            "action `Fails` step 2 failed: stopped by the action: halt");
}

TEST_F(Actions, ConditionsReadTheDocumentAndItsActiveLayer) {
  doc::Document d = doc::Document::with_background("bg", 40, 30, color::ColorMode::Rgb, color::SampleType::U16,
                                                   color::Color{});
  session.add_document(std::move(d), std::nullopt);
  DocState* state = session.active_doc();
  state->active = state->document().layers[0].id;
  // No branch is given, so only the condition is evaluated. A failed call returns false, which
  // EXPECT_FALSE would accept, so the check inside reports the error itself.
  const auto is = [&](const char* c) {
    auto r = session.execute("actions.conditional", Value{{"if", c}});
    EXPECT_TRUE(r) << c << error_of(r);
    return r && (*r)["holds"].get<bool>();
  };
  EXPECT_TRUE(is("landscape"));
  EXPECT_TRUE(is("depth16"));
  EXPECT_TRUE(is("isBackground"));
  // While the layer counts as Background it is not a pixel layer, and a document holding nothing
  // else has no layers in this sense.
  EXPECT_FALSE(is("isPixelLayer"));
  EXPECT_FALSE(is("hasLayers"));
  EXPECT_TRUE(is("isLocked"));
  // A clipped bottom layer is no Background, even locked.
  doc::Document& doc = test::doc_of(session);
  doc.layers[0].clipped = true;
  EXPECT_TRUE(is("isPixelLayer"));
  EXPECT_TRUE(is("hasLayers"));
  // All other locks are cleared to show that an artboard lock alone does not make the layer count
  // as locked.
  doc.layers[0].locks = doc::Locks{};
  doc.layers[0].locks.artboard = true;
  EXPECT_FALSE(is("isLocked"));

  // These conditions can be evaluated without a document; `isOpen` is then false instead of an
  // error.
  Session empty;
  for (const char* c : {"always", "isOpen", "never"}) {
    auto r = empty.execute("actions.conditional", Value{{"if", c}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["holds"], std::string(c) == "always") << c;
  }
}

TEST_F(Actions, StopMessagesAndPhotoshopSteps) {
  // Without a message the text falls back to "Stop". The command stops by returning an error,
  // which is what ends playback; with `allowContinue` true it succeeds instead.
  EXPECT_EQ(refused("actions.stopMessage"), "stopped by the action: Stop");
  EXPECT_EQ(refused("actions.stopMessage", R"({"message":"m","allowContinue":1})"),
            "invalid parameters for `actions.stopMessage`: `allowContinue` must be a boolean, not 1");
  EXPECT_EQ(ok("actions.stopMessage", R"({"message":"m","allowContinue":true})"),
            parse(R"({"message":"m","continued":true})"));
  // With no parameters the message falls back to "this step" for the name and "?" for the event.
  EXPECT_EQ(refused("actions.photoshopStep"),
            "Photoshop step \"this step\" (?) has no Zelvora Ostrel equivalent yet; switch it off in the Actions "
            "panel to skip it");
  // A kept Photoshop step holds its event and descriptor; switched off, the rest of the action plays.
  add("Kept", {R"(["actions.photoshopStep",{"event":"Mk  ","name":"Make","descriptor":"AAAAAA=="}])", INVERT}, {0});
  // The switched-off step is neither run nor counted, so only the invert shows in `ran`.
  EXPECT_EQ(ok("actions.play", R"({"action":"Kept"})"), parse(R"({"action":"Kept","ran":1})"));
}

}  // namespace
}  // namespace ostrel::engine
