// The session's side of the preferences: one view joining the preferences and the colour settings,
// one operation that stores a preference, a section, the whole record or the colour settings, and
// one that makes live state follow them.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/plugin_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "plugin_folder_step.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

constexpr std::uint64_t MIB = 1'048'576;
// The key under which prefs_view adds the colour settings, and the prefix by which set_pref
// recognises paths that belong to them.
constexpr std::string_view COLOR_SETTINGS = "colorSettings";

// Paths that set_pref stores key by key. Only an exact match counts, so a dotted path inside a
// section goes straight to Preferences::set.
constexpr std::string_view SECTIONS[] = {"general",
                                         "interface",
                                         "workspace",
                                         "tools",
                                         "historyLog",
                                         "scriptEvents",
                                         "fileHandling",
                                         "export",
                                         "performance",
                                         "scratchDisks",
                                         "cursors",
                                         "transparencyAndGamut",
                                         "unitsAndRulers",
                                         "guidesGridAndSlices",
                                         "plugIns",
                                         "type",
                                         "enhancedControls",
                                         "rawDefaults",
                                         "integrations",
                                         "menus",
                                         "toolbar",
                                         "shortcuts",
                                         "alternateShortcuts"};

bool is_section(std::string_view path) {
  return std::ranges::find(SECTIONS, path) != std::end(SECTIONS);
}

// The copies one call works on. Nothing reaches the session before every key has been stored:
// a later key that fails must not leave an earlier key's change behind, colour settings included.
struct Draft {
  Preferences prefs;
  ColorSettings color;
  // Becomes the return value of set_pref. It tells that colour settings were stored, not that they
  // differ from the earlier ones.
  bool color_changed = false;
};

// Changes the JSON form and parses the whole record again, so that a change to one member is
// checked together with the others. The path must begin with COLOR_SETTINGS.
std::expected<void, std::string> set_color(Draft& draft, std::string_view path, Value value, bool validate) {
  Value json = to_json(draft.color);
  // What follows the prefix, without its leading dots, is the path inside the settings. If nothing
  // is left, the value replaces the whole record.
  std::string_view rest = path.substr(COLOR_SETTINGS.size());
  while (rest.starts_with('.')) rest.remove_prefix(1);
  if (rest.empty()) {
    json = std::move(value);
  } else if (auto stored = prefs::set_path(json, rest, std::move(value)); !stored) {
    return stored;
  }
  auto settings = color_settings_from_json(json);
  if (!settings) return std::unexpected(fmt::format("invalid value for `{}`: {}", path, settings.error()));
  // Turning validation off skips only this check; a value that does not parse has already been
  // refused.
  if (validate) {
    if (auto valid = color_state::validate_settings(*settings); !valid) return valid;
  }
  draft.color = std::move(*settings);
  draft.color_changed = true;
  return {};
}

// Merges an object into the object already held, so that members the caller leaves out keep their
// values. The merge goes one level deep: an inner object is handed to Preferences::set as it is.
std::expected<void, std::string> set_entry(Draft& draft, const std::string& full, const Value& value) {
  // Shortcut maps and `.colors` objects are replaced whole. With a merge, an entry left out of the
  // new map would survive, and there would be no way to remove it.
  const bool keyed_map = full.starts_with("shortcuts") || full.starts_with("alternateShortcuts");
  if (value.is_object() && !keyed_map && !full.ends_with(".colors")) {
    const Value now = draft.prefs.to_json();
    // `held` points into `now`, which therefore has to outlive it. If the path holds no object,
    // the value is stored directly at the end.
    const Value* held = prefs::get_path(now, full);
    if (held && held->is_object()) {
      for (const auto& [inner, inner_value] : value.items()) {
        if (auto r = draft.prefs.set(fmt::format("{}.{}", full, inner), inner_value); !r) return r;
      }
      return {};
    }
  }
  return draft.prefs.set(full, value);
}

// An empty path stands for the whole record, and only there is the colour settings key accepted as
// a member. The first failing key ends the loop, leaving a half-changed draft for the caller to
// discard.
std::expected<void, std::string> set_section(Draft& draft, std::string_view path, const Value& value,
                                             bool validate) {
  if (!value.is_object()) return std::unexpected(fmt::format("`{}` needs an object", path));
  // nlohmann keeps object members in ascending key order.
  for (const auto& [key, entry] : value.items()) {
    if (path.empty() && key == COLOR_SETTINGS) {
      if (auto r = set_color(draft, COLOR_SETTINGS, entry, validate); !r) return r;
      continue;
    }
    const std::string full = path.empty() ? key : fmt::format("{}.{}", path, key);
    if (auto r = set_entry(draft, full, entry); !r) return r;
  }
  return {};
}

