// The census of parameters, as a test run with OSTREL_PARAM_CENSUS set records it: what a handler
// asks of its params through every road it reads them by, the types it read in runs that succeeded,
// the keys it was given and never read; and the parameter check's keys column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

struct Pair {
  int a = 0;
};

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::base::json {
template <>
struct Record<engine::Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = field_list(field("a", &engine::Pair::a, Presence::Default));
};
}  // namespace ostrel::base::json

namespace ostrel::engine {
namespace {

// Reads its params every way handlers do: the accessor, a copy read in their place with a key the
// handler drops and one it sets, the JSON toolkit's record reader, and a copy kept for later.
EngineResult<Value> reader(Session&, const Value& params) {
  (void)params::member(params, "direct");
  Value copy = params;
  params::reads_as_params(copy, params);
  params::drop(copy, "dropped");
  copy["own"] = 1;
  (void)params::member(copy, "viaCopy");
  (void)params::member(copy, "dropped");
  (void)params::member(copy, "own");
  (void)base::json::read<Pair>(params);
  const Value kept = params;
  (void)params::member(kept, "later");
  if (const Value* asked = params::member(params, "fail"); asked && *asked == true)
    return fail(EngineError::failed("asked to fail"));
  return Value();
}

const bool registered = [] {
  commands::testing::register_specs({
      {"test.census.reader", "Reader", {}, R"({"direct":json,"viaCopy":json,"dropped":json,"own":json,"a":json,"later":json,"fail":bool,"ignored":json})",
       commands::always, reader, std::nullopt, false},
  });
  return true;
}();

std::vector<std::string> facts_of(std::string_view id) {
  std::vector<std::string> out;
  for (const auto& f : commands::testing::census_facts(std::getenv("OSTREL_PARAM_CENSUS")))
    if (f.id == id) out.push_back(f.key + " " + f.what);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(ParamCensus, RecordsWhatAHandlerReadsByEveryRoad) {
  if (!commands::testing::census_built_in() || !std::getenv("OSTREL_PARAM_CENSUS"))
    GTEST_SKIP() << "a test build run by ctest records the census";
  Session session;
  ASSERT_TRUE(session.execute("test.census.reader", Value{{"direct", 1}, {"viaCopy", "x"}, {"dropped", true},
                                                         {"a", 3}, {"later", Value::array()}, {"ignored", 0}}));
  // A failing run says what it asked, never the types: a handler may read a value to refuse it.
  ASSERT_FALSE(session.execute("test.census.reader", Value{{"direct", Value::object()}, {"fail", true}}));
  const std::vector<std::string> expected = {
      "a asked",     "a number",    "direct asked",  "direct number",  "dropped unread", "fail asked",
      "ignored unread", "later array", "later asked", "viaCopy asked", "viaCopy string",
  };
  EXPECT_EQ(facts_of("test.census.reader"), expected);
}

// What the keys column adds: prose keys, wider value forms, a family of keys or another command's
// keys that close an open notation, a key taken back out, every key given another type.
TEST(ParamCensus, TheKeysColumnAddsToTheNotation) {
  const auto shown = [](const notation::Signature& s) {
    std::string out = s.open_ended ? "open:" : "";
    for (const notation::Key& k : s.keys)
      out += (out.empty() || out == "open:" ? "" : " ") + k.name + "=" + (k.types ? notation::types_text(k.types) : "*");
    return out;
  };
  struct Case {
    const char* params;
    const char* keys;
    const char* signature;
  };
  const Case cases[] = {
      {R"({"red":json,"gamma":0..9} (per channel: gray or cyan))", R"({"gray":json,"cyan":json})",
       "red=* gamma=a number gray=* cyan=*"},
      {R"({"title":str,"frame":"a|b"})", R"({"title":[str],"frame":1..16})",
       "title=a string or an array frame=a number or a string"},
      {R"({"x":px, …more keys of another command})", "test.dispatch.typed + -layer",
       "x=a number width=a number height=a number percent=a number resample=a string name=a string color=a string or an array data=*"},
      {R"({"x":px, …})", "@no-such-family", "open:x=a number"},
      {R"({"n":int,"s":"a|b","layer":id?})", "*:number|bool",
       "n=a boolean or a number s=a boolean, a number or a string layer=a boolean, a number or a string"},
      {R"({"n":int})", "*:json", "n=*"},
      {R"({"n":int,"layer":id?})", R"(*:bool + ={"layer":id?})", "n=a boolean or a number layer=a number or a string"},
  };
  for (const Case& c : cases) {
    CommandSpec spec;
    spec.id = "test.census.keys";
    spec.params = c.params;
    spec.keys = c.keys;
    EXPECT_EQ(shown(commands::parameter_signature(spec)), c.signature) << c.params << " + " << c.keys;
  }
}

}  // namespace
}  // namespace ostrel::engine
