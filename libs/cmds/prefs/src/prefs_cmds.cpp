// "prefs.get", "prefs.set", "prefs.reset" and the pages of the Preferences dialog.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

using base::json::Value;
using engine::params::bad;

// Colour settings live in the session beside the preferences, not inside them, so the code below
// saves, restores and resets them separately.
constexpr std::string_view COLOR_SETTINGS = "colorSettings";

// These maps are keyed by item, so a single entry may be gone after a reset. Only paths below the
// maps match: "shortcuts.x" does, "shortcuts" doesn't.
bool keyed_map_path(std::string_view path) {
  return path.starts_with("shortcuts.") || path.starts_with("alternateShortcuts.") ||
         path.starts_with("menus.colors.");
}

// The compositor blends text with the colour settings' gamma, kept within the range it handles.
void follow_text_gamma(const Session& session) {
  // std::clamp doesn't catch NaN, so finiteness is tested first. A gamma of 3.0 becomes 2.2, 0.5
  // becomes 1.0, and NaN or infinity becomes 1.45.
  const float g = session.color.settings.blend_text_gamma;
  compose::psblend::set_text_gamma_setting(std::isfinite(g) ? std::clamp(g, 1.0f, 2.2f) : 1.45f);
}

// A memory preference the change made larger than the machine's memory is said: past it, the
// documents are held to the machine's memory, whatever the preference says.
void warn_past_machine(Session& session, const Preferences& before) {
  constexpr std::uint64_t MB = 1'048'576;
  const std::uint32_t now = session.prefs.prefs.performance.memory_usage_mb;
  const std::uint64_t machine = raster::machine_memory();
  // The product is taken in 64 bits, as 8192 MB is already 8,589,934,592 bytes and would overflow
  // 32. An unchanged value gives no warning, so unrelated changes don't repeat it.
  if (now == before.performance.memory_usage_mb || std::uint64_t{now} * MB <= machine) return;
  session.step_warnings.push_back(
      fmt::format("performance.memoryUsageMb is {} MB, more than this machine's {} MB of memory: the open "
                  "documents are held to the machine's memory",
                  now, machine / MB));
}

