// A Photoshop keyboard-shortcut set turned into this editor's bindings. Photoshop files name their
// commands by menu label, so a file command is matched by the "qv-id" our own exports write, else by
// a forgiving form of its label; the result has the shape of the command's "set" and "alternates".
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/format/io_error.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds::kys {
namespace {

using base::json::Value;

// The same limit as the one parse sets for its text, applied here so that an oversized file is
// refused before it is read into memory.
constexpr std::uint64_t MAX_FILE = 4194304;

// Holds views only, so the strings behind the bindable items must stay alive for as long as the
// candidates are used.
struct Candidate {
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> shortcut;
};

// Commands without a menu are left out, so a file entry can't be matched to them, not even by id.
std::vector<Candidate> command_candidates() {
  std::vector<Candidate> out;
  for (const BindableItem& item : bindable_items()) {
    if (item.kind != BindKind::Command || item.menu.empty()) continue;
    out.push_back(Candidate{item.id, item.label, item.shortcut});
  }
  return out;
}

// The access check comes first, so a path that is refused is never touched. Each later failure
// names the path in its message.
std::expected<std::string, std::string> read_file(const std::string& path) {
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Read); !allowed)
    return std::unexpected(allowed.error().message());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{}: {}", path, format::IoError::last_os_error().message()));
  // Directories, pipes and devices are refused, as their size says nothing useful about what
  // reading them would give.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_FILE)
    return std::unexpected(fmt::format("{}: not a file of at most {} KiB", path, MAX_FILE / 1024));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", path, format::IoError::last_os_error().message()));
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = std::move(text).str();
  // The file may have grown between the stat call and the read, so the size of what was actually
  // read is tested again.
  if (bytes.size() > MAX_FILE)
    return std::unexpected(fmt::format("{}: not a file of at most {} KiB", path, MAX_FILE / 1024));
  if (!base::is_utf8(bytes))
    return std::unexpected(fmt::format("{}: stream did not contain valid UTF-8", path));
  return bytes;
}

// Once form_refusal has passed, the parameter is either a string or an object with a string
// "path", which is what makes the unchecked find below valid.
std::expected<std::string, std::string> text_of(const Value& param) {
  if (auto refused = form_refusal(param)) return std::unexpected(std::move(*refused));
  if (param.is_string()) return param.get<std::string>();
  return read_file(param.find("path")->get<std::string>());
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::ranges::find(list, s) != list.end();
}

std::optional<std::string> canonical(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return engine::prefs::normalize_shortcut(*text);
}

}  // namespace

// Folds the spellings of one label together. "Save As..." becomes "Save As…", loses the trailing
// ellipsis and ends as "save as", the same as for "Save As". The second trim is for labels such as
// "Open …", where a space remains before the ellipsis.
std::string key(std::string_view label) {
  std::string s(engine::white_space::trim(label));
  for (std::size_t at; (at = s.find("...")) != std::string::npos;) s.replace(at, 3, "\u2026");
  while (s.ends_with("\u2026")) s.resize(s.size() - 3);
  return engine::commands::lower_case(engine::white_space::trim(s));
}

// Returns the message to show, or nullopt when the form is acceptable. It looks at the parameter
// only and doesn't open the file.
std::optional<std::string> form_refusal(const Value& param) {
  if (param.is_string()) return std::nullopt;
  if (param.is_object()) {
    const auto it = param.find("path");
    if (it == param.end() || !it->is_string() ||
        engine::white_space::is_blank(it->get_ref<const std::string&>()))
      return std::string("`importKys.path` is a .kys file");
    return std::nullopt;
  }
  return std::string("`importKys` is the text of a .kys file, or {\"path\": …}");
}

