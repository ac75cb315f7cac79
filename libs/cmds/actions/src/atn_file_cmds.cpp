// Load Actions and Save Actions: Photoshop action files into the session's action list and out.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <set>

#include "action_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::actions_cmds {
namespace {

using base::json::Value;
using engine::Action;
namespace fa = engine::file_access;
namespace ws = engine::white_space;
namespace ac = engine::actions_cmds;

// Absent or null: nothing; a string that is not blank, trimmed; anything else is refused.
EngineResult<std::optional<std::string>> set_param(const Value& params, std::string_view id) {
  const Value* v = engine::params::member(params, "set");
  if (!v || v->is_null()) return std::optional<std::string>{};
  // A blank string falls through to the error below, just as a number does, so "  " is refused
  // while null means that no set was given.
  if (v->is_string()) {
    const std::string_view t = ws::trim(v->get_ref<const std::string&>());
    if (!t.empty()) return std::optional<std::string>{std::string(t)};
  }
  return std::unexpected(bad(id, "`set` must be a non-empty string"));
}

// The function keys that actions' Play shortcuts are bound to, as (action name, key).
atn_cmds::FunctionKeys function_key_bindings(const Session& session) {
  atn_cmds::FunctionKeys out;
  // Play shortcuts are stored under the prefix followed by the action name, so cutting the prefix
  // off leaves the name.
  for (const auto& [command, key] : session.prefs.prefs.shortcuts)
    if (command.starts_with(PLAY_SHORTCUT)) out.emplace_back(command.substr(PLAY_SHORTCUT.size()), key);
  return out;
}

// Binds each key to its action's Play, taking it from any other action first, as one change of
// the preferences.
void bind_function_keys(Session& session, const atn_cmds::FunctionKeys& keys) {
  // The revision goes up once for the whole batch, and apply_prefs runs once after the last key.
  ++session.prefs_revision;
  auto& shortcuts = session.prefs.prefs.shortcuts;
  for (const auto& [action, key] : keys) {
    // The erase is limited to Play shortcuts, so another command bound to the same key keeps its
    // entry. If two actions in `keys` ask for one key, the later one ends up with it.
    std::erase_if(shortcuts, [&](const auto& e) { return e.first.starts_with(PLAY_SHORTCUT) && e.second == key; });
    shortcuts[std::string(PLAY_SHORTCUT) + action] = key;
  }
  session.apply_prefs();
}

}  // namespace

// Whatever can be refused (a running recording or playback, the file, its contents, the
// parameters) is checked before the action list changes, so an error leaves the session's actions
// as they were. After that the imported actions are renamed where needed, appended, and bound to
// their function keys.
EngineResult<Value> load_actions(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.load";
  engine::ActionState& state = session.actions;
  // A recording refers to its action by position, and replacing a set removes actions, which would
  // shift the positions after them.
  if (state.recording || state.depth > 0) return std::unexpected(bad(ID, "stop recording or playing before loading actions"));
  auto file = fa::file_bytes(params, ID, ".atn file");
  if (!file) return std::unexpected(std::move(file.error()));
  auto imported = atn_cmds::import_actions(file->bytes);
  if (!imported) return std::unexpected(bad(ID, imported.error()));
  auto set = set_param(params, ID);
  if (!set) return std::unexpected(std::move(set.error()));
  auto replace = optional_flag(params, "replace", ID, "`replace` must be true or false");
  if (!replace) return std::unexpected(std::move(replace.error()));
  // A `set` parameter wins over the set name found in the file, and each imported action is moved
  // into it below.
  const std::string set_name = set->value_or(imported->set);

  // Replacing is the default. It has to run before the names in use are collected, or loading a
  // set a second time would find its own old names taken and bring `Blur` in as `Blur 2`.
  if (replace->value_or(true)) {
    std::erase_if(state.actions, [&](const Action& a) { return a.set == set_name; });
  }
  // Names are kept unique over all sets, not just within this one, because actions can be called
  // by name alone.
  std::set<std::string, std::less<>> used;
  for (const Action& a : state.actions) used.insert(a.name);
  std::vector<std::pair<std::string, std::string>> renamed;
  Value names = Value::array();
  std::uint64_t total = 0;
  for (Action& a : imported->actions) {
    a.set = set_name;
    if (used.contains(a.name)) {
      std::string name;
      // Numbering starts at 2 and takes the first free number: with `Blur` and `Blur 2` in use, an
      // imported `Blur` becomes `Blur 3`.
      for (std::uint64_t n = 2;; ++n) {
        name = fmt::format("{} {}", a.name, n);
        if (!used.contains(name)) break;
      }
      renamed.emplace_back(a.name, name);
      a.name = std::move(name);
    }
    // Adding each name as it is settled also catches duplicates within the file itself.
    used.insert(a.name);
    names.push_back(a.name);
    const std::uint64_t steps = a.steps.size();
    // The sum stops at the largest value instead of wrapping round to a small one.
    total = total > std::numeric_limits<std::uint64_t>::max() - steps ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + steps;
  }
  // The new names: file order keeps the first file name of each pair.
  const auto final_name = [&renamed](const std::string& name) {
    for (const auto& [old_name, new_name] : renamed) {
      if (old_name == name) return new_name;
    }
    return name;
  };
  Value keys = Value::array();
  atn_cmds::FunctionKeys bound;
  // Keys are recorded under the names the actions have after renaming, since the shortcut is
  // looked up by name.
  for (const auto& [action, key] : imported->function_keys) {
    bound.emplace_back(final_name(action), key);
    keys.push_back(Value{{"action", bound.back().first}, {"key", key}});
  }
  // The actions are moved out here, which is why their names and step count were gathered earlier.
  for (Action& a : imported->actions) state.actions.push_back(std::move(a));
  // Play steps that name an action have to follow its new name, or they would call the action that
  // already held the old one. A step that gives its target as something other than a string is
  // left alone.
  for (const auto& [old_name, new_name] : renamed) {
    for (Action& a : state.actions) {
      if (a.set != set_name) continue;
      for (engine::ActionStep& s : a.steps) {
        Value& p = s.params.get();
        if (s.id == "actions.play" && p.is_object() && p.contains("action") && p["action"].is_string() &&
            p["action"].get_ref<const std::string&>() == old_name)
          p["action"] = new_name;
      }
    }
  }
  // Skipping an empty list avoids raising the preferences revision when nothing was bound.
  if (!bound.empty()) bind_function_keys(session, bound);
  state.touch();

  Value unsupported = Value::array();
  for (const atn_cmds::Unsupported& u : imported->unsupported)
    unsupported.push_back(Value{{"action", u.action}, {"step", u.step}, {"event", u.event}, {"name", u.name}});
  Value warnings = Value::array();
  for (const std::string& w : imported->warnings) warnings.push_back(w);
  return Value{{"set", set_name},
               {"actions", std::move(names)},
               {"steps", total},
               {"unsupported", std::move(unsupported)},
               {"functionKeys", std::move(keys)},
               {"warnings", std::move(warnings)}};
}

