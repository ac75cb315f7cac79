// The Actions panel: list and inspect, record and stop, play, delete, switch off, rename, reorder
// and colour actions.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "action_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::actions_cmds {
namespace {

using base::json::Value;
using doc::text_styles::JsonBox;
using engine::Action;
using engine::ActionState;
using engine::JournalEntry;
namespace ac = engine::actions_cmds;

// The id under which play is journaled and by which rename finds calls to follow; both have to
// agree with the id the command is bound to.
constexpr std::string_view PLAY = "actions.play";
// The error text in playback_plan spells this number out, so the two have to change together.
constexpr std::size_t MAX_NESTING = 16;

// A step index: a non-negative integer and nothing else.
std::optional<std::uint64_t> step_index(const Value& v) { return engine::params::non_negative(v); }

// The pending steps are appended to the action, so that an index counts them.
EngineResult<void> flush_for(Session& session, std::size_t position) {
  return ac::flush_if_recording(session, position);
}

// An action without a set reports null, so the key is present either way.
Value set_json(const Action& action) { return action.set ? Value(*action.set) : Value(nullptr); }

// The plan of one playback: what to play and from where.
struct Plan {
  // A copy, so that playback walks over steps of its own, whatever happens to the action list
  // meanwhile.
  Action action;
  std::size_t position = 0;
  // The first step to run, counted from zero. It may equal the number of steps, and then nothing
  // runs.
  std::uint64_t from = 0;
};

// Makes the checks that can refuse a playback without changing the session, so that play starts to
// alter the recording and the playback state after they have passed.
EngineResult<Plan> playback_plan(const Session& session, const Value& params) {
  const ActionState& state = session.actions;
  auto position = ac::resolve(state.actions, params, PLAY);
  if (!position) return std::unexpected(std::move(position.error()));
  Plan plan{state.actions[*position], *position, 0};
  // An action counts as recursive when it is already being played, at whatever depth: with A and B
  // on the stack, a step that plays A is refused. The action being recorded is refused too, since
  // the call would be recorded into itself.
  const bool recursive =
      std::ranges::find(state.playing, plan.action.name) != state.playing.end() ||
      (state.recording && state.recording->index == *position);
  if (recursive) return std::unexpected(bad(PLAY, fmt::format("recursive action call to `{}`", base::echoed(plan.action.name))));
  // Sixteen actions may be on the stack at once; the seventeenth is refused.
  if (state.playing.size() >= MAX_NESTING) return std::unexpected(bad(PLAY, "action nesting exceeds 16 levels"));
  const Value* from = engine::params::member(params, "from");
  if (from && !from->is_null()) {
    // Fractions are rounded, not refused: 2.4 means step 2 and 2.5 means step 3. A value such as
    // -0.3 rounds to zero and passes the test for negatives.
    const std::optional<double> n = rounded_number(*from);
    if (!n) return std::unexpected(bad(PLAY, "\"from\" must be a step index"));
    if (*n < 0) return std::unexpected(bad(PLAY, "\"from\" is negative"));
    const std::uint64_t steps = plan.action.steps.size();
    // The bound is inclusive, which allows `from` to stand just after the last step.
    if (*n > static_cast<double>(steps))
      return std::unexpected(
          bad(PLAY, fmt::format("\"from\" {} is past the last step ({})", base::format_number(*n), steps)));
    // An unsigned value is taken as it is, without the trip through double that would lose
    // precision for large numbers. For the rest the checks above have put `n` between 0 and the
    // step count, so the cast is in range.
    plan.from = from->is_number_unsigned() ? from->get<std::uint64_t>() : static_cast<std::uint64_t>(*n);
  }
  return plan;
}

}  // namespace

// The depth is above zero while an action plays, so a step of the action that tries to edit
// actions is refused here.
EngineResult<void> guard(const Session& session, std::string_view id) {
  if (session.actions.depth != 0) return std::unexpected(bad(id, "cannot edit actions during playback"));
  return {};
}

// The common entrance of the editing commands: playback is ruled out first, then the action is
// resolved. The position returned is valid until the action list itself is reordered or shortened.
EngineResult<std::size_t> editable(Session& session, const Value& params, std::string_view id) {
  if (auto ok = guard(session, id); !ok) return std::unexpected(std::move(ok.error()));
  return ac::resolve(session.actions.actions, params, id);
}

