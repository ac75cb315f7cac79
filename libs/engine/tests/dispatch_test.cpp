/*
 * Drives the session's command path with small commands registered just for these tests, and
 * checks what is refused, in which order and in what words. A request goes from the id lookup
 * through the hook, the parameter check against the command's notation and the precondition to the
 * handler, whose returned value shows which params and session fields reached it. Most handlers
 * change nothing and hand back what they saw, so a test can compare whole JSON values. The
 * notation reader, the edit target reader and the document path scope are also tested without a
 * session. The fixture gives each test its own session, while the registered commands are shared
 * by the whole program.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <new>
#include <ranges>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "fault_log.hpp"
#include "hidden_target.hpp"
#include "ostrel/engine/notation.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::document_with;
using test::id_of;

// Dereferences the parse result without looking at it, so a text passed here has to be valid JSON.
Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// A predicate that accepts nothing. When `precondition` still returns no reason for a record that
// uses it, the answer must have come from a shortcut and not from the predicate.
std::expected<void, std::string> refuse(const Session&) {
  return std::unexpected(std::string("the predicate refused"));
}

// The answer depends on which layer is active at the moment of the call. That is how a test can
// tell whether the predicate was asked about the selected layer or about the one named in the
// params. With no document or no active layer the pointer is null and it refuses.
std::expected<void, std::string> active_is_good(const Session& session) {
  const DocState* state = session.active_doc();
  const doc::Layer* layer = state && state->active ? state->document().layer(*state->active) : nullptr;
  if (layer && layer->name == "Good") return {};
  return std::unexpected(std::string("wrong layer"));
}

// Gives the params back as the handler received them, so a successful run also shows whether a
// value got through unchanged.
EngineResult<Value> echo(Session&, const Value& params) {
  return params;
}

// The session fields that describe the running command, as the handler sees them.
Value running_state(const Session& session) {
  // Unset optionals become JSON null, so "not set" can be compared like any other value. The
  // fields are read at the time of the call, which lets `nested` take a second reading after an
  // inner command.
  Value out = Value::object();
  out["coalesce"] = session.coalesce ? Value(*session.coalesce) : Value();
  out["restriction"] = session.color_restriction ? Value(*session.color_restriction) : Value();
  out["background"] = session.run_in_background;
  out["hook"] = render_authorization::current() != nullptr;
  const auto path = doc_path::current();
  out["path"] = path ? Value(path->string()) : Value();
  return out;
}

// Joins the session's fields with the params under "params", where keys added on the way to the
// handler become visible.
EngineResult<Value> state_of_run(Session& session, const Value& params) {
  Value out = running_state(session);
  out["params"] = params;
  return out;
}

EngineResult<Value> nested(Session& session, const Value&) {
  // The inner command brings its own coalesce key, so its state can be told apart from the outer
  // one's. The "after" reading is taken once the inner run has returned.
  EngineResult<Value> inner = session.execute("test.dispatch.state", parse(R"({"coalesce":"inner"})"));
  if (!inner) return fail(inner.error());
  return Value{{"inner", *inner}, {"after", running_state(session)}};
}

// Changes the document, then fails inside its change as a bug would.
EngineResult<Value> fault(Session& session, const Value& params) {
  // Without a "kind" the string is empty and the handler takes the panic branch; "alloc" alone
  // selects the exception.
  const std::string kind = params.value("kind", std::string());
  return session.edit("Fault",
                      [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<Value> {
                        // The working document is emptied before the failure, so a half-made
                        // change that leaked into the session would show up as a different
                        // document.
                        document.layers.clear();
                        if (kind == "alloc") throw std::bad_alloc();
                        base::panic("index out of bounds: the len is 0 but the index is 3");
                      });
}

// Reports the given id as missing without looking it up, so the test decides whether the id really
// belongs to a layer. `at` and `get` need "layer" to be present and numeric.
EngineResult<Value> missing_layer(Session&, const Value& params) {
  return fail(EngineError::no_such_layer(doc::LayerId{params.at("layer").get<std::uint64_t>()}));
}

EngineResult<Value> start_recording(Session& session, const Value&) {
  // Read before the next line replaces the recording. The result is true when the handler found no
  // recording in the session, which is what the recording test asserts.
  const bool hidden = !session.actions.recording.has_value();
  session.actions.recording = ActionRecording{};
  return Value(hidden);
}

// Refuses an angle that is no number in words of its own.
EngineResult<Value> worded(Session&, const Value& params) {
  // An absent angle passes. A string such as "steep" gets this sentence in place of the generic
  // one, which works because the key is listed in `worded_keys`.
  if (const auto it = params.find("angle"); it != params.end() && !it->is_number())
    return fail(EngineError::invalid_params("test.dispatch.worded", "`angle` must be a number of degrees"));
  return params;
}

// Takes `size` alone, and says so in words of its own.
EngineResult<void> only_size(const Session&, const Value& params) {
  for (const auto& [key, value] : params.items()) {
    if (key == "size") continue;
    // The suggestion is looked up in the command's own record and the find result is dereferenced,
    // so this validator relies on the command being registered under exactly this id. The hint may
    // be empty: `zzz` gets no suggestion, `sise` gets `size`.
    const std::string hint = commands::nearest_parameter(*commands::find("test.dispatch.ownKeys"), key);
    return fail(EngineError::invalid_params("test.dispatch.ownKeys", "unknown parameter `" + key + "`" + hint));
  }
  return {};
}

CommandSpec worded_spec() {
  CommandSpec spec{"test.dispatch.worded", "Worded", {}, R"({"angle":deg,"mode":"a|b"})", commands::always, worded};
  // Takes `angle` out of the generic type check, so the handler sees the bad value and can refuse
  // it itself. `mode` is not listed and keeps the generic refusal.
  spec.worded_keys = {"angle"};
  return spec;
}

// Lists of named places: a point, a frame that may also be a number, a colour, an open list, and a
// matrix its handler counts itself.
CommandSpec places_spec() {
  CommandSpec spec{"test.dispatch.places", "Places", {},
                   R"({"at":[x,y]?,"rect":[x,y,w,h]|r,"color":[r,g,b],"ids":[id,…],"matrix":[a,b,c,d,e,f]?,"size":[w,h] pt})",
                   commands::always, echo};
  // The notation names six places for `matrix`, but with this entry a list of seven still reaches
  // the handler.
  spec.worded_lengths = {"matrix"};
  return spec;
}

CommandSpec own_keys_spec() {
  CommandSpec spec{"test.dispatch.ownKeys", "Own Keys", {}, R"({"size":px})", commands::always, echo};
  // The two settings work together: `worded_unknown` lets an unknown key through to `validate`,
  // which then words the refusal. The type of `size` is still checked generically, so "big" is
  // refused as not a number.
  spec.validate = only_size;
  spec.worded_unknown = true;
  return spec;
}

// Registration happens in the initializer of a namespace-scope constant, so it runs during static
// initialization, before the tests start. The lambda returns a value merely to give the constant
// something to hold.
const bool registered = [] {
  // The fields of each row are positional, so a value left out in the middle would shift the ones
  // after it. The notation strings matter as much as the handlers: the parameter check reads them,
  // and a changed key or type changes the messages expected further down.
  commands::testing::register_specs({
      worded_spec(),
      own_keys_spec(),
      places_spec(),
      {"image.adjustments.testKind",
       "Test Kind",
       {},
       "{\"a\":int?}",
       commands::always,
       state_of_run,
       std::nullopt,
       true,
       CommandFlag::AdjustmentKind | CommandFlag::Routed},
      {"test.dispatch.state", "State", {}, "{}", commands::always, state_of_run, std::nullopt, true},
      {"test.dispatch.nested", "Nested", {}, "{}", commands::always, nested, std::nullopt, true},
      {"test.dispatch.fault", "Fault", {}, "{\"kind\":str}", commands::always, fault, std::nullopt, true},
      {"test.dispatch.missing",
       "Missing",
       {},
       "{\"layer\":u64}",
       commands::always,
       missing_layer,
       std::nullopt,
       false},
      {"test.dispatch.direct", "Direct", {}, "{\"layer\":id}", active_is_good, echo, std::nullopt, true},
      {"test.dispatch.record", "Record", {}, "{}", commands::always, start_recording, std::nullopt, true},
      {"test.dispatch.typed",
       "Typed",
       {},
       R"({"width":px,"height":px,"percent":%? (both sides),"resample":"bicubic|none"="bicubic","name":str?,"color":"#rrggbb","layer":id?,"data":json} → {width,height})",
       commands::always,
       echo,
       std::nullopt,
       true},
      {"test.dispatch.open", "Open", {}, R"({"preset":name?, …more keys})", commands::always, echo, std::nullopt, true},
  });
  return true;
}();

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests rely on "Good" being the active layer at the start: `test.dispatch.direct` is
    // enabled before anything has been selected. The path given below is what handlers later see
    // as the running document's path.
    doc::Document d = document_with({"A", "Good"});
    session.add_document(std::move(d), std::filesystem::path("/work/pictures/photo.ostrel"));
  }
  // Resolves the active document at each call and needs one to exist. After a test adds a second
  // document, `state()` and `layer()` refer to that one.
  DocState& state() { return *session.active_doc(); }
  doc::LayerId layer(std::string_view name) { return id_of(state().document(), name); }

  Session session;
};

TEST_F(DispatchTest, UnknownIdAndBadParamsComeFirst) {
  // Counts hook calls, which shows where a request stopped: zero means it was refused before the
  // hook was asked. The lambda captures this local by reference, so the hook must not be called
  // after the test body ends.
  int hook_calls = 0;
  session.command_hook = std::make_shared<const CommandHookFn>([&](std::string_view, const Value&) {
    ++hook_calls;
    return std::expected<void, EngineError>();
  });
  EXPECT_EQ(session.dispatch("no.such.command", Value()).error().message(),
            "unknown command `no.such.command`");
  EXPECT_EQ(hook_calls, 0);
  // Params of a type other than object or null are refused ahead of the hook as well, which is why
  // the count is still zero two checks later.
  EXPECT_EQ(session.dispatch("jobs.list", parse("[1]")).error().message(),
            "invalid parameters for `jobs.list`: params must be a JSON object");
  EXPECT_EQ(session.dispatch("jobs.list", parse("3")).error(),
            EngineError::invalid_params("jobs.list", "params must be a JSON object"));
  EXPECT_EQ(hook_calls, 0);
  // Null params count as none given, so this request gets through and the hook is asked exactly
  // once.
  EXPECT_TRUE(session.dispatch("jobs.list", Value()));
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(DispatchTest, TheHookRefusesBeforeAnyCheckAndIsVisibleToTheHandler) {
  std::vector<std::string> seen;
  session.command_hook = std::make_shared<const CommandHookFn>(
      [&](std::string_view id, const Value&) -> std::expected<void, EngineError> {
        // The id is noted before the decision, so the refused command appears in the list too.
        seen.emplace_back(id);
        if (id == "layer.hideLayers") return std::unexpected(EngineError::failed("not allowed here"));
        return {};
      });
  // The hook wins over the parameter check.
  EXPECT_EQ(session.dispatch("layer.hideLayers", parse(R"({"foo":1})")).error(),
            EngineError::failed("not allowed here"));
  // Nested commands reach the hook too.
  EngineResult<Value> out = session.execute("test.dispatch.nested", Value());
  ASSERT_TRUE(out) << out.error().message();
  // The order is that of the calls: the refused command, then the outer command, then the one its
  // handler executes.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"layer.hideLayers", "test.dispatch.nested", "test.dispatch.state"}));
  // The inner handler saw a current render authorization while a hook was installed. The check
  // after it shows that nothing of it remains once the run is over.
  EXPECT_EQ((*out)["inner"]["hook"], true);
  EXPECT_FALSE(render_authorization::current());
}

TEST_F(DispatchTest, RunningCommandFieldsAreSetForTheHandlerAndResetAfter) {
  // The third argument asks for a background run, which the handler sees as `background` being
  // true.
  const auto ran = session.dispatch("test.dispatch.state", parse(R"({"coalesce":"k"})"), true);
  ASSERT_TRUE(ran);
  const Value& v = ran->value.get();
  EXPECT_EQ(v["coalesce"], "k");
  EXPECT_EQ(v["background"], true);
  EXPECT_EQ(v["path"], "/work/pictures/photo.ostrel");
  // The fields belong to the run and not to the session's lasting state. If they stayed set, the
  // next command would inherit this one's coalesce key or background mark.
  EXPECT_FALSE(session.coalesce);
  EXPECT_FALSE(session.run_in_background);
  EXPECT_FALSE(doc_path::current());

  // A coalesce key that is not a string is refused, not taken for none.
  EXPECT_EQ(session.execute("test.dispatch.state", parse(R"({"coalesce":3})")).error(),
            EngineError::invalid_params("test.dispatch.state", "`coalesce` must be a string, not 3"));

  // An inner command leaves the outer command's fields reset as well.
  const auto nested_run = session.execute("test.dispatch.nested", parse(R"({"coalesce":"outer"})"));
  ASSERT_TRUE(nested_run);
  EXPECT_EQ((*nested_run)["inner"]["coalesce"], "inner");
  // Null, not "outer": a handler that needs its own coalesce key has to read it before it executes
  // another command.
  EXPECT_EQ((*nested_run)["after"]["coalesce"], Value());
}

TEST_F(DispatchTest, ParamsAreCheckedAgainstTheNotationBeforeAnythingRuns) {
  struct Case {
    const char* id;
    const char* params;
    std::string message;  // empty: it runs
  };
  // The refusal lists the keys in the order the notation writes them, so reordering the notation
  // of `test.dispatch.typed` changes this text.
  const std::string takes = "it takes width, height, percent, resample, name, color, layer, data";
  // `percnt` is close enough to `percent` for a suggestion while `zzz` is not, and a command
  // without keys says so. `layer.hideLayers` words its unknown keys differently, with "(expected:
  // layer)". `target` is absent from the notation of `test.dispatch.typed`, yet its type is still
  // checked.
  const Case cases[] = {
      {"test.dispatch.typed", R"({"percnt":50})",
       "unknown parameter `percnt`; " + takes + "; did you mean `percent`?"},
      {"test.dispatch.typed", R"({"width":10,"zzz":1})", "unknown parameter `zzz`; " + takes},
      {"test.dispatch.typed", R"({"percent":"50%"})", "`percent` must be a number, not \"50%\""},
      {"test.dispatch.typed", R"({"resample":true})", "`resample` must be a string, not true"},
      {"test.dispatch.typed", R"({"name":[1]})", "`name` must be a string, not an array"},
      {"test.dispatch.typed", R"({"color":5})", "`color` must be a string or an array, not 5"},
      {"test.dispatch.typed", R"({"layer":{}})", "`layer` must be a number or a string, not an object"},
      {"test.dispatch.typed", R"({"target":7})", "`target` must be a string or an object, not 7"},
      // What the notation does not type, null (not given), the session's keys and its own marks.
      {"test.dispatch.typed",
       R"({"data":[{"x":1}],"color":[1,0,0],"layer":"Logo","percent":null,"coalesce":"k","target":"mask","__kind":"x"})",
       ""},
      {"test.dispatch.open", R"({"anything":1,"preset":"a"})", ""},
      {"test.dispatch.open", R"({"preset":1})", "`preset` must be a string, not 1"},
      {"test.dispatch.state", R"({"bogusKey":1})", "unknown parameter `bogusKey`; it takes no parameters"},
      {"layer.hideLayers", R"({"layer":1,"foo":1})", "unknown parameter `foo` (expected: layer)"},
  };
  for (const Case& c : cases) {
    const auto result = session.dispatch(c.id, parse(c.params));
    // An empty message stands for a run that must succeed. The error text is streamed only when
    // the expectation fails, which is when there is an error to read.
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.params << ": " << result.error().message();
    } else {
      // An assertion and not an expectation, because the next line reads the error, which a
      // successful result does not have.
      ASSERT_FALSE(result) << c.params;
      EXPECT_EQ(result.error(), EngineError::invalid_params(c.id, c.message)) << c.params;
    }
  }
  // The first bad key in key order is the one named; nothing of the command ran.
  const std::size_t steps = state().history.entries().size();
  // The params give `b` first, but `a` is the key named in the refusal.
  EXPECT_EQ(session.dispatch("layer.hideLayers", parse(R"({"b":1,"a":1})")).error().message(),
            "invalid parameters for `layer.hideLayers`: unknown parameter `a` (expected: layer)");
  EXPECT_EQ(state().history.entries().size(), steps);
  EXPECT_TRUE(session.dispatch("layer.hideLayers", Value{{"layer", layer("A").value}, {"coalesce", "k"}}));
  // A key of a megabyte is named by its start: a refusal stays a line, whoever wrote the key.
  const std::string huge(1 << 20, 'q');
  // The three ids cover the three ways an unknown key is worded: with a list of keys, with "it
  // takes no parameters", and with the command's own "(expected: …)".
  for (const char* id : {"test.dispatch.typed", "test.dispatch.state", "layer.hideLayers"}) {
    const std::string message = session.dispatch(id, Value{{huge, 1}}).error().message();
    EXPECT_LT(message.size(), 1024u) << id;
    // At least the first `ECHO_BYTES` characters of the key must be quoted, so cutting the message
    // short may not drop the name altogether.
    EXPECT_NE(message.find("unknown parameter `" + std::string(base::ECHO_BYTES, 'q')), std::string::npos) << id;
  }
}

// Where a command words its own refusal of a key's value, its words come back, not the generic ones;
// its other keys, and keys it does not take, keep the generic refusal.
TEST_F(DispatchTest, DeclaredKeysKeepTheCommandsOwnWords) {
  struct Case {
    const char* id;
    const char* params;
    std::string message;  // empty: it runs
  };
  // For `angel` the generic words are expected although `angle` is declared: the declaration
  // covers the value of a known key, not a misspelt one. The session's own `coalesce` key keeps
  // its generic refusal as well.
  const Case cases[] = {
      {"test.dispatch.worded", R"({"angle":"steep"})", "`angle` must be a number of degrees"},
      {"test.dispatch.worded", R"({"angle":[]})", "`angle` must be a number of degrees"},
      {"test.dispatch.worded", R"({"angle":12,"mode":"a"})", ""},
      {"test.dispatch.worded", R"({"mode":3})", "`mode` must be a string, not 3"},
      {"test.dispatch.worded", R"({"angel":1})", "unknown parameter `angel`; it takes angle, mode; did you mean `angle`?"},
      {"test.dispatch.worded", R"({"coalesce":3})", "`coalesce` must be a string, not 3"},
      // Its validation words the unknown key; its key's type is still checked.
      {"test.dispatch.ownKeys", R"({"sise":3})", "unknown parameter `sise`; did you mean `size`?"},
      {"test.dispatch.ownKeys", R"({"zzz":3})", "unknown parameter `zzz`"},
      {"test.dispatch.ownKeys", R"({"size":"big"})", "`size` must be a number, not \"big\""},
      {"test.dispatch.ownKeys", R"({"size":3})", ""},
  };
  for (const Case& c : cases) {
    // Counted anew for every case, since neither a refused command nor a handler that just returns
    // its params may add a history step.
    const std::size_t steps = state().history.entries().size();
    const auto result = session.dispatch(c.id, parse(c.params));
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.params << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.params;
      EXPECT_EQ(result.error(), EngineError::invalid_params(c.id, c.message)) << c.params;
    }
    EXPECT_EQ(state().history.entries().size(), steps);
  }
}

// A list whose places the notation names holds no more than those; fewer, a colour's alpha, an open
// list and a list its handler counts itself are the command's to judge.
TEST_F(DispatchTest, ListsOfNamedPlacesHoldNoMore) {
  struct Case {
    const char* params;
    std::string message;  // empty: it runs
  };
  // Three values for `[x,y]` are one too many, while one value or an empty list passes the generic
  // check. `rect` may also be a plain number, to which no length applies. `color` takes a fourth
  // value although its notation writes three.
  const Case cases[] = {
      {R"({"at":[1,2,3]})", "`at` must have 2 elements, not 3"},
      {R"({"rect":[1,2,3,4,5]})", "`rect` must have 4 elements, not 5"},
      {R"({"size":[1,2,3]})", "`size` must have 2 elements, not 3"},
      {R"({"at":[1,2],"rect":[1,2,3,4],"size":[10,20]})", ""},
      {R"({"at":[1],"rect":[],"size":[10]})", ""},
      {R"({"rect":4})", ""},
      {R"({"color":[1,0,0,1]})", ""},
      {R"({"ids":[1,2,3,4,5,6,7,8]})", ""},
      {R"({"matrix":[1,0,0,1,0,0,9]})", ""},
      {R"({"at":null})", ""},
  };
  for (const Case& c : cases) {
    const auto result = session.dispatch("test.dispatch.places", parse(c.params));
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.params << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.params;
      EXPECT_EQ(result.error(), EngineError::invalid_params("test.dispatch.places", c.message)) << c.params;
    }
  }
}

// The look behind the type check that the tests of the families use: while it lives the value
// reaches the handler; before and after, the generic refusal stands.
TEST_F(DispatchTest, TheTypeCheckCanBeLookedBehindInTests) {
  // The same value is used before, during and after the scope, so the guard alone accounts for the
  // different outcomes.
  const Value wrong = parse(R"({"percent":"50%"})");
  EXPECT_FALSE(session.execute("test.dispatch.typed", wrong));
  {
    commands::testing::TypeCheckOff off;
    {
      // This inner guard is destroyed at the closing brace while the outer one still lives. The
      // run below must still skip the type check, so ending a nested guard may not switch the
      // check back on.
      commands::testing::TypeCheckOff nested;
    }
    // The command echoes its params, so equality shows that the string "50%" reached the handler
    // unchanged.
    EXPECT_EQ(session.execute("test.dispatch.typed", wrong), wrong);
    // Unknown keys are still refused.
    EXPECT_FALSE(session.execute("test.dispatch.typed", parse(R"({"percnt":50})")));
  }
  EXPECT_EQ(session.execute("test.dispatch.typed", wrong).error(),
            EngineError::invalid_params("test.dispatch.typed", "`percent` must be a number, not \"50%\""));
}

TEST(Notation, KeysAndTypesOfAParameterNotation) {
  struct Case {
    std::string_view text;
    bool open_ended;
    std::string keys;  // name=types, "*" where the type is not plain
  };
  // Flattens a signature into one line so that a single comparison covers the names, the order and
  // the types of its keys. A key whose types are empty is shown as "*".
  const auto shown = [](const notation::Signature& s) {
    std::string out;
    for (const notation::Key& k : s.keys)
      out += (out.empty() ? "" : " ") + k.name + "=" + (k.types ? notation::types_text(k.types) : "*");
    return out;
  };
  // The rows are grouped by what might confuse the reader: nesting, results after the arrow,
  // remarks in brackets, defaults and alternatives. In `"x","y":number`, for example, the type
  // belongs to `y` alone and `x` has none, hence "x=* y=a number". A key with a space in it and an
  // empty key are both skipped, leaving just `ok`.
  const Case cases[] = {
      {"{}", false, ""},
      {"{} (a targeted channel is cleared alone)", false, ""},
      {"", true, ""},  // a command bound without a notation
      {R"({"layer":id?})", false, "layer=a number or a string"},
      {R"({"x","y":number,"mode":"a"|"b"?})", false, "x=* y=a number mode=a string"},
      // Nested keys, remarks after the object and the result are not the command's keys.
      {R"({"a":{"inner":int},"list":[{"deep":str}]} (per item {"note":str}) → {"id":u64})", false,
       "a=an object list=an array"},
      {R"({"name":str, …})", true, "name=a string"},
      {R"(  {"name":str,...more})", true, "name=a string"},
      {R"({"background":…?,"n":1})", false, "background=* n=a number"},  // "…" as a value
      {R"({"bad key":int,"":int,"ok":int})", false, "ok=a number"},
      // Defaults, ranges, units, remarks and alternatives.
      {R"({"radius":0.1..1000=1,"size":0.1..=1296 pt,"angle":deg=90 (clockwise),"on":bool=false})", false,
       "radius=a number size=a number angle=a number on=a boolean"},
      {R"({"document":index|"new"=same document,"color":"#rrggbb|[r,g,b,a]"=foreground,"k":int[25]})", false,
       "document=a number or a string color=a string or an array k=an array"},
      {R"({"style":"linear|radial"="linear","gradient":preset name?,"stops":[[t,"#hex"],…]?})", false,
       "style=a string gradient=* stops=an array"},
      {R"({"target":"pixels"|"mask"|{"channel":i}?,"data":json,"kerning":1/1000em|"metrics"})", false,
       "target=a string or an object data=* kerning=*"},
      // Alternative keys, runs of names and keys named in remarks inside the object.
      {R"({"layer":id|str | "name":str,"matrix":[a] | "style"|"mesh"|"warp":…})", false,
       "layer=a number or a string name=a string matrix=an array style=* mesh=* warp=*"},
      {R"({"rect":[x,y,w,h] | "x","y","width","height", plus options ("name","kind":"a|b","url","alt")?})", false,
       "rect=an array x=* y=* width=* height=* name=* kind=* url=* alt=*"},
      {R"({"swatch":name (or "index":n across all groups),"to":"a"="a","b":n})", false,
       "swatch=a string index=* to=a string b=a number"},
      {R"({"a":1} + {"path":"work"|saved path name|{…path}?})", false, "a=a number path=*"},
      // Keys written without quotes, in a notation that quotes none.
      {R"({dir, format?:png, dataSets?[names], naming?:"{name}|{index}"} → {files,count}: each data set)", false,
       "dir=* format=* dataSets=* naming=*"},
      {R"({defs:[{name, layer:id}]} → {defs})", false, "defs=*"},
      {R"({name|index} → {applied})", false, "name=* index=*"},
  };
  for (const Case& c : cases) {
    const notation::Signature s = notation::signature(c.text);
    EXPECT_EQ(s.open_ended, c.open_ended) << c.text;
    EXPECT_EQ(shown(s), c.keys) << c.text;
  }
  // Read with bounds, a value says what it holds where it writes it in those forms, and no more.
  const struct {
    std::string_view text;
    std::string bounds;  // of the key "k": members, elements, count, range
  } bounded[] = {
      {R"({"k":{"a":int,"b":str}})", "members=a,b"},
      {R"({"k":json|{"a":json}|[json]})", "members=a"},
      {R"({"k":{"a":int, …}})", ""},  // an open record names no members to hold to
      {R"({"k":@Family})", "family=Family"},
      {R"({"k":[str]})", "elements=a string"},
      {R"({"k":[number,number]})", "elements=a number count=2..2"},
      {R"({"k":[number,number?,bool?]})", "elements=a boolean or a number count=1..3"},
      {R"({"k":[x,y]})", ""},  // names its places: a type only
      {R"({"k":[number?,number]})", ""},  // a place left off before one given is no list form
      {R"({"k":int 1..16})", "range=1..16 whole"},
      {R"({"k":num -0.5..2})", "range=-0.5..2"},
      {R"({"k":0..1})", ""},  // a bare range is a type only
      {R"({"k":"a|b"|int 1..3})", "range=1..3 whole"},
  };
  for (const auto& b : bounded) {
    const notation::Signature s = notation::signature(b.text, notation::Reading::Bounds);
    // The next line takes the front of the key list, which needs at least one key. `k` refers into
    // `s`, so `s` has to stay alive for the rest of the pass.
    ASSERT_EQ(s.keys.size(), 1u) << b.text;
    const notation::Bounds& k = s.keys.front().bounds;
    std::string out;
    // Parts are added in a fixed order (members, family, elements, count, range), and the expected
    // strings have to follow it.
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (k.members) add("members=" + fmt::format("{}", fmt::join(k.members->keys | std::views::transform(&notation::Key::name), ",")));
    if (!k.members_family.empty()) add("family=" + k.members_family);
    if (k.element_types) add("elements=" + notation::types_text(k.element_types));
    // The largest `size_t` stands for "no upper limit", and in that case no count is printed.
    if (k.max_elements != std::numeric_limits<std::size_t>::max()) add(fmt::format("count={}..{}", k.min_elements, k.max_elements));
    // Only `low` is tested before both ends are dereferenced, so the pair is taken to be set
    // together.
    if (k.low) add(fmt::format("range={}..{}{}", *k.low, *k.high, k.whole ? " whole" : ""));
    EXPECT_EQ(out, b.bounds) << b.text;
    // Read for types alone, the same text bounds nothing.
    EXPECT_FALSE(notation::signature(b.text).keys.front().bounds.any()) << b.text;
  }
  // The places a list form names, read alike for types and for bounds: the longest of the forms; none
  // for one place, an open list, type words alone or a colour's channels.
  const struct {
    std::string_view text;
    std::size_t places;
  } named[] = {
      {R"({"k":[x,y]})", 2},
      {R"({"k":[x,y,w,h]?})", 4},
      {R"({"k":[dx,dy] (pixels)})", 2},
      {R"({"k":[w%,h%]?})", 2},
      {R"({"k":[w,h] pt})", 2},
      {R"({"k":[black,white]|[blackLo,blackHi,whiteLo,whiteHi]?})", 4},
      {R"({"k":"middle"|[x,y]})", 2},
      {R"({"k":[x,y,z?]})", 3},
      {R"({"k":[x]})", 0},
      {R"({"k":[id,…]})", 0},
      {R"({"k":[[x,y],…]})", 0},
      {R"({"k":[[x,y]×4]})", 0},
      {R"({"k":[r,g,b]})", 0},
      {R"({"k":"#rrggbb"|[r,g,b,a]})", 0},
      {R"({"k":[c,m,y,k]})", 4},
      {R"({"k":{"inner":[x,y]}})", 0},
  };
  for (const auto& n : named) {
    // Both readings must agree, because the limit on list length applies even where no other
    // bounds were asked for.
    for (const notation::Reading reading : {notation::Reading::Types, notation::Reading::Bounds}) {
      const notation::Signature s = notation::signature(n.text, reading);
      ASSERT_EQ(s.keys.size(), 1u) << n.text;
      EXPECT_EQ(s.keys.front().places, n.places) << n.text;
    }
  }
  // A key written with a placeholder stands for every key that begins as it does and goes on.
  const notation::Signature parts = notation::signature(R"({"path":str,"part/<name>":bool,"<x>":int})");
  // A key with a placeholder does not make the notation open: keys that do not fit it can still be
  // refused.
  EXPECT_FALSE(parts.open_ended);
  const struct {
    std::string_view key;
    std::string_view found;  // "" when none stands for it
  } lookups[] = {{"path", "path"}, {"part/beauty", "part/<name>"}, {"part/", ""}, {"part", ""},
                 {"group/a", ""}, {"x", ""}};
  for (const auto& l : lookups) {
    const notation::Key* k = parts.find(l.key);
    // A null result is turned into an empty view, so that "not found" can be compared with the
    // empty text in the table.
    EXPECT_EQ(k ? std::string_view(k->name) : std::string_view(), l.found) << l.key;
  }
}

// A record of a real id whose predicate refuses, to see when the predicate is asked.
// A refusing record under the id, with the flags of that id's row.
CommandSpec refusing(std::string id) {
  // Read in a statement of its own because the next line moves `id` away; asking for the flags
  // there could mean looking up an emptied string.
  const CommandFlags flags = commands::flags_of(id);
  return CommandSpec{std::move(id), "X", {}, "{\"layer\":u64|name?}", refuse, echo, std::nullopt, true, flags};
}

TEST_F(DispatchTest, PreconditionShortcuts) {
  // A layer of the document named by hide, show or rename skips the predicate.
  const std::uint64_t a = layer("A").value;
  for (std::string_view id : {"layer.hideLayers", "layer.showLayers", "layer.renameLayer"}) {
    // The predicate in this record always refuses, so no reason at all means it was skipped. An id
    // that belongs to no layer of the document, as in the next check, gets no shortcut and the
    // predicate decides.
    EXPECT_EQ(session.precondition(refusing(std::string(id)), Value{{"layer", a}}), std::nullopt) << id;
    EXPECT_EQ(session.precondition(refusing(std::string(id)), Value{{"layer", 999'999'999}}),
              "the predicate refused");
  }
  // The same params under an id outside the three give the predicate's answer: the shortcut hangs
  // on the command id, not on the presence of `layer`.
  EXPECT_EQ(session.precondition(refusing("layer.other"), Value{{"layer", a}}), "the predicate refused");

  // "ifPresent" true asks for a document only.
  const CommandSpec background = refusing("layer.new.layerFromBackground");
  EXPECT_EQ(session.precondition(background, parse(R"({"ifPresent":true})")), std::nullopt);
  EXPECT_EQ(session.precondition(background, parse(R"({"ifPresent":false})")), "the predicate refused");
  Session empty;
  EXPECT_EQ(empty.precondition(background, parse(R"({"ifPresent":true})")), "no document open");

  // A fill aimed at the layer mask needs the mask, not the predicate.
  for (std::string_view id : {"edit.fill", "edit.copy", "edit.fillHistory", "edit.fillBackgroundPreserve"}) {
    // The message differs from the predicate's, which shows that the mask was looked for and the
    // predicate was not asked.
    EXPECT_EQ(session.precondition(refusing(std::string(id)), parse(R"({"target":"mask"})")),
              "the active layer has no layer mask")
        << id;
  }
  // The session holds its document as shared and const, so a test changes a copy and swaps in a
  // new pointer. This bypasses `edit`, so the change does not go through the session's own editing
  // path.
  doc::Document with_mask = state().document();
  with_mask.layer_mut(layer("Good"))->mask = doc::LayerMask::reveal_all();
  state().doc = std::make_shared<const doc::Document>(std::move(with_mask));
  EXPECT_EQ(session.precondition(refusing("edit.fill"), parse(R"({"target":"mask"})")), std::nullopt);
  // With the mask now present, the predicate is back in charge as soon as the params no longer aim
  // at the mask. `edit.stroke` does not get the shortcut even when they do.
  EXPECT_EQ(session.precondition(refusing("edit.fill"), Value()), "the predicate refused");
  EXPECT_EQ(session.precondition(refusing("edit.stroke"), parse(R"({"target":"mask"})")),
            "the predicate refused");
  // Leaves the document open without an active layer, to separate "no active layer" from "no
  // document open".
  state().active.reset();
  EXPECT_EQ(session.precondition(refusing("edit.fill"), parse(R"({"target":"mask"})")), "no active layer");
  EXPECT_EQ(empty.precondition(refusing("edit.fill"), parse(R"({"target":"mask"})")), "no document open");

  // Admission reports the reason as the command being unavailable.
  EXPECT_EQ(
      session.admit("edit.fill", refusing("edit.fill"), parse(R"({"target":"mask"})")).error().message(),
      "command `edit.fill` is not available right now: no active layer");
}

TEST_F(DispatchTest, DirectLayerCheckAsksThePredicateForTheNamedLayer) {
  // "A" is made active so that the predicate would refuse if it were asked about the selection. A
  // success below can only come from its being asked about the layer named in the params.
  ASSERT_TRUE(session.select_layer(layer("A")));
  const std::string good = std::to_string(layer("Good").value);
  // The params are put together as text; for an id of 7 they read {"layer":7}.
  EXPECT_TRUE(session.dispatch("test.dispatch.direct", parse(R"({"layer":)" + good + "}")));
  EXPECT_EQ(state().active, layer("A"));  // put back
  EXPECT_EQ(session.dispatch("test.dispatch.direct", Value()).error(),
            EngineError::unavailable("test.dispatch.direct", "wrong layer"));
  // Naming a layer does not get round the predicate: "A" is refused when named, just as it is when
  // active.
  const std::string a = std::to_string(layer("A").value);
  EXPECT_EQ(session.dispatch("test.dispatch.direct", parse(R"({"layer":)" + a + "}")).error(),
            EngineError::unavailable("test.dispatch.direct", "wrong layer"));
}

TEST_F(DispatchTest, AdmittedParamsCarryTheKindAndTheChannelsTarget) {
  // Dereferences the result at once, so the command has to succeed in every use. What it returns
  // are the params as the handler got them, after the session added its own keys.
  auto params_seen = [&](const Value& params) {
    return session.execute("image.adjustments.testKind", params)->at("params");
  };
  // The added kind is the last part of the command id, so `image.adjustments.testKind` yields
  // "testKind".
  EXPECT_EQ(params_seen(Value()), parse(R"({"__kind":"testKind"})"));

  doc::Document d = state().document();
  d.layer_mut(layer("Good"))->mask = doc::LayerMask::reveal_all();
  // Gives the document exactly one channel, so index 0 is a valid target below and index 1 is not.
  // The mask added above does the same for the layer mask target.
  d.channels.emplace_back();
  state().doc = std::make_shared<const doc::Document>(std::move(d));
  state().view.target = {channel_view::ChannelTargetKind::LayerMask, 0};
  EXPECT_EQ(params_seen(Value()), parse(R"({"__kind":"testKind","target":"mask"})"));
  // A target the caller names stays.
  EXPECT_EQ(params_seen(parse(R"({"target":"quickMask"})")),
            parse(R"({"__kind":"testKind","target":"quickMask"})"));
  state().view.target = {channel_view::ChannelTargetKind::Alpha, 0};
  // The panel's target is merged with the caller's own keys: `a` stays and `target` is added.
  EXPECT_EQ(params_seen(parse(R"({"a":1})")), parse(R"({"__kind":"testKind","a":1,"target":{"channel":0}})"));
  state().view.target = {channel_view::ChannelTargetKind::Alpha, 1};  // no such channel
  EXPECT_EQ(params_seen(Value()), parse(R"({"__kind":"testKind"})"));

  // The colour restriction follows a targeted colour channel, for layer pixels only.
  state().view.target = {channel_view::ChannelTargetKind::Color, 2};
  // The colour channel's index appears as the restriction. With the mask as target in the next
  // check it is null, since the edit does not touch the layer's colour channels.
  EXPECT_EQ(session.execute("image.adjustments.testKind", Value())->at("restriction"), 2);
  EXPECT_EQ(session.execute("image.adjustments.testKind", parse(R"({"target":"mask"})"))->at("restriction"),
            Value());
  EXPECT_EQ(session.execute("test.dispatch.state", Value())->at("restriction"), Value());  // not routed
  // The restriction lasts only as long as the run, although the view still targets the colour
  // channel.
  EXPECT_FALSE(session.color_restriction);
}

TEST(ChannelTarget, TargetOf) {
  using Kind = channel_view::EditTarget::Kind;
  // Whatever is not a recognised target falls back to the layer's pixels and is no error. Names
  // are case-sensitive, so "Mask" means pixels, and a channel index must be a non-negative
  // integer: 1.0, -1 and "1" all fall back.
  const std::pair<std::string_view, channel_view::EditTarget> cases[] = {
      {"null", {Kind::Pixels, 0}},
      {"{}", {Kind::Pixels, 0}},
      {R"({"target":"mask"})", {Kind::Mask, 0}},
      {R"({"target":"Mask"})", {Kind::Pixels, 0}},
      {R"({"target":"quickMask"})", {Kind::QuickMask, 0}},
      {R"({"target":"pixels"})", {Kind::Pixels, 0}},
      {R"({"target":{"channel":2}})", {Kind::Alpha, 2}},
      {R"({"target":{"channel":1.0}})", {Kind::Pixels, 0}},
      {R"({"target":{"channel":-1}})", {Kind::Pixels, 0}},
      {R"({"target":{"channel":"1"}})", {Kind::Pixels, 0}},
      {R"({"target":3})", {Kind::Pixels, 0}},
  };
  for (const auto& [text, target] : cases) EXPECT_EQ(channel_view::target_of(parse(text)), target) << text;
}

TEST_F(DispatchTest, QuickMaskIsInjectedForTheComposite) {
  doc::Document d = state().document();
  // An existing quick mask is enough for the injection; the view's target is left as the fixture
  // made it.
  d.quick_mask.emplace();
  state().doc = std::make_shared<const doc::Document>(std::move(d));
  // Calls the injection directly through the services, so neither a handler nor a precondition
  // takes part. Null params come back as an object once a target is added, whereas
  // `layer.translate` gets its null back.
  EXPECT_EQ(services().inject_target(session, "paint.stroke", Value()),
            parse(R"({"target":"quickMask"})"));
  EXPECT_EQ(services().inject_target(session, "layer.translate", Value()), Value());  // not routed
  EXPECT_EQ(services().inject_target(session, "filter.blur.gaussianBlur", parse("{}")),
            parse(R"({"target":"quickMask"})"));
}

TEST_F(DispatchTest, PaintingOnAHiddenTargetIsRefused) {
  doc::Document d = document_with({});
  d.layers.push_back(test::group_layer("G", {test::pixel_layer("Inside")}));
  // The group is hidden, not the layer inside it. The refusals below therefore depend on the
  // visibility of the parents being taken into account.
  d.layers[0].visible = false;
  d.layers.push_back(test::pixel_layer("Visible"));
  // From here on `layer()` looks names up in this second document, so "Inside" and "Visible" are
  // found and the fixture's layers are not.
  session.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(session.select_layer(layer("Inside")));
  const std::string hidden = "Could not complete your request because the target layer is hidden.";
  const CommandSpec stroke{"paint.stroke", "Stroke", {}, "{}", commands::always, echo, std::nullopt, true};
  // Admission fails even though the predicate is `always`, so this check stands apart from the
  // command's own precondition.
  EXPECT_EQ(session.admit("paint.stroke", stroke, Value()).error(), EngineError::failed(hidden));
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", Value()), hidden);
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", parse(R"({"target":"mask"})")), hidden);
  // A quick mask or a channel is not part of the hidden layer, so its visibility does not matter.
  // The layer's own mask, checked just before, is still refused.
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", parse(R"({"target":"quickMask"})")),
            std::nullopt);
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", parse(R"({"target":{"channel":0}})")),
            std::nullopt);
  const std::uint64_t visible = layer("Visible").value;
  // A `layer` in the params is judged in place of the active layer, which remains the hidden one.
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", Value{{"layer", visible}}), std::nullopt);
  EXPECT_EQ(hidden_target::refusal(session, "layer.translate", Value()), hidden);
  // Not every command is held to this rule: `edit.fill` gets no refusal from it on the same hidden
  // layer.
  EXPECT_EQ(hidden_target::refusal(session, "edit.fill", Value()), std::nullopt);
  // The Channels panel's target counts as the caller's.
  doc::Document with_quick_mask = state().document();
  with_quick_mask.quick_mask.emplace();
  state().doc = std::make_shared<const doc::Document>(std::move(with_quick_mask));
  // No target is named in the params, yet the quick mask that was just added becomes the target
  // and lifts the refusal.
  EXPECT_EQ(hidden_target::refusal(session, "paint.stroke", Value()), std::nullopt);
  EXPECT_EQ(hidden_target::refusal(session, "layer.translate", Value()), hidden);  // not routed
}

TEST_F(DispatchTest, AMissingLayerIsExplainedWithTheLayerListing) {
  // Layer ids count up across the whole test program: one past both is no layer of the document.
  const std::uint64_t missing = std::max(layer("Good").value, layer("A").value) + 1000;
  const auto error = session.dispatch("test.dispatch.missing", Value{{"layer", missing}}).error();
  // The listing starts with "Good" although "A" was given first when the document was made.
  const std::string listing = "the document's layers are " + std::to_string(layer("Good").value) +
                              " \"Good\", " + std::to_string(layer("A").value) +
                              " \"A\" (a `layer` param takes an id or a name)";
  EXPECT_EQ(error, EngineError::layer_unusable(missing, listing));
  EXPECT_EQ(error.message(), "no such layer " + std::to_string(missing) + "; " + listing);
  // A layer that exists is no missing layer.
  const std::uint64_t a = layer("A").value;
  // The handler reports the id as missing either way. Here the id is in the document, so the error
  // comes back without the listing, which would contradict it.
  EXPECT_EQ(session.dispatch("test.dispatch.missing", Value{{"layer", a}}).error(),
            EngineError::no_such_layer(doc::LayerId{a}));
  Session empty;
  // Without a document there are no layers to list, and the error is returned as it came.
  EXPECT_EQ(empty.explain_missing_layer(EngineError::no_such_layer(doc::LayerId{42})),
            EngineError::no_such_layer(doc::LayerId{42}));
}

// The sink is a free function without captures, so it reaches the test's local vector through this
// pointer, which must be set before a line can arrive.
std::vector<std::string>* fault_lines = nullptr;
void capture_fault(std::string_view line) {
  fault_lines->emplace_back(line);
}

TEST_F(DispatchTest, AnInternalFaultLeavesTheSessionUsableAndTheDocumentUnchanged) {
  std::vector<std::string> lines;
  // Set before the sink is installed, because `capture_fault` dereferences the pointer without a
  // check.
  fault_lines = &lines;
  const fault_log::Sink previous = fault_log::set_sink(capture_fault);
  // Holds on to the document from before the faults, so that the comparison at the end can show
  // the session still has it.
  const ops::DocumentRef before = state().doc;
  // "panic" has no branch of its own in the handler; any kind but "alloc" ends in the panic.
  EXPECT_EQ(session.dispatch("test.dispatch.fault", Value{{"kind", "panic"}}).error(),
            EngineError::failed("`test.dispatch.fault` failed with an internal error (logged); the "
                                "document is unchanged"));
  // Memory the machine could not give is no fault of the program: the command says so, unlogged.
  EXPECT_EQ(session.dispatch("test.dispatch.fault", Value{{"kind", "alloc"}}).error(),
            EngineError::failed("not enough memory for `test.dispatch.fault`; the document was not changed"));
  // Put back before the first assertion: a failing ASSERT leaves the test at once, and the sink
  // would then point at a vector that no longer exists.
  fault_log::set_sink(previous);
  // Two faults but one line: the panic was logged, the failed allocation was not.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("index out of bounds: the len is 0 but the index is 3"), std::string::npos);
  EXPECT_EQ(state().doc, before);
  // Neither the revision nor the undo list moved, so the cleared layers left no step that could be
  // undone. The checks after this show that the running command's fields were reset on the way out
  // of the failure too.
  EXPECT_EQ(state().revision, 1u);
  EXPECT_EQ(state().history.undo_entries().size(), 0u);
  EXPECT_FALSE(session.coalesce);
  EXPECT_FALSE(render_authorization::current());
  EXPECT_TRUE(session.execute("test.dispatch.state", Value()));
}

TEST_F(DispatchTest, TheRecordingIsSetAsideForRecordableCommands) {
  session.actions.recording = ActionRecording{};
  // A recording is in progress here, yet the handler reports that it found none. Afterwards there
  // is a recording in the session again.
  EXPECT_EQ(session.execute("test.dispatch.record", Value()), Value(true));  // the handler saw none
  EXPECT_TRUE(session.actions.recording);
  session.actions.recording.reset();
  EXPECT_EQ(session.execute("test.dispatch.record", Value()), Value(true));
  EXPECT_TRUE(session.actions.recording);  // the one the handler left stays
}

TEST_F(DispatchTest, DisabledReason) {
  // The reason is the same text that dispatching an unknown id gives.
  EXPECT_EQ(session.disabled_reason_with("no.such", Value()), "unknown command `no.such`");
  // Passes because "Good" is still the active layer; selecting "A" below turns the same question
  // into a refusal.
  EXPECT_EQ(session.disabled_reason_with("test.dispatch.direct", Value()), std::nullopt);
  ASSERT_TRUE(session.select_layer(layer("A")));
  EXPECT_EQ(session.disabled_reason_with("test.dispatch.direct", Value()), "wrong layer");
  // The direct layer check is not made for listings.
  EXPECT_EQ(session.disabled_reason_with("test.dispatch.direct", Value{{"layer", layer("Good").value}}),
            "wrong layer");
  // The mask shortcut of `precondition` applies to listings as well, so the reason speaks of the
  // mask.
  EXPECT_EQ(session.disabled_reason_with("edit.fill", parse(R"({"target":"mask"})")),
            "the active layer has no layer mask");
  EXPECT_EQ(session.disabled_reason_with("jobs.list", Value()), std::nullopt);
}

TEST(DocumentPath, ScopesNestAndEmptyPathsAreNone) {
  EXPECT_FALSE(doc_path::current());
  {
    // The path holds for as long as the returned object lives, so it needs a name; an unnamed
    // temporary would end the scope on the same line.
    auto outer = doc_path::scope(std::filesystem::path("/a/b.ostrel"));
    EXPECT_EQ(doc_path::current(), std::filesystem::path("/a/b.ostrel"));
    {
      // An empty path hides the outer one and does not fall back to it. An unsaved document inside
      // a saved one's scope thus has no path, and the outer path returns when the inner scope
      // ends.
      auto inner = doc_path::scope(std::filesystem::path());
      EXPECT_FALSE(doc_path::current());
    }
    EXPECT_EQ(doc_path::current(), std::filesystem::path("/a/b.ostrel"));
  }
  EXPECT_FALSE(doc_path::current());
  EXPECT_EQ(
      doc_path::refusal("../x.png", "the path is relative and the document has not been saved").message(),
      "the linked file ../x.png is not opened: the path is relative and the document has not been saved");
}

}  // namespace
}  // namespace ostrel::engine
