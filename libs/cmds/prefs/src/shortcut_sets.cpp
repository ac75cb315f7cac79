// Named snapshots of the user's key bindings kept in the preferences, and the HTML page that lists
// the bindings in effect. The built-in set needs no storage: it is the state without overrides.
#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/white_space.hpp"
#include "prefs_family.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

using base::json::Value;

// Checked twice in `store`: against the size of a whole `sets` map, and before `saveSet` adds a
// name that isn't there yet.
constexpr std::size_t MAX_SETS = 64;
// Counted in decoded characters, not bytes: 64 two-byte letters (128 bytes) still fit.
constexpr std::size_t MAX_NAME = 64;

bool is_builtin_name(std::string_view name) {
  return equal_ignoring_ascii_case(name, DEFAULTS_NAME);
}

// Tells three cases apart through the result and `present`: key absent (false, nullopt), key there
// but not a string (true, nullopt), and a string (true, text). Callers must look at `present`
// first, since nullopt alone doesn't say whether to skip the step or report an error.
std::optional<std::string> string_at(const Value& params, const char* key, bool& present) {
  present = engine::params::has(params, key);
  if (!present) return std::nullopt;
  const Value& v = *engine::params::member(params, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// A set read from its JSON form: the preferences' own reader of the record does the types.
std::expected<engine::ShortcutSet, std::string> read_set(const Value& v) {
  // The record is wrapped in otherwise default preferences under the throwaway key "s", so a
  // wrongly typed field fails with the reader's own message.
  Value prefs = Preferences().to_json();
  prefs["shortcutSets"] = Value::object({{"s", v}});
  auto read = engine::preferences_from_json(prefs);
  if (!read) return std::unexpected(std::move(read.error()));
  return read->shortcut_sets.at("s");
}

// Checks what the reader's types can't: that each text is a real shortcut. The first bad entry
// ends the check, and its id goes into the message.
std::expected<void, std::string> check_set(const engine::ShortcutSet& set) {
  for (const auto& [id, text] : set.shortcuts) {
    // An empty text is allowed because it is an override meaning "no shortcut", not a malformed
    // one.
    if (!text.empty() && !engine::prefs::normalize_shortcut(text))
      return std::unexpected(
          fmt::format("`{}` for `{}` is not a valid shortcut (e.g. Cmd+Shift+N, F7)", text, id));
  }
  for (const auto& [id, list] : set.alternate_shortcuts) {
    // Only the verdict counts here; the parsed keys are dropped and the set keeps its list as
    // written.
    if (auto keys = engine::prefs::alternate_keys(Value(list)); !keys)
      return std::unexpected(fmt::format("`{}`: {}", id, keys.error()));
  }
  return {};
}

// One key as the summary shows it on the platform chosen.
std::string display_key(std::string_view text, bool mac) {
  const auto canonical = engine::prefs::normalize_shortcut(text);
  // Text that doesn't normalize is shown unchanged rather than left out.
  if (!canonical) return std::string(text);
  std::vector<std::string> tokens;
  std::string_view rest = *canonical;
  // The key may itself be "+" ("Cmd++"): the modifiers are the words before the last "+".
  const bool plus_key = rest == "+" || rest.ends_with("++");
  std::string_view key_part = plus_key ? std::string_view("+") : std::string_view();
  // Drops the "+" key together with the separator before it: "Cmd++" leaves "Cmd", and a lone "+"
  // leaves nothing. Otherwise the split below would yield empty pieces instead of the key, which
  // is added back after the loop.
  if (plus_key) rest = rest.substr(0, rest.size() - (rest == "+" ? 1 : 2));
  std::vector<std::string_view> pieces;
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    pieces.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (plus_key) pieces.push_back(key_part);
  bool ctrl_written = false;
  for (std::string_view p : pieces) {
    if (mac) {
      // With `mac` set, "Ctrl+Alt+N" becomes "Control+Option+N"; Cmd and Shift keep their names.
      tokens.emplace_back(p == "Ctrl" ? "Control" : p == "Alt" ? "Option" : std::string(p));
    } else if (p == "Cmd" || p == "Ctrl") {
      // Cmd and Ctrl both show as Ctrl here, so it is written once: "Cmd+Ctrl+N" becomes "Ctrl+N",
      // not "Ctrl+Ctrl+N".
      if (!ctrl_written) tokens.emplace_back("Ctrl");
      ctrl_written = true;
    } else {
      tokens.emplace_back(p);
    }
  }
  return fmt::format("{}", fmt::join(tokens, "+"));
}

}  // namespace

// Returns the trimmed name, which is the form used as map key. The built-in name is refused in any
// ASCII case, so a stored set can't be shadowed by it in `load` or `activeSet`.
std::expected<std::string, std::string> set_name(std::string_view text) {
  const std::string_view name = engine::white_space::trim(text);
  if (name.empty()) return std::unexpected(std::string("a set needs a name"));
  std::size_t chars = 0;
  bool control = false;
  for (std::size_t at = 0; at < name.size(); ++chars) {
    // Invalid bytes are decoded as replacement characters, so they count towards the length
    // instead of ending the check.
    const base::Utf8Char c = base::decode_utf8(name, at, base::Utf8Invalid::Replace);
    at += c.length;
    // Covers the control characters below the space, DEL, and the range 0x80 to 0x9F. The flag is
    // reported after the loop, so an overlong name gets the length error first.
    if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) control = true;
  }
  if (chars > MAX_NAME) return std::unexpected(fmt::format("a set name is at most {} characters", MAX_NAME));
  if (control) return std::unexpected(std::string("a set name can't contain control characters"));
  if (is_builtin_name(name)) return std::unexpected(fmt::format("`{}` is the built-in set", DEFAULTS_NAME));
  return std::string(name);
}