// A missing parameter and one that isn't a string both give the empty path.
std::string path_param(const Value& params, const char* key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

EngineResult<Value> prefs_get(Session& session, const Value& params) {
  const std::string path = path_param(params, "path");
  // The view has to be a named local, because the pointer found below points into it. The value is
  // copied out on return.
  const Value view = session.prefs_view();
  const Value* found = engine::prefs::get_path(view, path);
  if (!found) return std::unexpected(bad("prefs.get", fmt::format("unknown preference `{}`", base::echoed(path))));
  return *found;
}

// All changes hold or none do. The "path" and "value" pair goes first and the members of "values"
// follow, so on a shared path the one in "values" is set last.
EngineResult<Value> prefs_set(Session& session, const Value& params) {
  std::vector<std::pair<std::string, Value>> changes;
  if (const Value* path = engine::params::member(params, "path"); path && path->is_string()) {
    const Value* value = engine::params::member(params, "value");
    if (!value) return std::unexpected(bad("prefs.set", "missing `value`"));
    changes.emplace_back(path->get<std::string>(), *value);
  }
  if (const Value* values = engine::params::member(params, "values"); values && values->is_object()) {
    for (auto it = values->begin(); it != values->end(); ++it) changes.emplace_back(it.key(), it.value());
  }
  if (changes.empty())
    return std::unexpected(bad("prefs.set", "give `path` and `value`, or `values: {path: value, …}`"));

  // Both copies must be taken before the first set_pref, as they are what a failed change is
  // rolled back to.
  const Preferences saved_prefs = session.prefs.prefs;
  const engine::ColorSettings saved_color = session.color.settings;
  // The revision goes up on a rollback too, since earlier changes of the same call may already
  // have been made.
  const auto undo = [&](std::string message) {
    session.prefs.prefs = saved_prefs;
    session.color.settings = saved_color;
    ++session.prefs_revision;
    return std::unexpected(bad("prefs.set", message));
  };
  bool color_touched = false;
  for (const auto& [path, value] : changes) {
    auto r = session.set_pref(path, value, false);
    if (!r) return undo(std::move(r.error()));
    color_touched = color_touched || *r;
  }
  if (color_touched) {
    // The colour settings are validated once, with all the changes in place, so the combined
    // result is what counts and not the order of the changes.
    if (auto valid = engine::color_state::validate_settings(session.color.settings); !valid)
      return undo(std::move(valid.error()));
  }
  // Reached only once the changes have been accepted, so the compositor isn't given a gamma that
  // is then rolled back.
  follow_text_gamma(session);
  session.apply_prefs();
  warn_past_machine(session, saved_prefs);
  // The answer is read back from the session instead of echoing the request, so it shows each
  // value as it is now held. A path that can't be found gives null.
  const Value view = session.prefs_view();
  Value out = Value::object();
  for (const auto& [path, value] : changes) {
    const Value* now = engine::prefs::get_path(view, path);
    out[path] = now ? *now : Value();
  }
  return out;
}

// Takes "path" ahead of "section". Without a string target, the colour settings and the
// preferences both go back to their defaults.
EngineResult<Value> prefs_reset(Session& session, const Value& params) {
  const Preferences before = session.prefs.prefs;
  const Value* target = engine::params::member(params, "path");
  if (!target) target = engine::params::member(params, "section");
  if (!target || !target->is_string()) {
    session.color.settings = engine::ColorSettings();
    session.prefs.prefs = Preferences();
    ++session.prefs_revision;
  } else {
    const std::string& path = target->get_ref<const std::string&>();
    if (path == COLOR_SETTINGS) {
      session.color.settings = engine::ColorSettings();
      ++session.prefs_revision;
    } else if (path.starts_with("colorSettings.")) {
      const Value defaults = engine::to_json(engine::ColorSettings());
      // Skips the prefix and its dot, 13 + 1 characters, so "colorSettings.x" is looked up as "x"
      // among the defaults. Resetting one setting then means setting it to the default found
      // there.
      const Value* fallback = engine::prefs::get_path(defaults, path.substr(COLOR_SETTINGS.size() + 1));
      if (!fallback) return std::unexpected(bad("prefs.reset", fmt::format("unknown preference `{}`", base::echoed(path))));
      if (auto r = session.set_pref(path, *fallback, true); !r)
        return std::unexpected(bad("prefs.reset", r.error()));
    } else {
      // The reset is made on a copy, which replaces the preferences only if it succeeds. A path
      // that is refused leaves the session unchanged.
      Preferences copy = session.prefs.prefs;
      if (auto r = copy.reset(path); !r) return std::unexpected(bad("prefs.reset", r.error()));
      session.prefs.prefs = std::move(copy);
      ++session.prefs_revision;
    }
  }
  follow_text_gamma(session);
  session.apply_prefs();
  warn_past_machine(session, before);
  // A reset entry of a keyed map may no longer exist, and prefs_get would report its path as
  // unknown. Null is returned instead.
  if (target && target->is_string() && keyed_map_path(target->get_ref<const std::string&>())) return Value();
  Value get = Value::object();
  if (target && target->is_string()) get["path"] = *target;
  return prefs_get(session, get);
}

EngineResult<Value> page(Session& session, std::string_view id, const Value&) {
  const std::size_t dot = id.rfind('.');
  // The section is what follows the last dot: an id ending in ".performance" selects
  // "performance", and an id without a dot selects "general".
  const std::string_view key =
      dot == std::string_view::npos ? std::string_view("general") : id.substr(dot + 1);
  std::string_view title = "General";
  for (const engine::prefs::Section& s : engine::prefs::SECTIONS)
    if (s.key == key) title = s.title;
  const Value json = session.prefs.prefs.to_json();
  // Points into json, which must therefore outlive it. A key with no values gives null, and one
  // missing from the section table keeps the title "General".
  const Value* values = engine::prefs::get_path(json, key);
  Value out = Value::object();
  out["section"] = std::string(key);
  out["title"] = std::string(title);
  out["values"] = values ? *values : Value();
  return out;
}

}  // namespace ostrel::cmds::prefs_cmds
