// Step lists written by hand and the runner that plays them; the recorder's pending steps.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::engine::actions_cmds {
namespace {

using base::json::Value;
using doc::text_styles::JsonBox;
using params::bad;

// Refusals from script text and script paths carry this id, whichever form the script has.
constexpr std::string_view BROWSE = "file.scripts.browse";
constexpr std::string_view PLAY = "actions.play";

// `number` counts from 1; refusals start with it, so that a long list says which step is wrong.
EngineResult<ActionStep> read_step(const Value& v, std::string_view id, std::string_view other_shape,
                                   std::size_t number) {
  // Every refusal of a step goes through here, so the number and the command id are put in at one
  // place.
  const auto refuse = [&](std::string_view why) { return std::unexpected(bad(id, fmt::format("step {}: {}", number, why))); };
  // A bare string is a command without parameters: "a.b" becomes the id a.b with an empty object.
  if (v.is_string()) return ActionStep{v.get<std::string>(), JsonBox::object()};
  // The array form is [id] or [id, params]; elements after the second are ignored. An empty array
  // has no id to read and falls through to the last refusal, worded by the caller.
  if (v.is_array() && !v.empty()) {
    if (!v[0].is_string()) return refuse("step id must be a string");
    return ActionStep{v[0].get<std::string>(), v.size() > 1 ? JsonBox(v[1]) : JsonBox::object()};
  }
  if (v.is_object()) {
    // "command" is looked up first and "id" only when it is absent, so a "command" that is not a
    // string is refused even beside a usable "id".
    auto command = v.find("command");
    if (command == v.end()) command = v.find("id");
    if (command == v.end() || !command->is_string()) return refuse("step needs \"command\"");
    const auto params = v.find("params");
    return ActionStep{command->get<std::string>(), params == v.end() ? JsonBox::object() : JsonBox(*params)};
  }
  return refuse(other_shape);
}

// Unicode white space at the front of `s`, as a byte count.
bool is_white_at(std::string_view s, std::size_t at, std::size_t& length) {
  // Despite the wording above, this tests the one code point at byte `at`. `length` is set whether
  // or not it is white, because the caller steps over non-white code points with it and later
  // skips the white one that stopped it.
  const base::Utf8Char c = base::decode_utf8(s, at, base::Utf8Invalid::Replace);
  length = c.length;
  return white_space::detail::is_white(c.value);
}

std::string json_fault(const base::json::Error& error) { return error.message(); }

}  // namespace

// Turns a JSON array into steps, all or nothing: the first bad step ends the reading and its
// refusal is returned in place of the list. `other_shape` is the wording for an element that is
// neither string, non-empty array nor object.
EngineResult<StepList> parse_steps(const Value& steps, std::string_view id, std::string_view other_shape) {
  if (!steps.is_array()) return std::unexpected(bad(id, "steps must be an array"));
  // Checked before the reserve, so an oversized list costs no allocation here.
  if (steps.size() > MAX_STEPS)
    return std::unexpected(bad(id, fmt::format("more than {} steps in one list", MAX_STEPS)));
  StepList out;
  out.reserve(steps.size());
  for (const Value& v : steps) {
    // `out` holds one entry per element already read, so its size plus one is the number of this
    // step.
    auto step = read_step(v, id, other_shape, out.size() + 1);
    if (!step) return std::unexpected(std::move(step.error()));
    out.push_back(std::move(*step));
  }
  return out;
}

// Four shapes lead to the same list: [..], {"steps": [..]}, {"action": [..]} and {"action":
// {"steps": [..]}}. An outer "steps" wins over "action" when both are present.
EngineResult<StepList> parse_action(const Value& action, std::string_view id) {
  if (action.is_array()) return parse_steps(action, id);
  if (!action.is_object()) return std::unexpected(bad(id, "an action must be an array of steps or an object"));
  if (const auto steps = action.find("steps"); steps != action.end()) return parse_steps(*steps, id);
  if (const auto inner = action.find("action"); inner != action.end()) {
    if (inner->is_object()) {
      if (const auto steps = inner->find("steps"); steps != inner->end()) return parse_steps(*steps, id);
    }
    // An inner object without "steps" also arrives here and is refused as not being an array.
    return parse_steps(*inner, id);
  }
  return std::unexpected(bad(id, "an action object needs \"steps\""));
}

