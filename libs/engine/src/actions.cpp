// The action record, its JSON forms, the list reader and how a parameter names one action.
#include "ostrel/engine/session_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::engine {

// A step in a list read from outside: exactly [id, params].
struct ActionStepCodec {
  // Stricter than the reader of hand-written steps: the array must have exactly two elements, the
  // first a string. The parameters are taken as they are, whatever their JSON type.
  static base::json::Result<ActionStep> read(const base::json::Value& v) {
    namespace json = base::json;
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
    if (v.size() != 2) return std::unexpected(json::invalid_length(v.size(), "a tuple of size 2"));
    if (!v[0].is_string()) return std::unexpected(json::invalid_type(v[0], "a string"));
    return ActionStep{v[0].get<std::string>(), doc::text_styles::JsonBox(v[1])};
  }
  static void write(base::json::Writer& w, const ActionStep& step) {
    w.begin_array();
    w.string(step.id);
    w.value(step.params.get());
    w.end_array();
  }
  // The walk does not go into a step, so its parameters are not visited.
  static void walk(base::json::FloatWalk&, const ActionStep&) {}
};

}  // namespace ostrel::engine

namespace ostrel::base::json {

// The specializations must be declared before the first read of an Action below, or the general
// templates would be instantiated instead.
template <>
struct Codec<engine::ActionStep> : engine::ActionStepCodec {};

template <>
struct Record<engine::Action> {
  static constexpr std::string_view name = "Action";
  // Only "name" is required. The order matters as well as the names: an action may also be an
  // array, where misshapen_step and read_actions expect the name first and the steps second.
  static constexpr auto fields = field_list(
      field("name", &engine::Action::name), field("steps", &engine::Action::steps, Presence::Default),
      field("disabled", &engine::Action::disabled, Presence::Default),
      field("dialogs", &engine::Action::dialogs, Presence::Default),
      field("set", &engine::Action::set, Presence::Default),
      field("color", &engine::Action::color, Presence::Default));
};

}  // namespace ostrel::base::json