// The appearance follows a dark or a light theme, and that appearance's slot takes the theme.
void follow_theme(Preferences::Interface& ui) {
  auto dark = [&](DarkTheme t) {
    ui.appearance_mode = AppearanceMode::Dark;
    ui.dark_theme = t;
  };
  auto light = [&](LightTheme t) {
    ui.appearance_mode = AppearanceMode::Light;
    ui.light_theme = t;
  };
  // The slot of the other appearance is left alone: Theme::Classic sets the light slot and
  // switches to Light, while dark_theme keeps its value.
  switch (ui.theme) {
    case Theme::Pro:
      return dark(DarkTheme::Pro);
    case Theme::ProMedium:
      return dark(DarkTheme::ProMedium);
    case Theme::Studio:
      return dark(DarkTheme::Studio);
    case Theme::SolarizedDark:
      return dark(DarkTheme::SolarizedDark);
    case Theme::AdwaitaDark:
      return dark(DarkTheme::AdwaitaDark);
    case Theme::BreezeDark:
      return dark(DarkTheme::BreezeDark);
    case Theme::SoftDark:
      return dark(DarkTheme::SoftDark);
    case Theme::ProLight:
      return light(LightTheme::ProLight);
    case Theme::ProLightGray:
      return light(LightTheme::ProLightGray);
    case Theme::StudioLight:
      return light(LightTheme::StudioLight);
    case Theme::Classic:
      return light(LightTheme::Classic);
    case Theme::Adwaita:
      return light(LightTheme::Adwaita);
    case Theme::BreezeLight:
      return light(LightTheme::BreezeLight);
    case Theme::SoftLight:
      return light(LightTheme::SoftLight);
  }
}

}  // namespace

// Has the shape that set_pref accepts under an empty path, colour settings included.
Value Session::prefs_view() const {
  Value view = prefs.prefs.to_json();
  if (view.is_object()) view[std::string(COLOR_SETTINGS)] = to_json(color.settings);
  return view;
}

// Works on a draft and commits only after all steps have succeeded, so an error leaves both the
// session and prefs_revision as they were. Open documents and caches are not touched here;
// apply_prefs does that.
std::expected<bool, std::string> Session::set_pref(std::string_view path, Value value, bool validate) {
  Draft draft{prefs.prefs, color.settings};
  if (path.starts_with(COLOR_SETTINGS)) {
    if (auto r = set_color(draft, path, std::move(value), validate); !r)
      return std::unexpected(std::move(r.error()));
  } else {
    std::expected<void, std::string> r;
    if (path.empty() || is_section(path)) {
      r = set_section(draft, path, value, validate);
    } else {
      r = draft.prefs.set(path, std::move(value));
    }
    if (!r) return std::unexpected(std::move(r.error()));
    // Naming the theme itself applies it even when it is unchanged: with Theme::Pro stored and the
    // appearance on Light, setting Pro again returns to Dark. A section or whole record that
    // repeats the stored theme keeps the appearance it brings along.
    if (path == "interface.theme" || draft.prefs.interface.theme != prefs.prefs.interface.theme) {
      follow_theme(draft.prefs.interface);
    }
  }
  // The commit point: nothing from here on can report an error.
  prefs.prefs = std::move(draft.prefs);
  color.settings = std::move(draft.color);
  // Counts each successful call, even one that stores the same values.
  ++prefs_revision;
  return draft.color_changed;
}

// Brings live state in line with the stored preferences and returns warnings instead of failing,
// so a refused plug-in folder does not undo the other settings.
std::vector<std::string> Session::apply_prefs() {
  const Preferences& p = prefs.prefs;
  for (DocState& state : docs) {
    // Both limits are set before trim_history, so that trimming works with the new values. The
    // minimum of one state matches add_document.
    state.history.set_max_states(std::max<std::uint64_t>(p.performance.history_states, 1));
    state.history.set_memory_budget(static_cast<std::uint64_t>(p.performance.memory_usage_mb) * MIB);
    state.trim_history();
  }
  // The budget never falls below 1 MiB, so a preference of 0 stores 1,048,576. Relaxed order is
  // enough for a single number that publishes no other data.
  compose::FX_CACHE_BUDGET.store(
      std::max<std::uint64_t>(static_cast<std::uint64_t>(p.performance.effect_cache_mb) * MIB, MIB),
      std::memory_order_relaxed);
  services().missing_glyph_protection(p.type.missing_glyph_protection);
  std::vector<std::string> warnings;
  if (auto warning = plugin_folder_step::run(p, services().load_plugin_folder))
    warnings.push_back(std::move(*warning));
  return warnings;
}

namespace plugin_folder_step {

// Returns a message only when access is refused. An empty result covers a disabled option, a blank
// path, a folder already loaded and a load just made.
std::optional<std::string> run(const Preferences& prefs, Loader load) {
  if (!prefs.plug_ins.use_additional_plugins_folder) return std::nullopt;
  const std::string folder(white_space::trim(prefs.plug_ins.additional_plugins_folder));
  if (folder.empty()) return std::nullopt;
  plugin_folder::LoadedFolder& loaded = plugin_folder::folder();
  // Held across the comparison, the load and the record, so two callers cannot both find the
  // folder new and load it twice.
  std::lock_guard lock(loaded.lock);
  // Without this, each call of apply_prefs would load the same folder again.
  if (loaded.record.folder == folder) return std::nullopt;
  // The folder comes from the preferences, which a confined caller may have written itself.
  if (auto allowed = file_access::check(folder, file_access::Access::Load); !allowed) {
    // The record stays as it was, so the next run checks the folder again.
    return allowed.error().message();
  }
  Value report = load(folder);
  // Recorded whatever the report says: later runs with the same path do not load again.
  loaded.record = plugin_folder::FolderRecord{folder, JsonBox(std::move(report))};
  return std::nullopt;
}

}  // namespace plugin_folder_step
}  // namespace ostrel::engine