// Chooses the actions in one of three ways (the one named by `action`, those of `set`, or the
// entire list), exports them as one set, and then either returns the bytes or writes them to
// `path`.
EngineResult<Value> save_actions(Session& session, const Value& params) {
  constexpr std::string_view ID = "actions.save";
  auto skip = optional_flag(params, "skipUnsupported", ID, "`skipUnsupported` must be true or false");
  if (!skip) return std::unexpected(std::move(skip.error()));
  auto set = set_param(params, ID);
  if (!set) return std::unexpected(std::move(set.error()));
  const std::vector<Action>& all = session.actions.actions;
  std::vector<Action> chosen;
  std::string set_name;
  // With `action` given, `set` does not filter; it just names the set in the file. Without it the
  // name falls back to the action's own set, then to the action's name.
  if (engine::params::member(params, "action")) {
    auto at = ac::resolve(all, params, ID);
    if (!at) return std::unexpected(std::move(at.error()));
    const Action& a = all[*at];
    set_name = set->value_or(a.set.value_or(a.name));
    chosen.push_back(a);
  } else if (*set) {
    for (const Action& a : all) {
      if (a.set == **set) chosen.push_back(a);
    }
    // A set that matches nothing is an error, so no file without actions is made.
    if (chosen.empty()) return std::unexpected(bad(ID, fmt::format("no actions in a set named `{}`", base::echoed(**set))));
    set_name = **set;
  } else {
    // The whole list goes out under one set name, whatever sets the actions belong to.
    if (all.empty()) return std::unexpected(bad(ID, "there are no actions to save"));
    chosen = all;
    set_name = "Zelvora Ostrel Actions";
  }
  // The bindings passed on are those of all actions in the session, not just the chosen ones.
  auto exported = atn_cmds::export_actions(set_name, chosen, function_key_bindings(session), skip->value_or(false));
  if (!exported) return std::unexpected(bad(ID, exported.error()));

  std::uint64_t steps = 0;
  for (const Action& a : chosen) steps += a.steps.size();
  // Counts the steps left after skipping: 12 steps with 2 skipped give 10. The comparison keeps
  // the unsigned subtraction from wrapping below zero.
  steps = steps > exported->skipped.size() ? steps - exported->skipped.size() : 0;
  Value names = Value::array();
  for (const Action& a : chosen) names.push_back(a.name);
  Value skipped = Value::array();
  for (const atn_cmds::Skipped& s : exported->skipped)
    skipped.push_back(Value{{"action", s.action}, {"step", s.step}, {"id", s.id}});
  Value out{{"set", set_name},
            {"actions", std::move(names)},
            {"steps", steps},
            {"bytes", exported->bytes.size()},
            {"skipped", std::move(skipped)}};
  const Value* path = engine::params::member(params, "path");
  // Without a path the bytes travel in the reply as base64 text, and the checks on the file name
  // below do not apply.
  if (!path || path->is_null()) {
    out["data"] = brush::tile::b64_encode(exported->bytes);
    return out;
  }
  if (!path->is_string() || ws::is_blank(path->get_ref<const std::string&>()))
    return std::unexpected(bad(ID, "`path` must be a non-empty string"));
  const std::string& where = path->get_ref<const std::string&>();
  // The file is what its name says it is only as .atn: a `set.json` would hold no JSON at all, and
  // `batch --actions` would then take it for a JSON file it cannot read. A name without an extension
  // claims no format.
  std::string extension = std::filesystem::path(where).extension().string();
  // The parameter is unsigned because tolower is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes. Lowering the case lets `.ATN` pass.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Checked before writing, so a refused name leaves no file behind.
  if (!extension.empty() && extension != ".atn")
    return std::unexpected(bad(
        ID, fmt::format(
                "`{}` names a `{}` file, but actions.save writes Photoshop actions files; name it .atn, "
                "which `batch --actions` reads too",
                base::echoed_path(where), base::echoed(std::filesystem::path(where).extension().string()))));
  if (auto written = fa::write_file(where, exported->bytes); !written)
    return std::unexpected(std::move(written.error().error));
  out["path"] = *path;
  return out;
}

}  // namespace ostrel::cmds::actions_cmds