// Keeps three cases apart: absent or null, a boolean, and anything else, which is an error with
// the caller's message. toggle and dialog rely on the absent case to mean that the present state
// is to be flipped.
EngineResult<std::optional<bool>> optional_flag(const Value& params, std::string_view key, std::string_view id,
                                                std::string_view message) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(bad(id, message));
  return std::optional<bool>{v->get<bool>()};
}

// The indexes come out ascending and without duplicates, as set_member needs them.
std::vector<std::uint64_t> every_step(const Action& action) {
  std::vector<std::uint64_t> all(action.steps.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Needs a sorted vector, because the place is found by binary search, and keeps it sorted and free
// of duplicates. Without a value in `in` the membership flips: index 3 turns {1, 4} into {1, 3,
// 4}, and a second call takes it out again.
void set_member(std::vector<std::uint64_t>& set, std::uint64_t index, std::optional<bool> in) {
  const auto at = std::ranges::lower_bound(set, index);
  const bool there = at != set.end() && *at == index;
  const bool want = in.value_or(!there);
  if (want && !there) set.insert(at, index);
  if (!want && there) set.erase(at);
}

std::optional<double> rounded_number(const Value& v) {
  // Unsigned is tested first because an unsigned value also counts as an integer, and one above
  // the signed range would be read wrongly as int64.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float() && std::isfinite(v.get<double>())) return std::round(v.get<double>());
  return std::nullopt;
}

EngineResult<Value> list(Session& session, const Value&) {
  const ActionState& state = session.actions;
  Value actions = Value::array();
  for (const Action& action : state.actions)
    actions.push_back(Value{{"name", action.name}, {"steps", action.steps.size()}, {"set", set_json(action)}});
  Value recording = nullptr;
  // The index is checked against the list before it is used, and the reply keeps null if it does
  // not fit.
  if (state.recording && state.recording->index < state.actions.size())
    recording = state.actions[static_cast<std::size_t>(state.recording->index)].name;
  return Value{{"actions", std::move(actions)}, {"recording", std::move(recording)}};
}

EngineResult<Value> get(Session& session, const Value& params) {
  auto position = ac::resolve(session.actions.actions, params, "actions.get");
  if (!position) return std::unexpected(std::move(position.error()));
  return ac::to_json(session.actions.actions[*position]);
}

// Records into an existing action when `action` is given, adding to its steps, and otherwise
// creates a new one. A name that is refused leaves the list as it was.
EngineResult<Value> record(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.record";
  if (auto ok = guard(session, ID); !ok) return std::unexpected(std::move(ok.error()));
  ActionState& state = session.actions;
  if (state.recording) return std::unexpected(bad(ID, "already recording; stop first"));
  std::size_t position = 0;
  if (engine::params::has(params, "action")) {
    auto resolved = ac::resolve(state.actions, params, ID);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    position = *resolved;
  } else {
    const Value* name_v = engine::params::member(params, "name");
    std::string name;
    if (!name_v || name_v->is_null()) {
      const auto taken = [&](const std::string& n) {
        return std::ranges::any_of(state.actions, [&](const Action& a) { return a.name == n; });
      };
      // Starts at the number of actions plus one and goes up until a name is free: with three
      // actions, one of them called `Action 4`, the new one is `Action 5`.
      std::uint64_t n = state.actions.size() + 1;
      name = fmt::format("Action {}", n);
      while (taken(name)) {
        // Stops before the increment could wrap to zero and start over.
        if (n == std::numeric_limits<std::uint64_t>::max())
          return std::unexpected(bad(ID, "cannot allocate a unique action name"));
        name = fmt::format("Action {}", ++n);
      }
    } else if (name_v->is_string()) {
      name = name_v->get<std::string>();
      if (name.empty()) return std::unexpected(bad(ID, "\"name\" is empty"));
    } else {
      return std::unexpected(bad(ID, "\"name\" must be a string"));
    }
    // A generated name is free already; this test is for a name the caller gave. Play calls and
    // shortcuts refer to actions by name, so names have to stay unique.
    if (std::ranges::any_of(state.actions, [&](const Action& a) { return a.name == name; }))
      return std::unexpected(bad(ID, "an action with this name already exists"));
    state.actions.push_back(Action{.name = std::move(name)});
    state.touch();
    position = state.actions.size() - 1;
  }
  // Recording is a mark in the journal: the entries from this point on are the pending steps, and
  // commands journaled earlier stay out of the action.
  state.recording = engine::ActionRecording{session.journal.size(), position};
  return Value{{"action", state.actions[position].name}, {"index", position}};
}

EngineResult<Value> stop(Session& session, const Value&) {
  constexpr std::string_view ID = "actions.stop";
  if (auto ok = guard(session, ID); !ok) return std::unexpected(std::move(ok.error()));
  ActionState& state = session.actions;
  if (!state.recording) return std::unexpected(bad(ID, "not recording"));
  // The flush has to come before the reset, because it needs the recording to know which journal
  // entries to take and where they go.
  if (auto flushed = ac::flush_recording(session); !flushed) return std::unexpected(std::move(flushed.error()));
  const Action& action = state.actions[static_cast<std::size_t>(state.recording->index)];
  state.recording.reset();
  return Value{{"action", action.name}, {"steps", action.steps.size()}};
}

// Runs the enabled steps from `from` on and stops at the first failure. A failing step is not an
// error of the command: the reply is a success with `ran` and a `failed` member, which callers
// have to look at.
EngineResult<Value> play(Session& session, const Value& params) {
  auto plan = playback_plan(session, params);
  if (!plan) return std::unexpected(std::move(plan.error()));
  ActionState& state = session.actions;

  // The recording pauses while the action plays and resumes with one named call as its next step.
  if (auto flushed = ac::flush_recording(session); !flushed) return std::unexpected(std::move(flushed.error()));
  // Taking the recording away keeps the steps played below from being recorded one by one. It is
  // put back after the loop.
  std::optional<engine::ActionRecording> saved = std::exchange(state.recording, std::nullopt);
  // Held at its maximum instead of wrapping to 0, which guard would read as no playback.
  if (state.depth != std::numeric_limits<std::uint8_t>::max()) ++state.depth;
  state.playing.push_back(plan->action.name);

  std::uint64_t ran = 0;
  std::optional<Value> failed;
  const engine::StepList& steps = plan->action.steps;
  for (std::size_t i = 0; i < steps.size() && !failed; ++i) {
    // Disabled steps and those before `from` are passed over without being counted in `ran`.
    if (i < plan->from || plan->action.is_disabled(i)) continue;
    const engine::ActionStep& step = steps[i];
    const auto failure = [&](std::string error) {
      failed = Value{{"step", i}, {"id", step.id}, {"error", std::move(error)}};
    };
    // The hook, when set, sees each step before it runs, and its refusal ends the playback like a
    // failure of the step itself.
    if (session.command_hook) {
      if (auto allowed = (*session.command_hook)(step.id, step.params.get()); !allowed) {
        failure(allowed.error().message());
        break;
      }
    }
    auto result = session.execute(step.id, step.params.get());
    if (!result) {
      failure(result.error().message());
      break;
    }
    // A step can succeed as a command while an action it played has failed inside. Taking that as
    // a failure here stops the outer action as well, and the step is not counted in `ran`.
    if (auto nested = ac::nested_failure(step.id, *result)) {
      failure(std::move(*nested));
      break;
    }
    ++ran;
  }

  // The loop is left by break and not by return, so the stack, the depth and the recording are
  // restored after a failure too.
  state.playing.pop_back();
  if (state.depth > 0) --state.depth;
  if (saved) {
    // Moving the start past the entries journaled during playback keeps them out of the action.
    // The call pushed below then becomes the first pending step.
    saved->start = session.journal.size();
    state.recording = saved;
    Value call{{"action", plan->action.name}};
    // Starting from the first step is the default, so the recorded call leaves it out.
    if (plan->from != 0) call["from"] = plan->from;
    // Read after the playback, so it is the document active at the end, which the action may have
    // opened or switched to.
    const std::optional<std::uint64_t> document =
        session.active_doc() ? std::optional(session.active_doc()->document().id) : std::nullopt;
    session.journal.push_back(JournalEntry{std::string(PLAY), JsonBox(std::move(call)), document, 0});
  }

  Value out{{"action", plan->action.name}, {"ran", ran}};
  if (failed) out["failed"] = std::move(*failed);
  return out;
}

// With `step` it removes that one step, also while recording; without it the whole action goes,
// together with its steps.
EngineResult<Value> remove(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.delete";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  if (const Value* step_v = engine::params::member(params, "step")) {
    const std::optional<std::uint64_t> step = step_index(*step_v);
    if (!step) return std::unexpected(bad(ID, "step must be a non-negative integer"));
    if (*step >= ac::step_count_with_pending(session, *position))
      return std::unexpected(bad(ID, "step is out of range"));
    // The index was checked against a count that includes the pending steps, so they have to be
    // stored before the erase.
    if (auto flushed = flush_for(session, *position); !flushed) return std::unexpected(std::move(flushed.error()));
    Action& action = state.actions[*position];
    action.steps.erase(action.steps.begin() + static_cast<std::ptrdiff_t>(*step));
    const std::uint64_t p = *step;
    // Drops the index of the removed step and closes the gap: after deleting step 2, the indexes
    // 1, 2 and 4 become 1 and 3.
    action.remap_steps([p](std::uint64_t i) -> std::optional<std::uint64_t> {
      if (i == p) return std::nullopt;
      return i > p ? i - 1 : i;
    });
    state.touch();
    return Value{{"action", action.name}, {"deletedStep", p}, {"steps", action.steps.size()}};
  }
  // The recording refers to its action by position, which an erase could leave pointing at another
  // action or past the end.
  if (state.recording) return std::unexpected(bad(ID, "stop recording before deleting an action"));
  // Taken out before the erase because the reply needs it.
  std::string name = std::move(state.actions[*position].name);
  state.actions.erase(state.actions.begin() + static_cast<std::ptrdiff_t>(*position));
  state.touch();
  return Value{{"deleted", std::move(name)}};
}

EngineResult<Value> toggle(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.toggle";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  auto enabled = optional_flag(params, "enabled", ID, "\"enabled\" must be true or false");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  std::optional<std::uint64_t> step;
  if (const Value* v = engine::params::member(params, "step"); v && !v->is_null()) {
    step = step_index(*v);
    if (!step) return std::unexpected(bad(ID, "step must be a non-negative integer"));
    if (*step >= ac::step_count_with_pending(session, *position))
      return std::unexpected(bad(ID, "step is out of range"));
  }
  // Flushing also matters without a `step`, since every_step then has to cover the steps still
  // pending.
  if (auto flushed = flush_for(session, *position); !flushed) return std::unexpected(std::move(flushed.error()));
  Action& action = state.actions[*position];
  std::vector<std::uint64_t>& disabled = action.disabled;
  // A step is switched off while its index is in the set.
  if (step) {
    // The parameter says enabled while the set holds the disabled steps, hence the negation.
    // Without a value it stays empty and set_member flips the step.
    set_member(disabled, *step, *enabled ? std::optional<bool>(!**enabled) : std::nullopt);
  } else if (*enabled) {
    disabled = **enabled ? std::vector<std::uint64_t>{} : every_step(action);
  } else {
    // With neither parameter, one disabled step is enough to switch all of them on. From {2} in an
    // action of five steps the first call gives an empty set, and the next gives {0, 1, 2, 3, 4}.
    disabled = disabled.empty() ? every_step(action) : std::vector<std::uint64_t>{};
  }
  state.touch();
  return Value{{"action", action.name}, {"disabled", disabled}};
}

