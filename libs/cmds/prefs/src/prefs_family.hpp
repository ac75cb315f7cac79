#pragma once
// The pieces of the preference commands that more than one file of the family uses.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/prefs.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::prefs_cmds {

using engine::EngineResult;
using engine::Preferences;
using engine::Session;

inline constexpr std::string_view SHORTCUTS_ID = "edit.keyboardShortcuts";

inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}
// What the built-in shortcut set is called wherever a set name is shown.
inline constexpr std::string_view DEFAULTS_NAME = "Zelvora Ostrel Defaults";

EngineResult<base::json::Value> prefs_get(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> prefs_set(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> prefs_reset(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> page(Session& session, std::string_view id, const base::json::Value& params);
EngineResult<base::json::Value> menus(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> toolbar(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> keyboard_shortcuts(Session& session, const base::json::Value& params);

// ---- Files ----

// Where an export goes: nowhere, into the reply, or to a file.
struct FileTarget {
  enum class Kind : std::uint8_t { None, Reply, Path } kind = Kind::None;
  std::string path;
};
// The value of an export parameter: absent, null or false for none, true or an object without a
// path for the reply, {"path": …} for a file.
EngineResult<FileTarget> file_target(const base::json::Value* value);

struct FileEntry {
  std::string target;
  std::span<const std::uint8_t> bytes;
};
// Replaces every target or none: each is written to a temporary beside it first, then the existing
// targets are moved aside and the temporaries renamed into place; a failure puts back what was
// replaced. A pipe or device among the targets is written into once the files are in place, and
// a failure there puts them back too (what went into the stream cannot be taken back); a socket or
// block device is refused before anything is written. The error names the file concerned.
std::expected<void, std::string> write_files_atomically(std::span<const FileEntry> files);

// ---- Bindable items ----

enum class BindKind : std::uint8_t { Command, Tool, Hold };

struct BindableItem {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> menu;
  std::optional<std::string_view> shortcut;  // the built-in one
  BindKind kind = BindKind::Command;
};

// The registered commands in registration order, then the editor's own commands, the tool keys and
// the hold-to-use tools.
const std::vector<BindableItem>& bindable_items();

struct TableItem {
  std::string_view id;
  std::string_view label;
  std::string_view menu;      // "A>B"; empty for none
  std::string_view shortcut;  // empty for none
};
std::span<const TableItem> editor_items();
std::span<const TableItem> tool_items();
std::span<const TableItem> hold_tools();

struct ConflictGroup {
  std::string shortcut;
  std::vector<std::string> ids;
};
// The canonical shortcuts that two or more of the pairs share, in byte order of the shortcut.
std::vector<ConflictGroup> conflicts(std::span<const std::pair<std::string, std::string>> pairs);

// The effective primary shortcut of an item: its override (none when the override is empty), else
// its built-in shortcut.
std::optional<std::string> effective_primary(const Preferences& prefs, const BindableItem& item);

// ---- Named sets ----

std::expected<std::string, std::string> set_name(std::string_view text);
engine::ShortcutSet set_of(const Preferences& prefs);
void load_into(const engine::ShortcutSet& set, Preferences& prefs);
std::expected<bool, std::string> load(Preferences& prefs, const base::json::Value& params);
std::expected<bool, std::string> store(Preferences& prefs, const base::json::Value& params);
base::json::Value describe(const Preferences& prefs);
bool modified(const Preferences& prefs);

struct Bound {
  std::string id;
  std::string label;
  std::string group;
  std::vector<std::string> keys;
  bool tool = false;
};
std::vector<Bound> bound(const Preferences& prefs);

struct SummaryGroup {
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
};
std::string summarize(std::string_view title, std::span<const SummaryGroup> groups, bool mac);

// ---- Photoshop keyboard-shortcut files ----

namespace kys {

struct KysCommand {
  std::string name;
  std::vector<std::string> shortcuts;
  std::optional<std::string> qv_id;
};

struct KysSet {
  std::vector<KysCommand> commands;
  std::vector<KysCommand> tools;
  std::optional<std::string> name;
  std::size_t tool_count = 0;
  bool windows = false;
};

struct Entry {
  std::string id;
  std::string label;
  std::vector<std::string> keys;
  bool tool = false;
};

std::expected<KysSet, std::string> parse(std::string_view text);
std::optional<std::string> to_ours(const KysSet& set, std::string_view shortcut);
std::string write(std::string_view set_name, std::span<const Entry> entries);
std::optional<std::string> photoshop_key(std::string_view shortcut);
std::string xml_escape(std::string_view text);
std::vector<std::string> modifiers(std::string_view shortcut);
// The comparison form of a label or of a name read from a file.
std::string key(std::string_view label);

// What an import gives the keyboard-shortcuts command: maps in the shape of its "set" and
// "alternates" parameters, and the report of the reply.
struct Import {
  base::json::Value set;
  base::json::Value alternates;
  base::json::Value report;
};
std::expected<Import, std::string> import(const base::json::Value& param);
// What the import refuses of the parameter's form before it reads a file: a record without a path,
// a value that is neither text nor record.
std::optional<std::string> form_refusal(const base::json::Value& param);

}  // namespace kys

}  // namespace ostrel::cmds::prefs_cmds