// Reads a script either as one JSON document or as lines of a command id with optional JSON
// parameters. The first character after trimming decides which, so a line script cannot begin with
// a brace or a bracket. Empty text gives an empty list, not a refusal.
EngineResult<StepList> parse_script(std::string_view text) {
  // The byte order mark is not among the code points that trim removes, so it has to go first;
  // left in place it would hide an opening brace or become part of the first command id.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  text = white_space::trim(text);
  // The lines of a script share what its values may take.
  base::json::Bound bound{MAX_VALUE_BYTES, "a script"};
  if (text.starts_with('{') || text.starts_with('[')) {
    auto document = base::json::parse(text, bound, base::json::Duplicates::Refuse, MAX_DEPTH);
    if (!document) return std::unexpected(bad(BROWSE, fmt::format("script JSON: {}", json_fault(document.error()))));
    return parse_action(*document, BROWSE);
  }
  StepList out;
  std::size_t number = 0;
  std::size_t from = 0;
  // `from` may end up one past the text, but the breaks on end == text.size() leave the loop
  // before it is used for another substr.
  while (from <= text.size() && !text.empty()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Counted before blank and comment lines are skipped, so that they count too and the number in
    // a refusal is that of a text line, not of a command.
    ++number;
    from = end + 1;
    line = white_space::trim(line);
    if (line.empty() || line.starts_with('#') || line.starts_with("//")) {
      if (end == text.size()) break;
      continue;
    }
    // Tested only for lines that hold a command, so comments and blank lines do not use up the
    // limit.
    if (out.size() >= MAX_STEPS)
      return std::unexpected(bad(BROWSE, fmt::format("more than {} steps in one list", MAX_STEPS)));
    // Scans for the end of the id by whole code points. For `a.b {"x":1}` it stops with at = 3 and
    // length = 1, so the id is a.b and the rest is {"x":1}.
    std::size_t at = 0;
    std::size_t length = 0;
    while (at < line.size() && !is_white_at(line, at, length)) at += length;
    if (at == line.size()) {
      out.push_back(ActionStep{std::string(line), JsonBox::object()});
    } else {
      // `length` still belongs to the white code point that stopped the scan, which may be several
      // bytes long: an ideographic space takes three.
      const std::string_view rest = white_space::trim(line.substr(at + length));
      JsonBox params = JsonBox::object();
      if (!rest.empty()) {
        auto parsed = base::json::parse(rest, bound, base::json::Duplicates::Refuse, MAX_DEPTH);
        if (!parsed)
          return std::unexpected(bad(BROWSE, fmt::format("line {}: {}", number, json_fault(parsed.error()))));
        params = JsonBox(std::move(*parsed));
      }
      out.push_back(ActionStep{std::string(line.substr(0, at)), std::move(params)});
    }
    if (end == text.size()) break;
  }
  return out;
}

// Judges by the file name alone, without opening the file. Run.JSX is refused, while run.json, a
// name without a dot and any other extension pass.
EngineResult<void> reject_extendscript(std::string_view path) {
  // Only the last path component counts, with either kind of slash, so the dot in dir.js/run is
  // not taken for an extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> SCRIPTS = {"js", "jsx", "psjs", "ccjs", "jsxbin"};
  if (std::ranges::find(SCRIPTS, extension) == SCRIPTS.end()) return {};
  return std::unexpected(bad(BROWSE,
                             "Zelvora Ostrel scripts are JSON or command lists (one command.id {json} per line), "
                             "not Photoshop ExtendScript (.js/.jsx)"));
}

// Nothing is returned both for good parameters and for an unknown command, so callers look the id
// up first and report an unknown one themselves. The text opens with the id in parentheses because
// callers put it right after "step N".
std::optional<std::string> params_fault(const ActionStep& step) {
  const CommandSpec* spec = commands::find(step.id);
  if (!spec) return std::nullopt;
  std::optional<EngineError> refusal = commands::params_refusal(*spec, step.params.get());
  if (!refusal) return std::nullopt;
  const auto* invalid = refusal->get_if<EngineError::InvalidParams>();
  return fmt::format("(`{}`): {}", step.id, invalid ? invalid->message : refusal->message());
}

// Checks a whole list without running any of it and reports the first fault. Steps are numbered
// from 1 in the text, while `i` counts from 0.
EngineResult<void> check_known(const StepList& steps, std::string_view id) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!commands::find(steps[i].id))
      return std::unexpected(bad(id, fmt::format("unknown command `{}` in the script{}", base::echoed(steps[i].id),
                                                 commands::nearest_ids_hint(steps[i].id))));
    if (auto fault = params_fault(steps[i])) return std::unexpected(bad(id, fmt::format("step {} {}", i + 1, *fault)));
  }
  return {};
}

std::optional<std::string> actions_fault(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    for (std::size_t i = 0; i < action.steps.size(); ++i) {
      // A disabled step is passed over entirely, so an unknown command or bad parameters in it do
      // not count against the action.
      if (action.is_disabled(i)) continue;
      const ActionStep& step = action.steps[i];
      if (!commands::find(step.id))
        return fmt::format("action `{}` step {}: {}", action.name, i + 1,
                           EngineError::unknown_command(step.id).message());
      if (auto fault = params_fault(step)) return fmt::format("action `{}` step {} {}", action.name, i + 1, *fault);
    }
  }
  return std::nullopt;
}

// Plays the steps in order and stops at the first failure, whose record is the last one and
// carries "error". Nothing is rolled back here, so the steps before it keep their effect.
Value run_steps(Session& session, const StepList& steps) {
  Value records = Value::array();
  for (const ActionStep& step : steps) {
    auto result = session.execute(step.id, step.params.get());
    if (!result) {
      records.push_back(Value{{"command", step.id}, {"error", result.error().message()}});
      break;
    }
    // A command that plays other steps can succeed as a call and still report a failure inside its
    // result. The record then keeps both the result and the error.
    if (auto nested = nested_failure(step.id, *result)) {
      records.push_back(Value{{"command", step.id}, {"result", std::move(*result)}, {"error", std::move(*nested)}});
      break;
    }
    records.push_back(Value{{"command", step.id}, {"result", std::move(*result)}});
  }
  return records;
}