// The name is also the key by which play steps and the Play shortcut find the action, so both are
// changed with it. The check for blanks does not trim: spaces around a name are kept.
EngineResult<Value> rename(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.rename";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  const Value* name_v = engine::params::member(params, "name");
  if (!name_v) return std::unexpected(bad(ID, "needs \"name\""));
  if (!name_v->is_string()) return std::unexpected(bad(ID, "\"name\" must be a string"));
  const std::string& name = name_v->get_ref<const std::string&>();
  if (engine::white_space::is_blank(name)) return std::unexpected(bad(ID, "\"name\" is empty"));
  // A copy, since the action's name is overwritten before the shortcut is looked up under the old
  // one.
  const std::string old = state.actions[*position].name;
  // Returns before the check for duplicates, which would otherwise find the action itself.
  if (name == old) return Value{{"action", name}, {"index", *position}};
  if (std::ranges::any_of(state.actions, [&](const Action& a) { return a.name == name; }))
    return std::unexpected(bad(ID, "an action with this name already exists"));
  // Calls by name follow the rename, in the stored steps and in the steps still pending.
  const auto follow = [&](const std::string& id, Value& call) {
    // Just calls that give the name as a string need changing; a target given by position is not
    // affected by a rename.
    if (id != PLAY || !call.is_object()) return;
    const auto it = call.find("action");
    if (it != call.end() && it->is_string() && it->get_ref<const std::string&>() == old) *it = name;
  };
  for (Action& action : state.actions)
    for (engine::ActionStep& step : action.steps) follow(step.id, step.params.get());
  // Entries from the start of the recording on are the pending steps. Earlier ones are plain
  // history and keep the old name.
  if (state.recording)
    for (std::size_t i = state.recording->start; i < session.journal.size(); ++i)
      follow(session.journal[i].id, session.journal[i].params.get());
  state.actions[*position].name = name;
  state.touch();
  auto& shortcuts = session.prefs.prefs.shortcuts;
  // extract takes the entry out as a whole, so its key can be changed while the shortcut value
  // stays in place.
  if (auto bound = shortcuts.extract(std::string(PLAY_SHORTCUT) + old)) {
    bound.key() = std::string(PLAY_SHORTCUT) + name;
    // A leftover entry under the new name has to go first, because insert does nothing when the
    // key exists and the moved shortcut would be lost.
    shortcuts.erase(bound.key());
    shortcuts.insert(std::move(bound));
    ++session.prefs_revision;
    session.apply_prefs();
  }
  return Value{{"action", name}, {"index", *position}};
}

