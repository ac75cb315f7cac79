// The census of records and lists: every key of the listing whose value may be a record or a list,
// given a record with a member no command has, a list holding one, a list of an element no list of
// it holds, or such a value in place of one of its record's members, is refused, by the parameter
// check or by the command, in a session where the command runs. A value a command quietly passes
// over is a failure reported as success.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/session.hpp"
#include "own_words_scenes.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
namespace nt = notation;

bool may_be(const nt::Key& key, std::uint8_t type) {
  return key.types == 0 || (key.types & type) != 0;
}

const Value& strange_record() {
  static const Value v = Value::parse(R"({"zzqx":1})");
  return v;
}

// The values a key may not hold: a record of a member it has not (but in a map, whose members the
// caller names), a list of one, and a list of a switch (but where a record of named members may also
// be given as the list of its values, which may well begin with a switch).
std::vector<Value> strangers(const nt::Key& key) {
  std::vector<Value> out;
  if (may_be(key, nt::Object) && !key.bounds.open_members) out.push_back(strange_record());
  if (may_be(key, nt::Array)) {
    out.push_back(Value::array({strange_record()}));
    if (!key.bounds.members && !(key.bounds.element_types & nt::Boolean)) out.push_back(Value::array({true}));
  }
  return out;
}

struct Probe {
  Value params;
  std::string shown;  // what is given where
};

// The probes of a key: the strangers at the key, and in place of each member of its record (or of
// its list's records) that says nothing of its type, a stranger or a word.
std::vector<Probe> probes_of(const nt::Key& key) {
  std::vector<Probe> out;
  for (const Value& v : strangers(key)) out.push_back({Value{{key.name, v}}, key.name + " = " + v.dump()});
  const auto members = [&](const nt::Signature& record, bool listed) {
    for (const nt::Key& m : record.keys) {
      if (m.types != 0) continue;
      std::vector<Value> values = strangers(m);
      values.emplace_back("zzqx");
      for (const Value& v : values) {
        Value inner{{m.name, v}};
        Value outer = listed ? Value::array({inner}) : inner;
        out.push_back({Value{{key.name, outer}}, key.name + " = " + outer.dump()});
      }
    }
  };
  if (key.bounds.members && !key.bounds.open_members && may_be(key, nt::Object))
    members(*key.bounds.members, false);
  if (key.bounds.element_members && may_be(key, nt::Array)) members(*key.bounds.element_members, true);
  return out;
}

// Keys whose Part takes any value as it stands: Edit Smart Filter replaces the stored parameters
// whole with a value that is no record.
struct AnyValue {
  std::string_view id, key;
};
constexpr AnyValue ANY_VALUE[] = {{"layer.smartFilter.setParams", "params"}};

bool takes_any(const CommandSpec& spec, const nt::Key& key) {
  return std::ranges::any_of(ANY_VALUE,
                             [&](const AnyValue& a) { return a.id == spec.id && a.key == key.name; });
}