engine::ShortcutSet set_of(const Preferences& prefs) {
  return engine::ShortcutSet{prefs.shortcuts, prefs.alternate_shortcuts};
}

// Replaces the live bindings only. `shortcut_set`, the name of the active set, stays as it was and
// the caller has to update it to match.
void load_into(const engine::ShortcutSet& set, Preferences& prefs) {
  prefs.shortcuts = set.shortcuts;
  prefs.alternate_shortcuts = set.alternate_shortcuts;
}

// Returns false when `useSet` is absent and true once a set was loaded. On an error `prefs` is
// untouched, because the lookup comes before the first write.
std::expected<bool, std::string> load(Preferences& prefs, const Value& params) {
  bool present = false;
  const auto name = string_at(params, "useSet", present);
  if (!present) return false;
  if (!name) return std::unexpected(std::string("`useSet` is a set name"));
  const std::string trimmed(engine::white_space::trim(*name));
  // An empty name also means the built-in set: all overrides are cleared and no set is active.
  if (trimmed.empty() || is_builtin_name(trimmed)) {
    load_into(engine::ShortcutSet{}, prefs);
    prefs.shortcut_set.clear();
    return true;
  }
  // Stored names match exactly, case included, unlike the built-in name.
  const auto it = prefs.shortcut_sets.find(trimmed);
  if (it == prefs.shortcut_sets.end())
    return std::unexpected(fmt::format("no shortcut set named `{}`", base::echoed(trimmed)));
  load_into(engine::ShortcutSet(it->second), prefs);
  prefs.shortcut_set = trimmed;
  return true;
}

