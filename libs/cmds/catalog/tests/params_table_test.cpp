// Every command of the table, with every family installed, against its own parameter notation: a key
// the notation does not name and a value of a type it rules out are refused, naming the key, before
// anything of the command runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
namespace nt = notation;

// A slip of the keyboard on one of the command's keys: a name it does not take, one letter away
// from a name it does.
std::optional<std::pair<std::string, std::string>> slip_of(const nt::Signature& signature) {
  std::vector<const nt::Key*> keys;
  for (const nt::Key& k : signature.keys) keys.push_back(&k);
  // The longest name: the nearest to its slip, whatever else the command takes.
  std::ranges::stable_sort(keys, std::ranges::greater{}, [](const nt::Key* k) { return k->name.size(); });
  for (const nt::Key* key : keys) {
    const std::string& name = key->name;
    for (std::string slip : {name + "q", name.substr(0, name.size() - 1), "q" + name}) {
      if (slip.empty() || signature.find(slip) || slip == "target" || slip == "coalesce") continue;
      return std::pair{slip, name};
    }
  }
  return std::nullopt;
}

// A value of a JSON type the key does not take.
Value wrong_for(std::uint8_t types) {
  if (!(types & nt::Boolean)) return true;
  if (!(types & nt::Number)) return 7;
  if (!(types & nt::String)) return "seven";
  if (!(types & nt::Array)) return Value::array();
  return Value::object();
}

std::string names(const nt::Signature& signature) {
  std::string out;
  for (const nt::Key& k : signature.keys) out += (out.empty() ? "" : ", ") + k.name;
  return out;
}

class ParamsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    doc::Document d = test::document_with({"Background", "Layer 1"});
    d.layers[1] = test::filled("Layer 1", {0, 0, 32, 32}, {1, 0, 0, 1});
    test::open(session, std::move(d));
    test::select(session, {8, 8, 40, 40});
  }

  // Refused as InvalidParams for the command, with nothing of it run.
  std::string refused(const CommandSpec& spec, const Value& params) {
    const DocState* state = session.active_doc();
    const auto before = state->doc;
    const std::size_t steps = test::steps(session);
    const std::size_t documents = session.docs.size();
    const std::size_t journal = session.journal.size();
    const auto result = session.dispatch(spec.id, params);
    EXPECT_EQ(session.active_doc(), state) << spec.id;
    EXPECT_EQ(state->doc, before) << spec.id;
    EXPECT_EQ(test::steps(session), steps) << spec.id;
    EXPECT_EQ(session.docs.size(), documents) << spec.id;
    EXPECT_EQ(session.journal.size(), journal) << spec.id;
    if (result) {
      ADD_FAILURE() << spec.id << " ran with " << params.dump();
      return {};
    }
    const auto* invalid = result.error().get_if<EngineError::InvalidParams>();
    if (!invalid || invalid->id != spec.id) {
      ADD_FAILURE() << spec.id << " with " << params.dump() << ": " << result.error().message();
      return {};
    }
    return invalid->message;
  }

  Session session;
};