// Calls that run where the scenes' bases only get a command past its first refusal, and the scenes
// a few commands need beyond the shared ones.
struct Run {
  std::string_view id;
  std::string_view params;
  const char* scene = nullptr;
};
const std::vector<Run>& extra_runs() {
  static const std::vector<Run> all = {
      {"brush.presets.update", R"({"name":"Hard Round"})"},
      {"document.recent.add", R"({"settings":{"width":10,"height":10}})"},
      {"file.print", R"({"dryRun":true})"},
      {"file.printOneCopy", R"({"dryRun":true})"},
      {"edit.transform.removeWarpSplit", R"({"style":"custom","grid":[2,2]})"},
      {"layer.vectorMask.edit", R"({"enabled":true})", "vector mask"},
      {"layer.fill.solidColor.set", R"({"color":"#00ff00"})", "solid fill"},
      {"layer.fill.pattern.set", R"({"scale":50})", "pattern fill"},
      {"paint.gradient", R"({"from":[0,0],"to":[60,40]})"},
      {"select.lasso", R"({"points":[[1,1],[30,1],[15,30]]})"},
      {"select.quick", R"({"points":[[10,10]]})"},
      {"paint.redEye", R"({"x":10,"y":10})"},
      {"paint.setSymmetry", R"({"mode":"vertical"})"},
      {"edit.transform", R"({"scaleX":50})"},
      // A mesh is read for the custom style alone.
      {"edit.transform.warp", R"({"style":"custom"})"},
      {"layer.smartObjects.warp", R"({"style":"custom"})", "smart object"},
      {"path.transform", R"({"style":"custom"})", "work path"},
      {"actions.conditional", R"({"if":"always"})"},
      {"timeline.setFrame", R"({"frame":0})", "timeline"},
      {"file.export.artboardsToFiles", R"({"output":"$DIR/out"})", "artboard"},
      {"edit.perspectiveWarp",
       R"({"planes":[{"src":[[0,0],[30,0],[30,30],[0,30]],"dst":[[0,0],[30,0],[30,30],[0,30]]}]})"},
      {"file.automate.runDroplet",
       R"({"droplet":"$DIR/in.ostreldroplet","input":"$DIR/in.png","output":"$DIR/out"})"},
  };
  return all;
}
const std::vector<test::Scene>& more_scenes() {
  static const std::vector<test::Scene> all = {
      {"vector mask",
       {{"layer.vectorMask.add", R"({"path":{"subpaths":[{"knots":[[1,1],[30,1],[30,30]]}]}})"}}},
      {"solid fill", {{"layer.newFillLayer.solidColor", R"({"color":"#ff0000"})"}}},
      {"pattern fill", {{"layer.newFillLayer.pattern", "{}"}}},
  };
  return all;
}

class RecordsCensus : public test::SceneTest {};

TEST_F(RecordsCensus, NoRecordOrListTakesAMemberOrElementItDoesNotHold) {
  std::vector<std::string> taken, unrun;
  std::size_t ran = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    const nt::Signature signature = commands::parameter_signature(spec);
    std::vector<const nt::Key*> candidates;
    for (const nt::Key& k : signature.keys) {
      if ((may_be(k, nt::Object) || may_be(k, nt::Array)) && !takes_any(spec, k)) candidates.push_back(&k);
    }
    if (candidates.empty()) continue;
    // The params the command runs with and the first scene it runs in: its base, else none.
    const test::Scene* scene = nullptr;
    std::optional<Value> base;
    const auto runs = [&](const test::Scene& where, const Value& params) {
      return make(where)->execute(spec.id, params).has_value();
    };
    const auto b = std::ranges::find(test::bases(), spec.id, &test::Base::id);
    const auto r = std::ranges::find(extra_runs(), spec.id, &Run::id);
    const char* needs = r != extra_runs().end() ? r->scene : b != test::bases().end() ? b->scene : nullptr;
    std::vector<Value> tries;
    if (r != extra_runs().end()) tries.push_back(Value::parse(in_scratch(std::string(r->params))));
    if (b != test::bases().end()) tries.push_back(Value::parse(in_scratch(std::string(b->params))));
    tries.push_back(Value::object());
    std::vector<const test::Scene*> scenes;
    for (const test::Scene& where : test::scenes()) scenes.push_back(&where);
    for (const test::Scene& where : more_scenes()) scenes.push_back(&where);
    for (const test::Scene* where_ptr : scenes) {
      const test::Scene& where = *where_ptr;
      if (base) break;
      if (needs && where.name != std::string_view(needs)) continue;
      if (make(where)->disabled_reason_with(spec.id, Value::object())) continue;
      for (const Value& params : tries) {
        if (!runs(where, params)) continue;
        base = params, scene = &where;
        break;
      }
    }
    for (const nt::Key* key : candidates) {
      for (Probe& probe : probes_of(*key)) {
        Value params = base.value_or(Value::object());
        params[key->name] = probe.params[key->name];
        if (commands::params_refusal(spec, params)) continue;
        if (!base) {
          unrun.push_back(spec.id + " " + probe.shown);
          continue;
        }
        ++ran;
        if (runs(*scene, params))
          taken.push_back(spec.id + " " + probe.shown + " (scene " + scene->name + ")");
      }
    }
  }
  for (const std::string& t : taken) ADD_FAILURE() << t << " runs as a success";
  // The walk reached the keys: most commands run in a scene, and few of their probes are left unrun.
  RecordProperty("probes_not_run", std::to_string(unrun.size()));
  EXPECT_GT(ran, 3000u);
  EXPECT_LT(unrun.size(), ran / 20) << "commands that run in no scene: " << unrun.front();
}

}  // namespace
}  // namespace ostrel::engine
