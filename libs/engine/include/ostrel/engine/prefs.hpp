#pragma once
// The preferences record the session owns, its JSON form and the dotted paths that address single
// preferences ("performance.historyStates"). This build holds the sections and keys the session
// itself reads; the preferences subsystem extends the record with the rest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/json_box.hpp"

namespace ostrel::engine {

enum class Theme : std::uint8_t {
  Pro,
  ProMedium,
  ProLightGray,
  ProLight,
  Studio,
  StudioLight,
  Classic,
  SolarizedDark,
  Adwaita,
  AdwaitaDark,
  BreezeLight,
  BreezeDark,
  SoftDark,
  SoftLight
};
enum class DarkTheme : std::uint8_t {
  Pro,
  ProMedium,
  Studio,
  SolarizedDark,
  AdwaitaDark,
  BreezeDark,
  SoftDark
};
enum class LightTheme : std::uint8_t {
  ProLight,
  ProLightGray,
  StudioLight,
  Classic,
  Adwaita,
  BreezeLight,
  SoftLight
};
enum class AppearanceMode : std::uint8_t { Auto, Dark, Light };

// A script file or an action bound to an event of the editor.
struct ScriptBinding {
  std::string event;                                  // an event id; the manager checks it
  std::optional<std::string> script;                  // a script file's path
  std::optional<doc::text_styles::JsonBox> steps;     // a step list, as given
  std::string name;
  friend bool operator==(const ScriptBinding&, const ScriptBinding&) = default;
};

// "scriptEvents": nothing runs while `enabled` is false.
struct ScriptEvents {
  bool enabled = false;
  std::vector<ScriptBinding> bindings;
  friend bool operator==(const ScriptEvents&, const ScriptEvents&) = default;
};

struct Preferences {
  struct Interface {
    Theme theme = Theme::ProMedium;                         // "interface.theme"
    AppearanceMode appearance_mode = AppearanceMode::Dark;  // "interface.appearanceMode"
    DarkTheme dark_theme = DarkTheme::ProMedium;            // "interface.darkTheme"
    LightTheme light_theme = LightTheme::ProLight;          // "interface.lightTheme"
    friend bool operator==(const Interface&, const Interface&) = default;
  } interface;
  struct FileHandling {
    bool ignore_exif_profile_tag = false;  // "fileHandling.ignoreExifProfileTag"
    friend bool operator==(const FileHandling&, const FileHandling&) = default;
  } file_handling;
  struct Performance {
    std::uint32_t memory_usage_mb = 8192;  // "performance.memoryUsageMb", MiB; 0: no budget
    std::uint32_t history_states = 50;     // "performance.historyStates"; 0 works as 1
    std::uint32_t effect_cache_mb = 768;   // "performance.effectCacheMb", MiB; below 1 works as 1
    friend bool operator==(const Performance&, const Performance&) = default;
  } performance;
  struct PlugIns {
    bool use_additional_plugins_folder = false;  // "plugIns.useAdditionalPluginsFolder"
    std::string additional_plugins_folder;       // "plugIns.additionalPluginsFolder"
    friend bool operator==(const PlugIns&, const PlugIns&) = default;
  } plug_ins;
  struct Type {
    bool missing_glyph_protection = true;  // "type.missingGlyphProtection"
    friend bool operator==(const Type&, const Type&) = default;
  } type;
  // "userDictionary": the words the spelling check accepts besides its own, kept sorted by their
  // lower-case form.
  std::vector<std::string> user_dictionary;
  ScriptEvents script_events;  // "scriptEvents"

  // The record as an object of sections with camelCase keys, in key order.
  base::json::Value to_json() const;
  // Checks the value for the path and stores it; on failure the message, and the record is as it was.
  std::expected<void, std::string> set(std::string_view path, base::json::Value value);

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

struct PrefsStore {
  Preferences prefs;
};

namespace prefs {

// The value at a dotted path; null when a step is missing. The empty path is the root. Below
// "shortcuts.", "alternateShortcuts." and "menus.colors." the rest of the path is one key, since
// those maps are keyed by command ids, which hold dots themselves.
const base::json::Value* get_path(const base::json::Value& root, std::string_view path);
// Writes the value at a dotted path (empty segments dropped). Only keys the value already has are
// replaced, so no section or preference is ever invented; the keyed maps take new keys.
std::expected<void, std::string> set_path(base::json::Value& root, std::string_view path,
                                          base::json::Value value);

}  // namespace prefs
}  // namespace ostrel::engine
