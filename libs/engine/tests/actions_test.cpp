/*
 * Checks how actions are looked up, read from JSON or script text, renumbered and followed when
 * one plays another. The tests call the model and the actions_cmds functions directly on small
 * hand-made lists, without a session or registered commands, so the command ids in them need not
 * exist. Most cases sit in tables that pair an input with its exact error text, which makes the
 * wording part of what is tested. Indexes in the data count from 0, while the steps named in
 * messages count from 1.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::text_styles::JsonBox;
namespace ac = actions_cmds;

// The text must be valid JSON, since value() on a failed parse throws and ends the test that
// called it.
Value parse(std::string_view text) { return base::json::parse(text).value(); }

Action named(std::string name, StepList steps = {}) {
  Action a;
  a.name = std::move(name);
  a.steps = std::move(steps);
  return a;
}

// The target may be a name or an index, because actions.play takes both.
ActionStep play(Value target) { return ActionStep{"actions.play", JsonBox(Value{{"action", std::move(target)}})}; }

// Success gives an empty text, so a call that should have failed shows up as a mismatch with the
// expected message.
std::string error_of(const EngineResult<std::size_t>& r) { return r ? "" : r.error().message(); }

TEST(ActionModel, ResolveByIndexOrName) {
  const std::vector<Action> none;
  // B stands at 1 and at 3 so that a lookup by name has to choose; the table expects the first.
  // Names are matched with case, so "b" finds nothing. A fractional index is rounded with halves
  // away from zero: 1.5 gives 2, -0.4 gives 0, and -0.5 gives -1, which is refused as negative.
  const std::vector<Action> list = {named("A"), named("B"), named("C"), named("B")};
  const std::string p = "invalid parameters for `actions.play`: ";
  struct Case {
    const std::vector<Action>* actions;
    const char* params;
    std::optional<std::size_t> at;
    const char* error;
  };
  for (const Case& c : {
           Case{&none, R"({"action":0})", {}, "no action at index 0"},
           Case{&none, R"({"action":""})", {}, "action name is empty"},
           Case{&none, R"({"action":null})", {}, "\"action\" must be a name or an index"},
           Case{&none, R"({})", {}, "needs \"action\" (a name or an index)"},
           Case{&none, R"([])", {}, "needs \"action\" (a name or an index)"},
           Case{&list, R"({"action":1.5})", 2, ""},
           Case{&list, R"({"action":-0.4})", 0, ""},
           Case{&list, R"({"action":-0.5})", {}, "action index is negative"},
           Case{&list, R"({"action":-3})", {}, "action index is negative"},
           Case{&list, R"({"action":4})", {}, "no action at index 4"},
           Case{&list, R"({"action":"B"})", 1, ""},
           Case{&list, R"({"action":"b"})", {}, "no action named `b`"},
           Case{&list, R"({"action":true})", {}, "\"action\" must be a name or an index"},
       }) {
    const auto r = ac::resolve(*c.actions, parse(c.params), "actions.play");
    if (c.at) {
      // No list here has an index 99, so a failed lookup cannot pass for the expected one, and its
      // error is printed.
      EXPECT_EQ(r.value_or(99), *c.at) << c.params << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), p + c.error) << c.params;
    }
  }
}

TEST(ActionModel, IndexSetsFollowDeletedMovedAndInsertedSteps) {
  Action a = named("A");
  a.disabled = {1, 2, 5};
  // The callback gives each old index its new one, or nullopt for a deleted step. With step 2
  // gone, 1 stays, 2 drops out and 5 becomes 4.
  a.remap_steps([](std::uint64_t i) -> std::optional<std::uint64_t> {
    if (i == 2) return std::nullopt;
    return i > 2 ? i - 1 : i;
  });
  EXPECT_EQ(a.disabled, (std::vector<std::uint64_t>{1, 4}));
  a.disabled = {0, 2};
  a.dialogs = {3, 0};
  // One call renumbers both sets and leaves them sorted: disabled {0, 2} maps to 3 and 1 and is
  // kept as {1, 3}, while dialogs {3, 0} maps to 2 and 3.
  a.remap_steps([](std::uint64_t i) -> std::optional<std::uint64_t> {  // move 0 to 3
    if (i == 0) return 3;
    return 0 < i && i <= 3 ? i - 1 : i;
  });
  EXPECT_EQ(a.disabled, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(a.dialogs, (std::vector<std::uint64_t>{2, 3}));

  ActionState state;
  // The revision stops at its largest value instead of wrapping round to 0, where it would look
  // older than before.
  state.revision = std::numeric_limits<std::uint64_t>::max();
  state.touch();
  EXPECT_EQ(state.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(ActionModel, ListReaderTakesObjectsAndArraysWithDefaults) {
  // An action may be an object or an array of its fields in order, and fields left out take their
  // defaults. The third entry checks that index sets are sorted with duplicates removed, and that
  // an unknown key is ignored and not written back.
  auto read = ac::read_actions(parse(R"([{"name":"A"}, ["B", [["image.adjustments.invert", {}]]],
      {"name":"C","steps":[],"disabled":[5,1,1],"dialogs":[],"set":"S","color":"red","extra":1}])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0], named("A"));
  EXPECT_EQ((*read)[1], named("B", {ActionStep{"image.adjustments.invert", JsonBox(Value::object())}}));
  EXPECT_EQ((*read)[2].disabled, (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ((*read)[2].set, std::optional<std::string>("S"));
  EXPECT_EQ(ac::to_json((*read)[2]),
            parse(R"({"name":"C","steps":[],"disabled":[1,5],"dialogs":[],"set":"S","color":"red"})"));

  struct Bad {
    const char* list;
    const char* error;
  };
  for (const Bad& c : {
           Bad{R"({})", "invalid type: map, expected a sequence"},
           Bad{R"([{"steps":[]}])", "missing field `name`"},
           Bad{R"([5])", "invalid type: integer `5`, expected struct Action"},
           Bad{R"([["A",[],[],[],null,"",7]])", "invalid length 7, expected struct Action with 6 elements"},
           // A step of another form names its action, its number and the form, and shows what it found.
           Bad{R"([{"name":"A","steps":[["x"]]}])", "action `A` step 1: a step is [\"command.id\", {params}], not [\"x\"]"},
           Bad{R"([{"name":"A","steps":[["a.b",{}],[1,{}]]}])",
               "action `A` step 2: a step is [\"command.id\", {params}], not [1,{}]"},
           Bad{R"([["B",[{"image.imageSize":{"percent":50}}]]])",
               "action `B` step 1: a step is [\"command.id\", {params}], not {\"image.imageSize\":{\"percent\":50}}"},
           Bad{R"([{"name":"A","steps":["image.adjustments.invert"]}])",
               "action `A` step 1: a step is [\"command.id\", {params}], not \"image.adjustments.invert\""},
           Bad{R"([{"name":"A","steps":[{"layer.new.layer":{"name":"a rather long layer name that goes on and on"}}]}])",
               "action `A` step 1: a step is [\"command.id\", {params}], not {\"layer.new.layer\":{\"name\":\"a rather long "
               "layer name that go…"},
           Bad{R"([{"name":"A","disabled":[-1]}])", ""},
           Bad{R"([{"name":"A","color":3}])", ""},
       }) {
    const auto r = ac::read_actions(parse(c.list));
    ASSERT_FALSE(r) << c.list;
    // An empty expected text means only the refusal matters, as for the negative index and the
    // colour that is not a string.
    if (*c.error) { EXPECT_EQ(r.error(), c.error) << c.list; }
  }
}

TEST(ActionModel, ListReaderRefusesOversizedListsBeforeReading) {
  Value many = Value::array();
  // The loop runs up to and including the limit, so the list is one entry too long.
  for (std::size_t i = 0; i <= ac::MAX_ACTIONS; ++i) many.push_back(Value{{"name", "a"}});
  EXPECT_EQ(ac::read_actions(many).error(), "more than 4096 actions in one list");
  Value steps = Value::array();
  // A 5 would be refused as a step, so getting the message about size proves that the count is
  // checked before any step is read.
  for (std::size_t i = 0; i <= ac::MAX_STEPS; ++i) steps.push_back(5);  // not even steps
  EXPECT_EQ(ac::read_actions(Value::array({Value{{"name", "a"}, {"steps", steps}}})).error(),
            "more than 65536 steps in one action");
}

TEST(StepLists, FourFormsAndTheirErrors) {
  // A step may be a bare id, an array with or without params, or an object that names its command
  // under "command" or "id".
  auto steps = ac::parse_steps(
      parse(R"(["a.b", ["c.d", {"x":1}], ["e.f"], {"command":"g.h","params":{"y":2}}, {"id":"i.j"}])"), "t");
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 5u);
  EXPECT_EQ((*steps)[1].params.get(), parse(R"({"x":1})"));
  // Params left out become an empty object, not null.
  EXPECT_EQ((*steps)[2].params.get(), Value::object());
  EXPECT_EQ((*steps)[3].id, "g.h");
  EXPECT_EQ((*steps)[4].id, "i.j");
  struct Bad {
    const char* action;
    const char* error;
  };
  // A "command" of the wrong type is an error even when a usable "id" stands beside it. An object
  // inside "action" without steps gets another message than the same object at the top.
  for (const Bad& c : {
           Bad{R"({"steps":5})", "steps must be an array"},
           Bad{R"([[1]])", "step 1: step id must be a string"},
           Bad{R"([{"command":5,"id":"a.b"}])", "step 1: step needs \"command\""},
           Bad{R"(["a.b", []])", "step 2: each step is [id, params], {\"command\", \"params\"} or an id"},
           Bad{R"({"action":{"name":"x"}})", "steps must be an array"},
           Bad{R"({"name":"x"})", "an action object needs \"steps\""},
           Bad{R"(7)", "an action must be an array of steps or an object"},
       }) {
    const auto r = ac::parse_action(parse(c.action), "t");
    ASSERT_FALSE(r) << c.action;
    EXPECT_EQ(r.error().message(), std::string("invalid parameters for `t`: ") + c.error) << c.action;
  }
  // An "action" wrapper is opened first, and may hold either an object with steps or the array
  // itself.
  EXPECT_EQ(ac::parse_action(parse(R"({"action":{"steps":["a.b"]}})"), "t")->size(), 1u);
  EXPECT_EQ(ac::parse_action(parse(R"({"action":["a.b","c.d"]})"), "t")->size(), 2u);
}

TEST(StepLists, ScriptTextInBothForms) {
  // In the line form the id ends at the first space or tab and the rest is JSON of any type, so
  // "layer.opacity 5" has the number 5 as its params. Trailing blanks and carriage returns are
  // dropped. A single slash does not start a comment, so "/odd" is a command id.
  auto lines = ac::parse_script(
      "\n\n# a comment\nimage.adjustments.invert   \r\n// another\n\nlayer.new.layer {\"name\": \"x\"}\n"
      "/odd\nlayer.opacity\t5\n");
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[0].id, "image.adjustments.invert");
  EXPECT_EQ((*lines)[0].params.get(), Value::object());
  EXPECT_EQ((*lines)[1].params.get(), parse(R"({"name":"x"})"));
  EXPECT_EQ((*lines)[2].id, "/odd");
  EXPECT_EQ((*lines)[3].params.get(), Value(5));

  // After a byte order mark and blank space, a leading bracket selects the JSON form.
  auto json = ac::parse_script("\xEF\xBB\xBF\n\n  [[\"a.b\", {}]]");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->size(), 1u);
  // A script with nothing but comments is a valid empty list, not an error.
  EXPECT_TRUE(ac::parse_script("  # only\n\n// comments\n")->empty());

  // Blank lines before the first text are not counted.
  const auto faulty = ac::parse_script("\n\nlayer.new.layer {oops\n");
  ASSERT_FALSE(faulty);
  EXPECT_TRUE(faulty.error().message().starts_with("invalid parameters for `file.scripts.browse`: line 1: "))
      << faulty.error().message();
  EXPECT_TRUE(ac::parse_script("a.b\n\nc.d [").error().message().find(": line 3: ") != std::string::npos);
  EXPECT_TRUE(ac::parse_script("[1,").error().message().find(": script JSON: ") != std::string::npos);
  // A key given twice, in either form, would play the step with one of its values.
  for (const char* twice : {"filter.blur.gaussianBlur {\"radius\":\"x\",\"radius\":1}\n",
                            "[[\"filter.blur.gaussianBlur\",{\"radius\":\"x\",\"radius\":1}]]"}) {
    const auto refused = ac::parse_script(twice);
    ASSERT_FALSE(refused) << twice;
    EXPECT_NE(refused.error().message().find("duplicate field `radius`"), std::string::npos) << refused.error().message();
  }
}

TEST(StepLists, ExtendScriptNamesAreRefused) {
  // A false result means refused. The case of the extension does not matter, and only the end of
  // the name counts, so a folder called folder.js does no harm.
  for (const char* name : {"run.JSX", "a/b.psjs", "x.jsxbin", "c\\d.js", "y.ccjs"})
    EXPECT_FALSE(ac::reject_extendscript(name)) << name;
  for (const char* name : {"folder.js/steps.txt", "plain", "ends.", "steps.json"})
    EXPECT_TRUE(ac::reject_extendscript(name)) << name;
}

TEST(Playback, NestedFailureReadsPlayAndConditionalResults) {
  // The result holds a step index of 1, which the message names as step 2.
  EXPECT_EQ(ac::nested_failure("actions.play", parse(R"({"action":"A","ran":1,"failed":{"step":1,"id":"x","error":"M"}})")),
            std::optional<std::string>("action `A` step 2 failed: M"));
  // When "failed" is not an object the failure is still reported, with an empty name, the first
  // step and a general text in place of the details.
  EXPECT_EQ(ac::nested_failure("actions.conditional", parse(R"({"failed":"odd"})")),
            std::optional<std::string>("action `` step 1 failed: unknown error"));
  EXPECT_EQ(ac::nested_failure("actions.play", parse(R"({"action":"A","ran":3})")), std::nullopt);
  // Only the commands that play actions are looked into, so a "failed" key in another command's
  // result means nothing.
  EXPECT_EQ(ac::nested_failure("layer.new.layer", parse(R"({"failed":{}})")), std::nullopt);
}

TEST(Playback, CalledActionsFollowCyclesOnceAndNameTargetsByName) {
  // B plays C, and C plays index 1, which is B again. Each is collected once, so the cycle ends
  // after two actions, and A is left out because nothing plays it.
  const std::vector<Action> list = {named("A"), named("B", {play("C")}), named("C", {play(1)})};
  StepList steps = {play(1)};
  const std::vector<Action> called = ac::called_actions(list, steps);
  ASSERT_EQ(called.size(), 2u);
  EXPECT_EQ(called[0].name, "B");
  EXPECT_EQ(called[1].name, "C");
  // Indexes are replaced by names, both in the collected copies and in the caller's steps. B has
  // index 1 in the full list but 0 among the collected actions, so a kept index would point at the
  // wrong action.
  EXPECT_EQ(called[1].steps[0].params.get(), parse(R"({"action":"B"})"));
  EXPECT_EQ(steps[0].params.get(), parse(R"({"action":"B"})"));
}

}  // namespace
}  // namespace ostrel::engine