// Runs `sets`, `deleteSet`, `saveSet` and `activeSet` in that order on the same `prefs`, so one
// call can save a set under a name it has just deleted. An error can come after earlier steps have
// already changed `prefs`; a caller that needs all or nothing must pass a copy. The result says
// whether any step ran.
std::expected<bool, std::string> store(Preferences& prefs, const Value& params) {
  if (!params.is_object()) return false;
  bool changed = false;
  if (engine::params::has(params, "sets")) {
    const Value& sets = *engine::params::member(params, "sets");
    if (!sets.is_object())
      return std::unexpected(std::string("`sets` maps set names to {shortcuts, alternateShortcuts}"));
    if (sets.size() > MAX_SETS) return std::unexpected(fmt::format("at most {} shortcut sets", MAX_SETS));
    // Built aside so that a bad entry leaves the stored sets as they were.
    std::map<std::string, engine::ShortcutSet> next;
    for (auto it = sets.begin(); it != sets.end(); ++it) {
      auto name = set_name(it.key());
      if (!name) return std::unexpected(std::move(name.error()));
      auto set = read_set(it.value());
      if (!set) return std::unexpected(fmt::format("set `{}`: {}", *name, set.error()));
      if (auto ok = check_set(*set); !ok)
        return std::unexpected(fmt::format("set `{}`: {}", *name, ok.error()));
      // Keys are compared after trimming, so "A" and " A " are one set and the later one in
      // iteration order wins.
      next[*name] = std::move(*set);
    }
    // The map replaces all stored sets, it isn't merged. `shortcut_set` may now name a set that is
    // gone; `describe` and `modified` then treat it as no active set.
    prefs.shortcut_sets = std::move(next);
    changed = true;
  }
  bool present = false;
  if (auto name = string_at(params, "deleteSet", present); present) {
    if (!name) return std::unexpected(std::string("`deleteSet` is a set name"));
    const std::string trimmed(engine::white_space::trim(*name));
    if (!prefs.shortcut_sets.erase(trimmed))
      return std::unexpected(fmt::format("no shortcut set named `{}`", base::echoed(trimmed)));
    // Only the name is cleared. The live bindings stay, and `modified` now measures them against
    // the built-in state.
    if (prefs.shortcut_set == trimmed) prefs.shortcut_set.clear();
    changed = true;
  }
  if (auto name = string_at(params, "saveSet", present); present) {
    if (!name) return std::unexpected(std::string("`saveSet` is a set name"));
    auto checked = set_name(*name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Overwriting an existing set is still possible when 64 are stored; only a new name is
    // refused.
    if (!prefs.shortcut_sets.contains(*checked) && prefs.shortcut_sets.size() >= MAX_SETS)
      return std::unexpected(fmt::format("at most {} shortcut sets", MAX_SETS));
    // Saves the live bindings and makes the set active, so `modified` is false right afterwards.
    prefs.shortcut_sets[*checked] = set_of(prefs);
    prefs.shortcut_set = *checked;
    changed = true;
  }
  if (auto name = string_at(params, "activeSet", present); present) {
    if (!name) return std::unexpected(std::string("`activeSet` is a set name"));
    const std::string trimmed(engine::white_space::trim(*name));
    // Unlike `useSet`, this changes just the active name and loads no bindings, so `modified` may
    // turn true.
    if (trimmed.empty() || is_builtin_name(trimmed)) {
      prefs.shortcut_set.clear();
    } else {
      if (!prefs.shortcut_sets.contains(trimmed))
        return std::unexpected(fmt::format("no shortcut set named `{}`", base::echoed(trimmed)));
      prefs.shortcut_set = trimmed;
    }
    changed = true;
  }
  return changed;
}

// Compares the live bindings with the active set, or with the empty state when the active name is
// empty or unknown. Overrides are compared as stored, so one that repeats an item's built-in
// shortcut still counts as a change from the defaults.
bool modified(const Preferences& prefs) {
  const engine::ShortcutSet live = set_of(prefs);
  if (const auto it = prefs.shortcut_sets.find(prefs.shortcut_set); it != prefs.shortcut_sets.end())
    return live != it->second;
  return !live.shortcuts.empty() || !live.alternate_shortcuts.empty();
}

Value describe(const Preferences& prefs) {
  Value names = Value::array();
  for (const auto& [name, set] : prefs.shortcut_sets) names.push_back(name);
  Value out = Value::object();
  out["sets"] = std::move(names);
  // A name without a stored set is reported as empty.
  out["activeSet"] = prefs.shortcut_sets.contains(prefs.shortcut_set) ? prefs.shortcut_set : std::string();
  out["defaultsName"] = std::string(DEFAULTS_NAME);
  out["modified"] = modified(prefs);
  return out;
}

// Lists the items that have at least one key, in the order of `bindable_items`, with the primary
// key first and the alternates after it.
std::vector<Bound> bound(const Preferences& prefs) {
  std::vector<Bound> out;
  for (const BindableItem& item : bindable_items()) {
    const std::optional<std::string> primary = effective_primary(prefs, item);
    std::vector<std::string> keys;
    // A primary that doesn't normalize is left out, but the item can still be listed through its
    // alternates.
    if (primary)
      if (auto canonical = engine::prefs::normalize_shortcut(*primary)) keys.push_back(std::move(*canonical));
    for (std::string& alt : prefs.alternates(item.id, primary)) keys.push_back(std::move(alt));
    if (keys.empty()) continue;
    // The group is the top menu level, so an item under "A>B" goes to "A". Hold-to-use items are
    // not flagged as tools.
    out.push_back(Bound{std::string(item.id), std::string(item.label),
                        item.menu.empty() ? std::string("Other") : std::string(item.menu.front()),
                        std::move(keys), item.kind == BindKind::Tool});
  }
  return out;
}

std::string summarize(std::string_view title, std::span<const SummaryGroup> groups, bool mac) {
  using engine::prefs::html_escape;
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  out += html_escape(title);
  out +=
      "</"
      "title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:"
      "2em}"
      "th,td{border:1px solid #bbb;padding:4px "
      "10px;text-align:left}th{background:#eee}</style>\n</head><body>\n"
      "<h1>";
  out += html_escape(title);
  out += "</h1>\n";
  for (const SummaryGroup& g : groups) {
    // A group whose entries all lack keys gets no heading and no empty table.
    const bool any = std::ranges::any_of(g.entries, [](const auto& e) { return !e.second.empty(); });
    if (!any) continue;
    out += "<h2>" + html_escape(g.name) + "</h2>\n<table><tr><th>Command</th><th>Shortcut</th></tr>\n";
    for (const auto& [label, keys] : g.entries) {
      if (keys.empty()) continue;
      std::vector<std::string> shown;
      // Escaping comes after `display_key`, which has to see the raw text, and before the join, so
      // only the keys are escaped.
      for (const std::string& k : keys) shown.push_back(html_escape(display_key(k, mac)));
      out += "<tr><td>" + html_escape(label) + "</td><td>" + fmt::format("{}", fmt::join(shown, ", ")) +
             "</td></tr>\n";
    }
    out += "</table>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace ostrel::cmds::prefs_cmds