// Finds a failure reported inside the result of a command that plays an action, and words it for
// the outer record. Other commands may have a "failed" member of their own, so the id is checked
// first.
std::optional<std::string> nested_failure(std::string_view id, const Value& result) {
  if (id != PLAY && id != "actions.conditional") return std::nullopt;
  if (!result.is_object() || !result.contains("failed")) return std::nullopt;
  const auto name = result.find("action");
  const std::string action = name != result.end() && name->is_string() ? name->get<std::string>() : "";
  const Value& failed = result["failed"];
  // The reported step counts from 0 and the text from 1: {"step": 2, "error": "x"} reads as step 3
  // failed: x. These defaults stand when "failed" is not an object or lacks a usable member.
  std::uint64_t step = 1;
  std::string error = "unknown error";
  if (failed.is_object()) {
    if (const auto s = failed.find("step"); s != failed.end())
      if (const auto n = params::non_negative(*s)) step = base::sat_add(*n, std::uint64_t{1});
    if (const auto e = failed.find("error"); e != failed.end() && e->is_string()) error = e->get<std::string>();
  }
  return fmt::format("action `{}` step {} failed: {}", action, step, error);
}

// Collects the actions that `steps` reach through Play, directly or through one another. Both the
// caller's list and the copied actions are rewritten to name their targets, since an index into
// `actions` need not fit the shorter list returned.
std::vector<Action> called_actions(const std::vector<Action>& actions, StepList& steps) {
  // Each Play step whose target resolves is made to name it by name; its target is to be visited.
  struct Visit {
    std::size_t position;
    std::size_t depth;
  };
  std::vector<Visit> work;
  const auto targets = [&](StepList& list, std::size_t depth) {
    for (ActionStep& step : list) {
      if (step.id != PLAY) continue;
      auto position = resolve(actions, step.params.get(), PLAY);
      // A target that does not resolve is left as it stands and adds nothing to the result.
      if (!position) continue;
      step.params.get()["action"] = actions[*position].name;
      work.push_back({*position, depth});
    }
  };
  targets(steps, 1);
  // Keyed by position, so each action is collected once and the result keeps the order of
  // `actions`, whatever order the visits took.
  std::map<std::size_t, Action> collected;
  while (!work.empty()) {
    const Visit visit = work.back();
    work.pop_back();
    // An action already collected is not visited again, which ends cycles such as A playing B and
    // B playing A.
    if (visit.depth > 16 || visit.position >= actions.size() || collected.contains(visit.position)) continue;
    Action copy = actions[visit.position];
    targets(copy.steps, visit.depth + 1);
    collected.emplace(visit.position, std::move(copy));
  }
  std::vector<Action> out;
  out.reserve(collected.size());
  for (auto& [position, action] : collected) out.push_back(std::move(action));
  return out;
}

// Derives the steps recorded so far from the journal, without changing anything. Only the action
// being recorded has any; for another position the list is empty.
StepList pending_steps(const Session& session, std::size_t position) {
  StepList out;
  const auto& recording = session.actions.recording;
  if (!recording || recording->index != position) return out;
  // trim_journal leaves the journal alone during a recording, so `start` keeps pointing at the
  // same place. If the journal is no longer than `start`, the loop does not run.
  for (std::size_t i = recording->start; i < session.journal.size(); ++i) {
    const JournalEntry& entry = session.journal[i];
    if (replayable(entry.id)) out.push_back(ActionStep{entry.id, entry.params});
  }
  return out;
}

// `position` must be a valid index into the actions; it is not checked here.
std::size_t step_count_with_pending(const Session& session, std::size_t position) {
  return session.actions.actions[position].steps.size() + pending_steps(session, position).size();
}

// Moves the pending steps into the recorded action while the recording goes on. With no recording
// there is nothing to do and it succeeds.
EngineResult<void> flush_recording(Session& session) {
  ActionState& state = session.actions;
  if (!state.recording) return {};
  if (state.recording->index >= state.actions.size())
    return std::unexpected(bad("actions.stop", "the action being recorded no longer exists"));
  StepList pending = pending_steps(session, static_cast<std::size_t>(state.recording->index));
  // Moved after the pending steps are read and before the early return. Otherwise the next flush
  // would append the same entries again, or go over ones already found not replayable.
  state.recording->start = session.journal.size();
  if (pending.empty()) return {};
  StepList& steps = state.actions[static_cast<std::size_t>(state.recording->index)].steps;
  for (ActionStep& step : pending) steps.push_back(std::move(step));
  // Reached only when steps were really added, so an empty flush leaves the revision as it was.
  state.touch();
  return {};
}

EngineResult<void> flush_if_recording(Session& session, std::size_t position) {
  const auto& recording = session.actions.recording;
  if (!recording || recording->index != position) return {};
  return flush_recording(session);
}

}  // namespace ostrel::engine::actions_cmds
