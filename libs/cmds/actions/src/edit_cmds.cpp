// Step editing (insert a step, the dialog flags, the action's set), conditional steps, stop
// messages and the steps kept from Photoshop action files.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "action_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::actions_cmds {
namespace {

using base::json::Value;
using doc::text_styles::JsonBox;
using engine::Action;
using engine::ActionState;
namespace ac = engine::actions_cmds;

// Joins the names for error messages, so that the list shown to the user follows CONDITIONS.
std::string condition_names() { return fmt::format("{}", fmt::join(CONDITIONS, "|")); }

// An optional position: absent or null is none; anything but a non-negative integer is refused.
EngineResult<std::optional<std::uint64_t>> index(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  // Zero is a valid answer and differs from none, so callers have to test the optional and not its
  // value.
  if (auto n = engine::params::non_negative(*v)) return std::optional<std::uint64_t>{*n};
  return std::unexpected(bad(id, fmt::format("`{}` must be a non-negative integer", key)));
}

// Steps that save or change the view are accepted as steps whether or not this build registers them.
constexpr std::array<std::string_view, 8> ALWAYS_STEPS = {"actions.play", "file.save",     "file.saveAs",
                                                         "file.saveACopy", "view.zoomIn", "view.zoomOut",
                                                         "view.fitOnScreen", "view.actualPixels"};

}  // namespace

// All checks run before the pending recorded steps are flushed, so a refused insert changes
// nothing. Positions count the pending steps as well as the stored ones.
EngineResult<Value> insert(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.insert";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  const Value* id_v = engine::params::member(params, "id");
  // A missing id, one that is not a string and a blank one all end up as an empty view, so one
  // test covers the three.
  const std::string_view trimmed =
      id_v && id_v->is_string() ? engine::white_space::trim(id_v->get_ref<const std::string&>()) : std::string_view{};
  if (trimmed.empty()) return std::unexpected(bad(ID, "needs `id`, the command the step runs"));
  const std::string step_id(trimmed);
  if (!engine::commands::find(step_id) && std::ranges::find(ALWAYS_STEPS, step_id) == ALWAYS_STEPS.end())
    return std::unexpected(
        bad(ID, fmt::format("unknown command `{}`{}", base::echoed(step_id), engine::commands::nearest_ids_hint(step_id))));
  // Absent or null parameters become an empty object, so the stored step has an object in either
  // case.
  Value step_params = Value::object();
  if (const Value* p = engine::params::member(params, "params"); p && !p->is_null()) {
    if (!p->is_object()) return std::unexpected(bad(ID, "`params` must be an object"));
    step_params = *p;
  }
  if (step_id == "actions.play") {
    const auto target = step_params.find("action");
    // The target can be given by name or by position, and both forms are compared. This catches a
    // direct call to itself; a longer loop, such as A playing B playing A, is refused at playback
    // by playback_plan.
    const bool itself =
        target != step_params.end() &&
        ((target->is_string() && target->get_ref<const std::string&>() == state.actions[*position].name) ||
         (engine::params::non_negative(*target) == std::optional<std::uint64_t>(*position)));
    if (itself) return std::unexpected(bad(ID, "an action cannot play itself"));
  }
  auto at = index(params, "at", ID);
  if (!at) return std::unexpected(std::move(at.error()));
  // With 3 stored and 2 pending steps the count is 5: leaving `at` out inserts at 5, after the
  // pending ones, and 6 is refused.
  const std::size_t count = ac::step_count_with_pending(session, *position);
  const std::uint64_t p = at->value_or(count);
  if (p > count) return std::unexpected(bad(ID, fmt::format("`at` {} is past the last step ({})", p, count)));
  // A step its command would refuse is refused now, not each time the action plays.
  if (auto fault = ac::params_fault(engine::ActionStep{step_id, JsonBox(step_params)}))
    return std::unexpected(bad(ID, fmt::format("step {} {}", p + 1, *fault)));
  // Must come before the insertion, because `p` was checked against a count that includes the
  // pending steps. Without it the iterator could lie past the end of the stored ones.
  if (auto flushed = ac::flush_if_recording(session, *position); !flushed)
    return std::unexpected(std::move(flushed.error()));
  Action& action = state.actions[*position];
  action.steps.insert(action.steps.begin() + static_cast<std::ptrdiff_t>(p),
                      engine::ActionStep{step_id, JsonBox(std::move(step_params))});
  // Step indexes kept with the action have to move along with the steps. After an insertion at 2,
  // the indexes 1, 2 and 4 become 1, 3 and 5.
  action.remap_steps([p](std::uint64_t i) -> std::optional<std::uint64_t> { return i >= p ? i + 1 : i; });
  state.touch();
  return Value{{"action", action.name}, {"step", p}, {"id", step_id}, {"steps", action.steps.size()}};
}

