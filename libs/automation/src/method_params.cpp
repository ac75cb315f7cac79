#include "method_params.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"

namespace ostrel::automation::rpc {
namespace {

using base::json::Value;
namespace notation = engine::notation;

constexpr std::uint8_t ANY = 0;  // the method reads the value and words its own refusal
constexpr std::uint8_t BOOLEAN = notation::Boolean;
constexpr std::uint8_t NUMBER = notation::Number;
constexpr std::uint8_t TEXT = notation::String;

struct Member {
  std::string_view name;
  std::uint8_t types;
};

struct Method {
  std::string_view name;
  std::span<const Member> members;
  // The engine command whose parameters the other members are; with `whole` the params go to it as
  // they are, and it checks them itself.
  std::string_view command = {};
  bool whole = false;
};

constexpr Member EXECUTE[] = {{"command", ANY}, {"params", ANY}, {"wait", BOOLEAN}};
constexpr Member COMMANDS[] = {{"filter", TEXT}};
constexpr Member OPEN[] = {{"path", ANY}, {"page", ANY}, {"pagesAsLayers", ANY}};
constexpr Member PLACE[] = {{"path", ANY}, {"index", ANY}, {"page", ANY}, {"pagesAsLayers", ANY}};
constexpr Member SAVE[] = {{"index", ANY},      {"path", TEXT},           {"format", TEXT},
                           {"quality", NUMBER}, {"tiffLayers", BOOLEAN},  {"tgaBits", ANY},
                           {"dpxBits", ANY},    {"jpegSubsampling", ANY}, {"wait", BOOLEAN}};
constexpr Member EXPORT[] = {{"dir", ANY}, {"index", ANY}, {"wait", BOOLEAN}};
constexpr Member IMPORT[] = {{"path", ANY}, {"index", ANY}};
constexpr Member INDEX[] = {{"index", ANY}};
constexpr Member RENDER[] = {{"index", ANY}, {"maxSide", ANY}, {"path", TEXT}, {"wait", BOOLEAN}};
constexpr Member BATCH[] = {{"steps", ANY}, {"stopOnError", BOOLEAN}};

constexpr std::array<Method, 18> METHODS{{
    {"engine.execute", EXECUTE},
    {"jobs.list", {}},
    {"jobs.cancel", {}, "jobs.cancel", true},
    {"engine.commands", COMMANDS},
    {"session.list", {}},
    {"doc.open", OPEN},
    {"doc.place", PLACE, "file.placeEmbedded"},
    {"doc.new", {}, "file.new", true},
    {"doc.save", SAVE},
    {"doc.exportLayers", EXPORT, "file.export.layersToFiles"},
    {"doc.exportDataSets", EXPORT, "file.export.dataSetsAsFiles"},
    {"doc.importDataSets", IMPORT, "file.import.variableDataSets"},
    {"doc.inspect", INDEX},
    {"doc.render", RENDER},
    {"doc.select", INDEX},
    {"doc.close", INDEX},
    {"batch", BATCH},
    {"methods", {}},
}};

// The members of a batch step of each kind. A step runs its "command" when that is a text, else its
// "method", so either may stand beside the other.
constexpr Member COMMAND_STEP[] = {{"command", ANY}, {"method", ANY}, {"params", ANY}, {"wait", BOOLEAN}};
constexpr Member METHOD_STEP[] = {{"command", ANY}, {"method", ANY}, {"params", ANY}};

// The largest batch the method runs; a longer one is refused by the method with its own words.
constexpr std::size_t MAX_BATCH_STEPS = 256;

const Method* find_method(std::string_view name) {
  const auto it = std::ranges::find(METHODS, name, &Method::name);
  return it == METHODS.end() ? nullptr : &*it;
}

// A member a method takes: its own, or one of the command its other members go to.
struct Taken {
  std::string name;
  std::uint8_t types;
};

struct Takes {
  std::vector<Taken> keys;
  bool open_ended = false;  // the command takes keys beyond those it names
};

Takes takes(std::span<const Member> members, std::string_view command) {
  Takes out;
  for (const Member& m : members) out.keys.push_back({std::string(m.name), m.types});
  if (command.empty()) return out;
  const engine::CommandSpec* spec = engine::commands::find(command);
  if (!spec) return out;
  // Every key the command takes, its notation's and those beyond it.
  const notation::Signature signature = engine::commands::parameter_signature(*spec);
  out.open_ended = signature.open_ended;
  for (const notation::Key& key : signature.keys)
    if (std::ranges::find(out.keys, key.name, &Taken::name) == out.keys.end()) out.keys.push_back({key.name, key.types});
  return out;
}

// What each method takes, read once: the commands' notations do not change while the program runs.
const Takes& takes_of(const Method& method) {
  static const std::array<Takes, METHODS.size()> all = [] {
    std::array<Takes, METHODS.size()> out;
    for (std::size_t k = 0; k < METHODS.size(); ++k) out[k] = takes(METHODS[k].members, METHODS[k].command);
    return out;
  }();
  return all[static_cast<std::size_t>(&method - METHODS.data())];
}

AutomationError invalid(std::string_view method, std::string_view text) {
  return AutomationError::message(fmt::format("invalid parameters for `{}`: {}", method, text));
}

// A word another of the program's protocols spells a member with, and this one's spelling of it.
struct Spelling {
  std::string_view elsewhere;
  std::string_view here;
};

// MCP's command_batch names a step's command `id`.
constexpr Spelling STEP_SPELLINGS[] = {{"id", "command"}};

std::string unknown_member(std::string_view key, const Takes& takes, std::span<const Spelling> spellings) {
  if (takes.keys.empty()) return fmt::format("unknown parameter `{}`; it takes no parameters", base::echoed(key));
  std::vector<std::string> names;
  names.reserve(takes.keys.size());
  for (const Taken& t : takes.keys) names.push_back(t.name);
  std::string text = fmt::format("unknown parameter `{}`; it takes {}", base::echoed(key), fmt::join(names, ", "));
  std::vector<std::string> near = base::nearest_names(key, names);
  if (const auto other = std::ranges::find(spellings, key, &Spelling::elsewhere); other != spellings.end())
    near = {std::string(other->here)};
  if (const std::string hint = base::did_you_mean(near); !hint.empty()) text += "; " + hint;
  return text;
}

// The first member of `params` (an object) that `takes` does not name, or names with other types.
std::optional<std::string> member_fault(const Value& params, const Takes& takes,
                                        std::span<const Spelling> spellings = {}) {
  for (const auto& [key, value] : params.items()) {
    const auto taken = std::ranges::find(takes.keys, key, &Taken::name);
    if (taken == takes.keys.end()) {
      if (takes.open_ended) continue;
      return unknown_member(key, takes, spellings);
    }
    // Null is how a member is left unset.
    if (taken->types == ANY || value.is_null() || (taken->types & notation::type_of(value)) != 0) continue;
    return fmt::format("`{}` must be {}, not {}", key, notation::types_text(taken->types), base::json::shown(value));
  }
  return std::nullopt;
}

AutomationResult<void> check_step(std::size_t k, const Value& step) {
  // A step that names nothing to run (no object, neither a command nor a method) could never run:
  // the whole batch is refused for it, in the words its own turn would fail with.
  const auto runs_nothing = [&] {
    return fail(AutomationError::message(fmt::format("step {} needs `command` or `method`", k)));
  };
  if (!step.is_object()) return runs_nothing();
  const auto text_at = [&](const char* key) {
    const auto it = step.find(key);
    return it != step.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* command = text_at("command");
  const std::string* method = command ? nullptr : text_at("method");
  static const Takes command_step = takes(COMMAND_STEP, {});
  static const Takes method_step = takes(METHOD_STEP, {});
  // Members first, so that a step spelt as MCP spells it hears the spelling here.
  if (auto fault = member_fault(step, method ? method_step : command_step, STEP_SPELLINGS))
    return fail(invalid("batch", fmt::format("step {}: {}", k, *fault)));
  if (!command && !method) return runs_nothing();
  const auto params_it = step.find("params");
  const Value params = params_it == step.end() || params_it->is_null() ? Value::object() : *params_it;
  // An unknown command or method, and a nested batch, fail on their own turn, after the steps before
  // them have run.
  if (command) {
    if (const engine::CommandSpec* spec = engine::commands::find(*command))
      if (auto refusal = engine::commands::params_refusal(*spec, params))
        return fail(AutomationError::message(fmt::format("step {}: {}", k, refusal->message())));
    return {};
  }
  if (*method == "batch" || !find_method(*method)) return {};
  if (auto checked = check_params(*method, params); !checked)
    return fail(AutomationError::message(fmt::format("step {}: {}", k, checked.error().message())));
  return {};
}

}  // namespace

std::string unknown_method(std::string_view name) {
  std::string text = fmt::format("unknown method `{}` (try `methods`)", base::echoed(name));
  std::vector<std::string> names;
  for (const Method& m : METHODS) names.emplace_back(m.name);
  if (const std::string near = base::did_you_mean(base::nearest_names(name, names)); !near.empty()) text += "; " + near;
  return text;
}

AutomationResult<void> check_params(std::string_view name, const Value& given) {
  const Method* method = find_method(name);
  if (!method) return fail(AutomationError::message(unknown_method(name)));
  const Value empty = Value::object();
  const Value& params = given.is_null() ? empty : given;
  if (method->whole) {
    // The command's own check, as its run would make it, only sooner.
    if (auto refusal = engine::commands::params_refusal(method->command, params))
      return fail(AutomationError::engine(refusal->message()));
    return {};
  }
  if (!params.is_object()) return fail(invalid(name, "params must be a JSON object"));
  if (auto fault = member_fault(params, takes_of(*method))) return fail(invalid(name, *fault));
  if (name == "batch") {
    const auto steps = params.find("steps");
    if (steps == params.end() || !steps->is_array() || steps->size() > MAX_BATCH_STEPS) return {};
    for (std::size_t k = 0; k < steps->size(); ++k)
      if (auto checked = check_step(k, (*steps)[k]); !checked) return checked;
  }
  return {};
}

Value method_names() {
  Value names = Value::array();
  for (const Method& method : METHODS) names.push_back(method.name);
  return names;
}

}  // namespace ostrel::automation::rpc