// Works out bindings without applying them. File entries are matched to commands and tools first,
// then the chosen keys are compared with the defaults, and the report is filled last.
std::expected<Import, std::string> import(const Value& param) {
  auto text = text_of(param);
  if (!text) return std::unexpected(std::move(text.error()));
  auto set = parse(*text);
  if (!set) return std::unexpected(std::move(set.error()));

  const std::vector<Candidate> candidates = command_candidates();
  // Several commands can share a label, so each key holds a list. The pointers go into candidates,
  // which must not change from here on.
  std::unordered_map<std::string, std::vector<const Candidate*>> by_label;
  std::unordered_map<std::string_view, const Candidate*> by_id;
  for (const Candidate& c : candidates) {
    by_label[key(c.label)].push_back(&c);
    by_id.emplace(c.id, &c);
  }

  std::map<std::string, std::string> overrides;
  std::map<std::string, std::vector<std::string>> alternates;
  std::vector<std::string> unknown;
  std::vector<std::string> unreadable;
  std::size_t extra_keys = 0;
  for (const KysCommand& entry : set->commands) {
    std::vector<const Candidate*> found;
    if (entry.qv_id) {
      // An id that isn't among the candidates is no failure: the entry is then tried by its label.
      if (const auto it = by_id.find(*entry.qv_id); it != by_id.end()) found = {it->second};
    }
    if (found.empty()) {
      if (const auto it = by_label.find(key(entry.name)); it != by_label.end()) found = it->second;
    }
    if (found.empty()) {
      unknown.push_back(entry.name);
      continue;
    }
    // The first shortcut decides whether the entry is readable at all, even if later ones could be
    // read. Past this test keys has at least one element, so keys.front() below is valid.
    const std::optional<std::string> first =
        entry.shortcuts.empty() ? std::nullopt : to_ours(*set, entry.shortcuts[0]);
    if (!first) {
      unreadable.push_back(entry.name);
      continue;
    }
    // Counts what the file lists beyond the first shortcut, including duplicates and unreadable
    // ones, so it can exceed the number of alternates kept. The subtraction can't wrap, as a first
    // shortcut exists.
    extra_keys += entry.shortcuts.size() - 1;
    std::vector<std::string> keys;
    for (const std::string& s : entry.shortcuts)
      if (auto k = to_ours(*set, s)) keys.push_back(std::move(*k));
    // Among commands with the same label, the first whose own shortcut is in the file's keys wins,
    // then the first with any shortcut, then simply the first. If the file gives Cmd+D and two
    // candidates have Cmd+J and Cmd+D, the second is taken.
    const Candidate* chosen = nullptr;
    for (const Candidate* c : found) {
      if (const auto b = canonical(c->shortcut); b && contains(keys, *b)) {
        chosen = c;
        break;
      }
    }
    if (!chosen) {
      for (const Candidate* c : found)
        if (c->shortcut) {
          chosen = c;
          break;
        }
    }
    if (!chosen) chosen = found.front();
    std::string primary = keys.front();
    // The command's own shortcut stays primary wherever the file lists it. With the default Cmd+Z
    // and the file keys F1 and Cmd+Z, the primary is Cmd+Z and F1 becomes an alternate.
    if (const auto b = canonical(chosen->shortcut); b && contains(keys, *b)) primary = *b;
    std::vector<std::string> alts;
    for (const std::string& k : keys) {
      if (k == primary || contains(alts, k)) continue;
      // At most eight alternates are kept. The primary and repeated keys are skipped before this
      // test and so take no place.
      if (alts.size() == 8) break;
      alts.push_back(k);
    }
    // A later entry for the same command replaces an earlier one. Both maps are written together,
    // so the lookup of the primary by id further down always succeeds.
    overrides[std::string(chosen->id)] = primary;
    alternates[std::string(chosen->id)] = std::move(alts);
  }

  std::map<std::string, std::string> tools;
  std::vector<std::string> unknown_tools;
  for (const KysCommand& entry : set->tools) {
    const TableItem* row = nullptr;
    // The id goes before the label here too. The row is kept as a pointer while tool_items() is
    // called again, so that table must stay in place.
    for (const TableItem& t : tool_items())
      if (entry.qv_id && t.id == *entry.qv_id) row = &t;
    if (!row) {
      const std::string wanted = key(entry.name);
      for (const TableItem& t : tool_items())
        if (key(t.label) == wanted) {
          row = &t;
          break;
        }
    }
    if (!row) {
      unknown_tools.push_back(entry.name);
      continue;
    }
    const auto k = engine::prefs::normalize_shortcut(engine::white_space::trim(entry.shortcuts.front()));
    // Tools take a bare key: "B" passes and "Shift+B" is left out, without a line in the report.
    // The key "+" needs its own test because it contains the joining character.
    if (!k || (k->find('+') != std::string::npos && *k != "+")) continue;
    tools[std::string(row->id)] = *k;
  }

  Import out{Value::object(), Value::object(), Value::object()};
  Value reserved = Value::array();
  for (const auto& [id, primary] : overrides) {
    // A reserved key is reported and not put into the set. The command's alternates are still
    // handled below.
    if (engine::prefs::reserved_shortcut(primary)) {
      reserved.push_back(fmt::format("{}: {}", id, primary));
      continue;
    }
    const engine::CommandSpec* spec = engine::commands::find(id);
    // A primary equal to the command's own shortcut is given as null rather than as a copy of the
    // default.
    const bool builtin = spec && spec->shortcut && canonical(*spec->shortcut) == primary;
    out.set[id] = builtin ? Value() : Value(primary);
  }
  for (const auto& [id, k] : tools) {
    bool same = false;
    for (const TableItem& t : tool_items())
      if (t.id == id && !t.shortcut.empty() && equal_ignoring_ascii_case(t.shortcut, k)) same = true;
    out.set[id] = same ? Value() : Value(k);
  }
  // Untouched preferences supply the built-in alternates for the primary chosen above. The lists
  // are compared in order, so the same keys in another order count as a change.
  const Preferences defaults;
  for (const auto& [id, list] : alternates) {
    std::vector<std::string> kept;
    for (const std::string& s : list)
      if (!engine::prefs::reserved_shortcut(s)) kept.push_back(s);
    const std::vector<std::string> builtin = defaults.alternates(id, overrides.at(id));
    out.alternates[id] = kept == builtin ? Value() : Value(kept);
  }

  // The report describes what was matched in the file, not what ended up in the set: "imported",
  // "set" and "alternateKeys" still include reserved keys. "alternates" is a number, while
  // "alternateKeys" holds the lists.
  Value& r = out.report;
  r["name"] = set->name ? Value(*set->name) : Value();
  r["imported"] = overrides.size();
  r["set"] = overrides;
  r["alternates"] = extra_keys;
  r["alternateKeys"] = alternates;
  r["unknown"] = unknown;
  r["unreadable"] = unreadable;
  r["toolKeys"] = set->tool_count;
  r["tools"] = tools;
  r["unknownTools"] = unknown_tools;
  r["reserved"] = std::move(reserved);
  r["windows"] = set->windows;
  return out;
}

}  // namespace ostrel::cmds::prefs_cmds::kys