// With `step` it sets or flips the flag of that step. Without `step`, `enabled` turns the flag on
// or off for all steps, and with neither given the whole action is flipped.
EngineResult<Value> dialog(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.dialog";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  auto enabled = optional_flag(params, "enabled", ID, "`enabled` must be true or false");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  auto step = index(params, "step", ID);
  if (!step) return std::unexpected(std::move(step.error()));
  // The range check includes pending steps, which the flush below turns into stored ones before
  // the index is used.
  if (*step && **step >= ac::step_count_with_pending(session, *position))
    return std::unexpected(bad(ID, "step is out of range"));
  if (auto flushed = ac::flush_if_recording(session, *position); !flushed)
    return std::unexpected(std::move(flushed.error()));
  Action& action = state.actions[*position];
  std::vector<std::uint64_t>& dialogs = action.dialogs;
  if (*step) {
    set_member(dialogs, **step, *enabled);
  } else if (*enabled) {
    // every_step is taken after the flush, so the steps just appended are covered too.
    dialogs = **enabled ? every_step(action) : std::vector<std::uint64_t>{};
  } else {
    // The flags are turned off just when all steps have one: with 2 of 5 flagged the result is all
    // five, with 5 of 5 it is none. Comparing sizes is enough as long as the list holds no
    // duplicates, which set_member and every_step see to.
    dialogs = dialogs.size() < action.steps.size() ? every_step(action) : std::vector<std::uint64_t>{};
  }
  state.touch();
  return Value{{"action", action.name}, {"dialogs", dialogs}};
}