TEST_F(ParamsTable, EveryCommandRefusesWhatItsNotationRulesOut) {
  std::size_t unknown_checked = 0;
  std::size_t types_checked = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    SCOPED_TRACE(spec.id);
    const nt::Signature signature = commands::parameter_signature(spec);
    // A command that words the refusal of an unknown key itself is held to its own words elsewhere.
    if (!signature.open_ended && spec.worded_unknown) ++unknown_checked;
    if (!signature.open_ended && !spec.worded_unknown) {
      const auto slip = slip_of(signature);
      const std::string key = slip ? slip->first : "bogusKey";
      const std::string message = refused(spec, Value{{key, 1}});
      const std::string takes = signature.keys.empty() ? "it takes no parameters" : "it takes " + names(signature);
      EXPECT_EQ(message.substr(0, message.find("; did you mean")), "unknown parameter `" + key + "`; " + takes);
      if (slip) {
        const std::size_t near = message.find("; did you mean ");
        EXPECT_NE(near, std::string::npos) << message;
        EXPECT_NE(message.find("`" + slip->second + "`", near), std::string::npos) << message;
      }
      ++unknown_checked;
    }
    for (const nt::Key& k : signature.keys) {
      if (k.types == 0) continue;
      // Where the command words the refusal, its words are held to elsewhere.
      if (std::ranges::find(spec.worded_keys, k.name) != spec.worded_keys.end()) {
        ++types_checked;
        continue;
      }
      const Value wrong = wrong_for(k.types);
      const std::string message = refused(spec, Value{{k.name, wrong}});
      EXPECT_TRUE(message.starts_with("`" + k.name + "` must be " + nt::types_text(k.types) + ", not "))
          << k.name << " = " << wrong.dump() << ": " << message;
      ++types_checked;
    }
  }
  // The table as it stands: nearly every command names its keys, and most of them their types.
  EXPECT_GT(unknown_checked, 900u);
  EXPECT_GT(types_checked, 2500u);
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// An open notation that names a family of keys ("…character keys", "…BrushSettings fields", "…the
// plug-in's parameters", "…params of that adjustment kind", the tool commands' params) takes that
// family, and a slip beside it is refused with the nearest name before anything runs.
TEST_F(ParamsTable, OpenNotationsTakeTheirFamiliesAndNothingElse) {
  ASSERT_TRUE(session.execute("select.toWorkPath", Value::object()));
  struct Case {
    const char* id;
    const char* params;
    std::string refusal;  // its start; empty: taken
  };
  const Case cases[] = {
      {"type.create", R"({"x":1,"y":20,"text":"a","sise":72})", "unknown parameter `sise`; it takes x, y, text"},
      {"type.create", R"({"x":1,"y":20,"text":"a","size":72,"fauxBold":true,"spaceAfter":2})", ""},
      {"type.createSelection", R"({"x":1,"y":20,"text":"a","sise":72})", "unknown parameter `sise`; it takes layer"},
      {"tools.setBrush", R"({"sise":500})", "unknown parameter `sise`; it takes preset, reset, brush, size"},
      {"tools.setBrush", R"({"size":50,"flow":0.5,"shapeDynamics":{"sizeJitter":0.2}})", ""},
      {"file.export.renderVideo", R"({"dir":"nowhere","fromat":"gif"})", "unknown parameter `fromat`; it takes dir, format"},
      {"file.automate.lensCorrection", R"({"input":"nowhere","output":"out","distortoin":40})",
       "unknown parameter `distortoin`; it takes input"},
      {"path.stroke", R"({"tool":"brush","strength":5})", "unknown parameter `strength`; it takes name, layer, tool"},
      {"path.stroke", R"({"tool":"blur","strength":5})", ""},
      {"path.stroke", R"({"tool":"blur","strenght":5})", "unknown parameter `strenght`; it takes name, layer, tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    const CommandSpec* spec = commands::find(c.id);
    ASSERT_TRUE(spec);
    const Value params = base::json::parse(c.params).value();
    if (c.refusal.empty()) {
      EXPECT_EQ(commands::params_refusal(*spec, params), std::nullopt);
      continue;
    }
    const std::string message = refused(*spec, params);
    EXPECT_TRUE(message.starts_with(c.refusal)) << message;
    // A slip of a name the command takes is pointed at; another tool's key is not a slip.
    if (std::string(c.params).find("strength") == std::string::npos)
      EXPECT_NE(message.find("; did you mean `"), std::string::npos) << message;
  }
  // Edit Adjustment takes the keys of the layer's own kind only.
  ASSERT_TRUE(session.execute("layer.newAdjustmentLayer.curves", Value::object()));
  const auto foreign = session.execute("layer.setAdjustment", Value{{"gamma", 2}});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().message().starts_with(
      "invalid parameters for `layer.setAdjustment`: unknown parameter `gamma`; it takes points, red, green, blue"))
      << foreign.error().message();
  EXPECT_TRUE(session.execute("layer.setAdjustment", Value{{"cyan", Value::parse("[[0,10],[255,245]]")}}));
}

}  // namespace
}  // namespace ostrel::engine
