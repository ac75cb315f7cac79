/*
 * Turns the file given to `batch` into steps to play, the actions those steps may name, and
 * warnings. load_actions_file reads the bytes and sends a Photoshop set to load_atn and other
 * UTF-8 text to load_actions. Both pick one action out of a set and return a single step that
 * plays it by name, beside the whole set. A plain list of steps comes back with no actions.
 * Failures are returned as message text.
 */
#include "actions_file.hpp"

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;
namespace ac = engine::actions_cmds;

std::string names_of(const std::vector<engine::Action>& actions) {
  std::vector<std::string> quoted;
  for (const engine::Action& a : actions) quoted.push_back(fmt::format("`{}`", a.name));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// The action is not unrolled into its own steps: this one step carries only its name, so the
// caller must also hand the set's actions to the session that plays it.
engine::StepList play_step(const std::string& name) {
  return {engine::ActionStep{"actions.play", doc::text_styles::JsonBox(Value{{"action", name}})}};
}

// Tells a set from a list of steps by shape alone: [{"name": "A"}] is a set, while one entry
// without a string name makes the whole array a step list. An empty array is no set either and
// goes on to parse_action. Whether the entries' steps are sound is left to read_actions.
bool is_set(const Value& c) {
  if (!c.is_array() || c.empty()) return false;
  for (const Value& e : c) {
    if (!e.is_object()) return false;
    const auto name = e.find("name");
    if (name == e.end() || !name->is_string()) return false;
  }
  return true;
}

// Only ASCII letters are folded, whatever the locale: `Set.ATN` matches, `atn` without a dot does
// not.
bool atn_name(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "atn" && path.find_first_of("/\\", dot) == std::string::npos;
}

// A Photoshop set: the chosen action is played from the whole set, so its Play steps find the others.
std::expected<LoadedActions, std::string> load_atn(const std::string& path, std::string_view bytes,
                                                   const std::optional<std::string>& action) {
  auto imported = cmds::atn_cmds::import_actions(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!imported) return std::unexpected(fmt::format("{}: {}", base::utf8_lossy(path), imported.error()));
  const std::vector<engine::Action>& actions = imported->actions;
  const engine::Action* chosen = nullptr;
  if (action) {
    // When two actions share the name, the first in set order is chosen.
    for (const engine::Action& a : actions)
      if (a.name == *action && !chosen) chosen = &a;
    if (!chosen)
      return std::unexpected(fmt::format("no action named `{}` in the set `{}` (it holds {})", base::echoed(*action),
                                         imported->set, names_of(actions)));
  } else if (actions.size() == 1) {
    chosen = &actions.front();
  } else if (actions.empty()) {
    return std::unexpected(fmt::format("{}: the set holds no actions", base::utf8_lossy(path)));
  } else {
    return std::unexpected(fmt::format("the set `{}` holds {} actions: pick one with --action <name> ({})",
                                       imported->set, actions.size(), names_of(actions)));
  }
  LoadedActions out;
  for (const cmds::atn_cmds::Unsupported& u : imported->unsupported) {
    // Only the chosen action's own steps are told of; one stored with step 2 is said as step 3.
    if (u.action != chosen->name) continue;
    out.warnings.push_back(fmt::format("`{}` step {}: Photoshop's \"{}\" ({}) has no Zelvora Ostrel equivalent yet",
                                       u.action, u.step + 1, u.name, u.event));
  }
  for (std::string& w : imported->warnings) out.warnings.push_back(std::move(w));
  out.steps = play_step(chosen->name);
  out.actions = std::move(imported->actions);
  return out;
}

}  // namespace

std::expected<LoadedActions, std::string> load_actions(std::string_view text, const std::optional<std::string>& action) {
  // Repeated keys are refused, so a file with two "actions" members is an error and not a silent
  // pick of one.
  auto parsed = base::json::parse(text, base::json::Bound{ac::MAX_VALUE_BYTES, "an actions file"},
                                  base::json::Duplicates::Refuse, ac::MAX_DEPTH);
  if (!parsed) return std::unexpected(fmt::format("actions JSON: {}", parsed.error().message()));
  const Value& top = *parsed;
  // The set may come wrapped in an object or bare; c refers into parsed, so parsed has to outlive
  // it.
  const bool wrapped = top.is_object() && top.contains("actions");
  const Value& c = wrapped ? top["actions"] : top;
  LoadedActions out;
  if (is_set(c)) {
    auto actions = ac::read_actions(c);
    if (!actions) return std::unexpected(fmt::format("Actions set: {}", actions.error()));
    const engine::Action* chosen = nullptr;
    if (action) {
      for (const engine::Action& a : *actions)
        if (a.name == *action && !chosen) chosen = &a;
      if (!chosen)
        return std::unexpected(
            fmt::format("no action named `{}` in the set (it holds {})", base::echoed(*action), names_of(*actions)));
    } else if (actions->size() == 1) {
      chosen = &actions->front();
    } else {
      return std::unexpected(fmt::format("the Actions set holds {} actions: pick one with --action <name> ({})",
                                         actions->size(), names_of(*actions)));
    }
    out.steps = play_step(chosen->name);
    out.actions = std::move(*actions);
    return out;
  }
  // A plain list has no names to pick from, so the flag is refused instead of ignored.
  if (action)
    return std::unexpected(std::string(
        "--action picks an action from an Actions set ({\"actions\": [{\"name\", \"steps\"}…]}), but this file holds "
        "one action's steps"));
  auto steps = ac::parse_action(c, "batch --actions");
  if (!steps) return std::unexpected(steps.error().message());
  out.steps = std::move(*steps);
  return out;
}

std::expected<LoadedActions, std::string> load_actions_file(const std::string& path,
                                                            const std::optional<std::string>& action) {
  auto read = read_small_input(path, ac::MAX_TEXT_BYTES, "an actions file");
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string bytes = std::move(*read);
  const std::string shown = stream_or_path(path, false);
  // The length 4 is passed because the text starts with NULs, which would otherwise end it at
  // once. The byte test finds a set under another name. It must come before the UTF-8 test: these
  // four bytes are valid UTF-8, so that test alone would not keep them from the JSON parser.
  if (atn_name(path) || (bytes.size() >= 4 && bytes.compare(0, 4, std::string("\0\0\0\x10", 4)) == 0))
    return load_atn(shown, bytes, action);
  // An image or other binary file given by mistake: say what --actions takes.
  if (!base::is_utf8(bytes))
    return std::unexpected(fmt::format("`{}` is not an actions file: --actions takes the steps of an action or an "
                                       "Actions set as JSON, or a Photoshop .atn set",
                                       shown));
  return load_actions(bytes, action);
}

}  // namespace ostrel::cli