// Moves a step within its action when `step` is given, and otherwise the action within the list.
// In both cases `to` is the index the item has afterwards.
EngineResult<Value> move_item(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.move";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  const Value* to_v = engine::params::member(params, "to");
  const std::optional<std::uint64_t> to = to_v ? step_index(*to_v) : std::nullopt;
  if (!to) return std::unexpected(bad(ID, "to must be a non-negative integer"));
  if (const Value* step_v = engine::params::member(params, "step")) {
    const std::optional<std::uint64_t> from = step_index(*step_v);
    if (!from) return std::unexpected(bad(ID, "step must be a non-negative integer"));
    const std::size_t count = ac::step_count_with_pending(session, *position);
    if (*from >= count || *to >= count) return std::unexpected(bad(ID, "step or destination is out of range"));
    if (auto flushed = flush_for(session, *position); !flushed) return std::unexpected(std::move(flushed.error()));
    Action& action = state.actions[*position];
    engine::ActionStep moved = std::move(action.steps[*from]);
    action.steps.erase(action.steps.begin() + static_cast<std::ptrdiff_t>(*from));
    // The insertion works on the list with the item already removed, so `to` is the final index in
    // either direction, and the last index becomes an append.
    action.steps.insert(action.steps.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
    const std::uint64_t a = *from;
    const std::uint64_t b = *to;
    // Follows the move for the kept indexes. Moving step 1 to 3 sends 1 to 3, 2 to 1 and 3 to 2;
    // moving 3 to 1 sends 3 to 1, 1 to 2 and 2 to 3. Indexes outside the range stay.
    action.remap_steps([a, b](std::uint64_t i) -> std::optional<std::uint64_t> {
      if (i == a) return b;
      if (a < i && i <= b) return i - 1;
      if (b <= i && i < a) return i + 1;
      return i;
    });
    state.touch();
    return Value{{"action", action.name}, {"step", b}};
  }
  if (*to >= state.actions.size()) return std::unexpected(bad(ID, "destination is out of range"));
  const std::size_t from = *position;
  const std::size_t dest = static_cast<std::size_t>(*to);
  Action moved = std::move(state.actions[from]);
  state.actions.erase(state.actions.begin() + static_cast<std::ptrdiff_t>(from));
  state.actions.insert(state.actions.begin() + static_cast<std::ptrdiff_t>(dest), std::move(moved));
  // Keeps the recording on the same action, which it knows by position. If it is at 2, moving
  // action 0 to 3 makes it 1, and moving action 4 to 0 makes it 3.
  if (state.recording) {
    std::uint64_t& r = state.recording->index;
    if (r == from) {
      r = dest;
    } else if (from < r && dest >= r) {
      --r;
    } else if (from > r && dest <= r) {
      ++r;
    }
  }
  state.touch();
  return Value{{"action", state.actions[dest].name}, {"index", dest}};
}

EngineResult<Value> set_color(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.setColor";
  auto position = editable(session, params, ID);
  if (!position) return std::unexpected(std::move(position.error()));
  ActionState& state = session.actions;
  const Value* color_v = engine::params::member(params, "color");
  if (!color_v || !color_v->is_string()) return std::unexpected(bad(ID, "needs \"color\""));
  // The empty string is a valid choice and clears the color. Matching is exact, so `Red` is
  // refused.
  static constexpr std::array<std::string_view, 8> COLORS = {"",     "red",  "orange", "yellow",
                                                             "green", "blue", "violet", "gray"};
  const std::string& color = color_v->get_ref<const std::string&>();
  if (std::ranges::find(COLORS, color) == COLORS.end())
    return std::unexpected(bad(ID, "color must be empty, red, orange, yellow, green, blue, violet, or gray"));
  state.actions[*position].color = color;
  state.touch();
  return Value{{"action", state.actions[*position].name}, {"color", color}};
}

}  // namespace ostrel::cmds::actions_cmds