namespace ostrel::engine {

using base::json::Value;

// The binary search needs `disabled` in ascending order, which read_actions and remap_steps
// restore after they fill it.
bool Action::is_disabled(std::uint64_t step) const { return std::ranges::binary_search(disabled, step); }

// Carries the per-step marks over when steps move, with `map` giving the new index or nothing for
// a step that is gone. If step 1 is removed, {0, 1, 3} becomes {0, 2}.
void Action::remap_steps(base::FunctionRef<std::optional<std::uint64_t>(std::uint64_t)> map) {
  for (std::vector<std::uint64_t>* set : {&disabled, &dialogs}) {
    std::vector<std::uint64_t> out;
    out.reserve(set->size());
    for (std::uint64_t i : *set)
      if (auto to = map(i)) out.push_back(*to);
    // `map` may reorder steps or send two to one place, so order and uniqueness are made anew.
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    *set = std::move(out);
  }
}

// The revision stops at its largest value instead of wrapping to 0, so it never goes backwards.
void ActionState::touch() noexcept {
  if (revision != std::numeric_limits<std::uint64_t>::max()) ++revision;
}

namespace actions_cmds {

using params::bad;

// ReplayAlways is tested first and so wins over ReplayNever and over a command that is not
// recordable.
bool replayable(const CommandSpec& spec) {
  if (spec.flags.has(CommandFlag::ReplayAlways)) return true;
  return !spec.flags.has(CommandFlag::ReplayNever) && spec.recordable;
}

// An id that names no command is not replayable.
bool replayable(std::string_view id) {
  const CommandSpec* spec = commands::find(id);
  return spec && replayable(*spec);
}

// Finds the one action that "action" names, by index or by name. The returned position is within
// `actions` at the time of the call and goes stale once the list changes.
EngineResult<std::size_t> resolve(const std::vector<Action>& actions, const Value& params, std::string_view id) {
  if (!engine::params::has(params, "action"))
    return std::unexpected(bad(id, "needs \"action\" (a name or an index)"));
  const Value& v = *params::member(params, "action");
  if (const std::optional<std::uint64_t> whole = params::non_negative(v)) {
    const std::uint64_t n = *whole;
    if (n >= actions.size()) return std::unexpected(bad(id, fmt::format("no action at index {}", n)));
    return static_cast<std::size_t>(n);
  }
  if (v.is_number_integer()) return std::unexpected(bad(id, "action index is negative"));
  // Fractions are rounded to the nearest index, halves away from zero: 1.5 gives 2, and -0.4 gives
  // index 0 because negative zero is not below 0. Infinities and NaN fall through to the last
  // refusal.
  if (v.is_number_float() && std::isfinite(v.get<double>())) {
    const double rounded = std::round(v.get<double>());
    if (rounded < 0) return std::unexpected(bad(id, "action index is negative"));
    // Compared as doubles before the cast, since converting a double too large for size_t is
    // undefined.
    if (rounded >= static_cast<double>(actions.size()))
      return std::unexpected(bad(id, fmt::format("no action at index {}", rounded)));
    return static_cast<std::size_t>(rounded);
  }
  if (v.is_string()) {
    const std::string& name = v.get_ref<const std::string&>();
    if (name.empty()) return std::unexpected(bad(id, "action name is empty"));
    // Names are matched exactly, and of several actions with the same name the first is taken.
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (actions[i].name == name) return i;
    return std::unexpected(bad(id, fmt::format("no action named `{}`", base::echoed(name))));
  }
  return std::unexpected(bad(id, "\"action\" must be a name or an index"));
}

// Writes each step as [id, params], the same form that ActionStepCodec reads.
Value steps_json(const StepList& steps) {
  Value out = Value::array();
  for (const ActionStep& step : steps) out.push_back(Value::array({step.id, step.params.get()}));
  return out;
}

// An action without a set still gets the "set" key, with null as its value.
Value to_json(const Action& action) {
  return Value{{"name", action.name},
               {"steps", steps_json(action.steps)},
               {"disabled", action.disabled},
               {"dialogs", action.dialogs},
               {"set", action.set ? Value(*action.set) : Value(nullptr)},
               {"color", action.color}};
}

namespace {

// A step of a stored action that is not [id, params]: the refusal names the action, the step and
// the form, and shows the start of what was found.
std::optional<std::string> misshapen_step(const Value& element) {
  // Both forms of an action are looked at: an object with its keys, or an array with the name at 0
  // and the steps at 1.
  const Value* name = nullptr;
  const Value* steps = nullptr;
  if (element.is_object()) {
    if (const auto it = element.find("name"); it != element.end()) name = &*it;
    if (const auto it = element.find("steps"); it != element.end()) steps = &*it;
  } else if (element.is_array() && element.size() > 1) {
    name = &element[0];
    steps = &element[1];
  }
  // Without a name and a list of steps there is no step to point at, so such an element is left to
  // json::read, which words its own refusal.
  if (!name || !name->is_string() || !steps || !steps->is_array()) return std::nullopt;
  for (std::size_t k = 0; k < steps->size(); ++k) {
    const Value& step = (*steps)[k];
    if (step.is_array() && step.size() == 2 && step[0].is_string()) continue;
    constexpr std::size_t SHOWN = 60;
    const std::string text = base::json::to_text(step, base::json::Layout::Compact);
    // Cut by utf8_prefix rather than at a plain byte count, so the excerpt does not end inside a
    // character. The ellipsis appears only when something was cut.
    const std::string_view start = base::utf8_prefix(text, SHOWN);
    return fmt::format("action `{}` step {}: a step is [\"command.id\", {{params}}], not {}{}",
                       name->get_ref<const std::string&>(), k + 1, start, start.size() < text.size() ? "…" : "");
  }
  return std::nullopt;
}

}  // namespace

// Reads a stored list in two passes, first the sizes and then the contents. One bad action refuses
// the whole list.
std::expected<std::vector<Action>, std::string> read_actions(const Value& list) {
  namespace json = base::json;
  if (!list.is_array()) return std::unexpected(json::invalid_type(list, "a sequence").message());
  if (list.size() > MAX_ACTIONS)
    return std::unexpected(fmt::format("more than {} actions in one list", MAX_ACTIONS));
  // The sizes are known before anything is copied: a list stays within its bounds however it
  // is shaped.
  std::size_t all_steps = 0;
  for (const Value& element : list) {
    const Value* steps = nullptr;
    if (element.is_object()) {
      const auto it = element.find("steps");
      if (it != element.end()) steps = &*it;
    } else if (element.is_array() && element.size() > 1) {
      steps = &element[1];
    }
    // An element of the wrong shape is only skipped for counting; the second pass decides about
    // it.
    if (!steps || !steps->is_array()) continue;
    if (steps->size() > MAX_STEPS)
      return std::unexpected(fmt::format("more than {} steps in one action", MAX_STEPS));
    all_steps += steps->size();
    // Tested after each action, so the sum stops growing as soon as it passes the limit.
    if (all_steps > MAX_ALL_STEPS)
      return std::unexpected(fmt::format("more than {} steps in one list of actions", MAX_ALL_STEPS));
  }
  std::vector<Action> out;
  out.reserve(list.size());
  for (const Value& element : list) {
    if (!element.is_object() && !element.is_array())
      return std::unexpected(json::invalid_type(element, "struct Action").message());
    // Six is the number of fields in the record above, and the two must change together.
    if (element.is_array() && element.size() > 6)
      return std::unexpected(json::invalid_length(element.size(), "struct Action with 6 elements").message());
    // Runs before json::read so that the refusal can name the action and the step.
    if (auto refused = misshapen_step(element)) return std::unexpected(std::move(*refused));
    auto action = json::read<Action>(element);
    if (!action) return std::unexpected(action.error().message());
    // Input may list marks in any order and more than once: [3, 1, 3] becomes [1, 3], the sorted
    // form that is_disabled searches.
    for (std::vector<std::uint64_t>* set : {&action->disabled, &action->dialogs}) {
      std::ranges::sort(*set);
      set->erase(std::unique(set->begin(), set->end()), set->end());
    }
    out.push_back(std::move(*action));
  }
  return out;
}

}  // namespace actions_cmds
}  // namespace ostrel::engine