// A null or absent `set` takes the action out of its set, while a blank string is refused so that
// a slip does not do the same. No flush is needed, since the steps are not touched.
EngineResult<Value> assign_set(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.assignSet";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  std::optional<std::string> set;
  if (const Value* v = engine::params::member(params, "set"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected(bad(ID, "`set` must be a name or null"));
    const std::string_view name = engine::white_space::trim(v->get_ref<const std::string&>());
    if (name.empty()) return std::unexpected(bad(ID, "`set` is empty; pass null to take the action out of its set"));
    set = std::string(name);
  }
  Action& action = state.actions[*position];
  action.set = std::move(set);
  state.touch();
  return Value{{"action", action.name}, {"set", action.set ? Value(*action.set) : Value(nullptr)}};
}

// The position of the name in CONDITIONS selects the case below, so the order of that list and the
// case numbers must change together. Cases up to 20 look at the document; from 21 on they look at
// the active layer.
EngineResult<bool> evaluate(const Session& session, std::string_view condition) {
  constexpr std::string_view ID = "actions.conditional";
  const auto known = std::ranges::find(CONDITIONS, condition);
  if (known == CONDITIONS.end())
    return std::unexpected(bad(ID, fmt::format("unknown condition `{}` ({})", base::echoed(condition), condition_names())));
  const engine::DocState* state = session.active_doc();
  // Without an open document `always` holds and each other known condition is false. An unknown
  // name has been refused before this, document or not.
  if (!state) return condition == "always";
  const doc::Document& d = state->document();
  using color::ColorMode;
  using color::SampleType;
  const auto is_background = [&](const doc::Layer& layer) { return engine::background::is_background(d, layer); };
  // Stays null when no layer is active, which the second switch depends on.
  const doc::Layer* layer = state->active ? d.layer(*state->active) : nullptr;
  const std::size_t which = static_cast<std::size_t>(known - CONDITIONS.begin());
  switch (which) {
    case 0: return true;
    case 1: return false;
    // Reaching this switch already means that a document is open.
    case 2: return true;
    case 3: return d.size.width > d.size.height;
    case 4: return d.size.width == d.size.height;
    case 5: return d.size.height > d.size.width;
    case 6: return d.mode == ColorMode::Rgb;
    case 7: return d.mode == ColorMode::Cmyk;
    case 8: return d.mode == ColorMode::Grayscale;
    case 9: return d.mode == ColorMode::Lab;
    case 10: return d.mode == ColorMode::Bitmap;
    case 11: return d.mode == ColorMode::Indexed;
    case 12: return d.mode == ColorMode::Duotone;
    case 13: return d.mode == ColorMode::Multichannel;
    case 14: return d.depth == SampleType::U8;
    case 15: return d.depth == SampleType::U16;
    case 16: return d.depth == SampleType::F32;
    case 17: return state->dirty();
    case 18: return d.selection.has_value();
    // Stops at the first layer that is not the background, so a document without layers, or with
    // just a background, gives false.
    case 19: {
      for (const doc::WalkEntry& e : d.walk())
        if (!is_background(*e.layer)) return true;
      return false;
    }
    case 20: return !d.channels.empty();
    default: break;
  }
  // Without an active layer the layer conditions are false rather than an error, so a conditional
  // step goes on to its `else` branch.
  if (!layer) return false;
  switch (which) {
    case 21: return is_background(*layer);
    // The background is left out here even when it holds pixels; case 21 is the one that answers
    // for it.
    case 22: return layer->content.raster() != nullptr && !is_background(*layer);
    case 23: return layer->content.adjustment() != nullptr;
    case 24: return layer->content.shape() != nullptr;
    case 25: return layer->content.text() != nullptr;
    case 26: return layer->content.smart() != nullptr;
    case 27: return layer->content.group() != nullptr;
    // One lock of any kind is enough.
    case 28: return layer->locks.all || layer->locks.pixels || layer->locks.position || layer->locks.transparency;
    case 29: return layer->visible;
    case 30: return layer->mask.has_value();
    case 31: return layer->vector_mask.has_value();
    case 32: return !layer->effects.items.empty();
    default: return false;
  }
}

// Evaluates the condition and plays the matching branch through session.execute, as a command of
// its own. Playing therefore goes through play's own checks for recursion and nesting depth.
EngineResult<Value> conditional(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.conditional";
  const Value* if_v = engine::params::member(params, "if");
  if (!if_v || !if_v->is_string())
    return std::unexpected(bad(ID, fmt::format("needs `if`, one of {}", condition_names())));
  std::optional<std::string> branches[2];
  const char* keys[2] = {"then", "else"};
  // Both branches are checked before the condition is evaluated, so a malformed `else` is refused
  // even when `then` would be played.
  for (int k = 0; k < 2; ++k) {
    const Value* v = engine::params::member(params, keys[k]);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return std::unexpected(bad(ID, fmt::format("`{}` must be an action name or null", keys[k])));
    // A blank name counts as no branch, the same as null.
    if (!engine::white_space::is_blank(v->get_ref<const std::string&>())) branches[k] = v->get<std::string>();
  }
  const std::string& condition = if_v->get_ref<const std::string&>();
  auto holds = evaluate(session, condition);
  if (!holds) return std::unexpected(std::move(holds.error()));
  const std::optional<std::string>& branch = *holds ? branches[0] : branches[1];
  Value out{{"if", condition}, {"holds", *holds}, {"played", branch ? Value(*branch) : Value(nullptr)}};
  // A branch that is not given is a success with `played` null, and nothing runs.
  if (!branch) return out;
  auto played = session.execute("actions.play", Value{{"action", *branch}});
  // This covers playback that was refused outright, for example for recursion. A step that fails
  // during playback comes back as a successful result instead.
  if (!played) return std::unexpected(std::move(played.error()));
  const auto ran = played->find("ran");
  out["ran"] = ran != played->end() ? *ran : Value(0);
  out["action"] = *branch;
  // play reports a failed step through this member, so it has to be copied; otherwise the reply
  // would look like a complete run.
  if (const auto failed = played->find("failed"); failed != played->end()) out["failed"] = *failed;
  return out;
}

// Stops an action by returning an error: play ends at the first step that fails, and the message
// becomes that failure's text.
EngineResult<Value> stop_message(Session&, const Value& params) {
  const Value* message_v = engine::params::member(params, "message");
  // The default stands in for a missing message or one that is not a string; an empty string is
  // kept.
  const std::string message = message_v && message_v->is_string() ? message_v->get<std::string>() : "Stop";
  const Value* go_on = engine::params::member(params, "allowContinue");
  // Needs a real boolean true. The number 1 or the string "true" still stops the action.
  if (go_on && go_on->is_boolean() && go_on->get<bool>()) return Value{{"message", message}, {"continued", true}};
  return std::unexpected(engine::EngineError::failed(fmt::format("stopped by the action: {}", base::echoed(message))));
}

// Fails on purpose whenever it runs, so that playback halts at the step instead of silently
// leaving out its effect. play passes over disabled steps, which is why switching it off lets the
// rest of the action run.
EngineResult<Value> photoshop_step(Session&, const Value& params) {
  const Value* name_v = engine::params::member(params, "name");
  const Value* event_v = engine::params::member(params, "event");
  const std::string name =
      name_v && name_v->is_string() && !name_v->get_ref<const std::string&>().empty() ? name_v->get<std::string>()
                                                                                     : "this step";
  const std::string event = event_v && event_v->is_string() ? event_v->get<std::string>() : "?";
  return std::unexpected(engine::EngineError::failed(fmt::format(
      "Photoshop step \"{}\" ({}) has no Zelvora Ostrel equivalent yet; switch it off in the Actions panel to skip it",
      base::echoed(name), base::echoed(event))));
}

}  // namespace ostrel::cmds::actions_cmds
