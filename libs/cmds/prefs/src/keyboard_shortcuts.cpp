// "edit.keyboardShortcuts": every change of the key bindings in one call, in a fixed order, on a copy
// of the preferences that replaces the session's only when every step succeeded; export files are
// written last, all together.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

using base::json::Value;

engine::EngineError bad(std::string_view message) {
  return engine::params::bad(SHORTCUTS_ID, message);
}

// Returns null for an unknown id. The pointer leads into the shared list, so it stays valid.
const BindableItem* item_by_id(std::string_view id) {
  for (const BindableItem& item : bindable_items())
    if (item.id == id) return &item;
  return nullptr;
}

// With alternates set, an id also counts as known if it merely has a default alternate shortcut,
// even though no bindable item carries it.
bool known_id(std::string_view id, bool alternates) {
  if (item_by_id(id)) return true;
  if (!alternates) return false;
  return std::ranges::any_of(engine::prefs::DEFAULT_ALTERNATES, [&](const auto& d) { return d.id == id; });
}

bool is_tool(std::string_view id) {
  return std::ranges::any_of(tool_items(), [&](const TableItem& t) { return t.id == id; });
}

// The object a parameter holds, or an empty one.
Value object_or_empty(const Value* v) {
  return v && v->is_object() ? *v : Value::object();
}

// Every other item gives up the shortcuts this call assigns, unless the call names it too.
void remove_conflicts(Preferences& copy, const Value& set, const Value& alternates) {
  // Claims are kept in normalised form, so a shortcut is found whatever its spelling. Texts that
  // do not normalise claim nothing.
  std::vector<std::pair<std::string, std::string>> claimed;
  for (auto it = set.begin(); it != set.end(); ++it)
    if (it.value().is_string())
      if (auto k = engine::prefs::normalize_shortcut(it.value().get_ref<const std::string&>()))
        claimed.emplace_back(it.key(), std::move(*k));
  for (auto it = alternates.begin(); it != alternates.end(); ++it)
    if (auto keys = engine::prefs::alternate_keys(it.value()))
      for (std::string& k : *keys) claimed.emplace_back(it.key(), std::move(k));
  for (const auto& [claimer, shortcut] : claimed) {
    const bool claimer_tool = is_tool(claimer);
    for (const BindableItem& other : bindable_items()) {
      if (other.id == claimer) continue;
      // Tools may share a key: giving "B" to another tool leaves the Brush Tool its own "B". A
      // command that claims "B" does take it from the tools.
      if (claimer_tool && other.kind == BindKind::Tool) continue;
      const std::string id(other.id);
      // The call has said what this item should have, so both of its lists stay as given, even if
      // that leaves a clash for the report.
      if (set.contains(id) || alternates.contains(id)) continue;
      const std::optional<std::string> primary = effective_primary(copy, other);
      // An empty text is stored instead of erasing the entry, since erasing would bring the
      // built-in shortcut back. Giving "Cmd+S" to "edit.search" thus leaves "file.save" with "".
      if (primary && engine::prefs::normalize_shortcut(*primary) == shortcut) copy.shortcuts[id] = "";
      std::vector<std::string> alts = copy.alternates(id, primary);
      if (std::ranges::find(alts, shortcut) != alts.end()) {
        std::erase(alts, shortcut);
        // The shortened list is stored as the item's own, even when nothing is left in it.
        copy.alternate_shortcuts[id] = std::move(alts);
      }
    }
  }
}

// Chooses the items to show in one of three ways. A filter keeps those whose id or label contains
// it, ignoring ASCII case, so "SAVE" finds "file.save" and "file.saveAs". Otherwise `list` set to
// true shows everything, and without either only items with an entry of the user's own appear.
Value listing(const Preferences& prefs, const Value& params) {
  const Value* f = engine::params::member(params, "filter");
  const std::optional<std::string> filter =
      f && f->is_string() ? std::optional(lower_ascii(f->get<std::string>())) : std::nullopt;
  const Value* l = engine::params::member(params, "list");
  const bool list = l && *l == true;
  Value out = Value::array();
  for (const BindableItem& item : bindable_items()) {
    const std::string id(item.id);
    if (filter && lower_ascii(item.id).find(*filter) == std::string::npos &&
        lower_ascii(item.label).find(*filter) == std::string::npos)
      continue;
    if (!list && !filter && !prefs.shortcuts.contains(id) && !prefs.alternate_shortcuts.contains(id))
      continue;
    const std::optional<std::string> primary = effective_primary(prefs, item);
    Value e = Value::object();
    e["id"] = id;
    e["label"] = std::string(item.label);
    Value menu = Value::array();
    for (std::string_view m : item.menu) menu.push_back(std::string(m));
    e["menu"] = std::move(menu);
    e["default"] = item.shortcut ? Value(std::string(*item.shortcut)) : Value();
    // A null here beside a non-null default shows that the user took the built-in shortcut away.
    e["shortcut"] = primary ? Value(*primary) : Value();
    e["alternates"] = prefs.alternates(id, primary);
    Value defaults = Value::array();
    for (const auto& d : engine::prefs::DEFAULT_ALTERNATES)
      if (d.id == item.id) defaults.push_back(std::string(d.shortcut));
    if (!defaults.empty()) e["defaultAlternates"] = std::move(defaults);
    if (item.kind == BindKind::Tool) e["tool"] = true;
    if (item.kind == BindKind::Hold) e["hold"] = true;
    out.push_back(std::move(e));
  }
  return out;
}

// Checks the main and alternate shortcuts of all items together, so an alternate of one can clash
// with the main shortcut of another.
Value conflicts_report(const Preferences& prefs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const BindableItem& item : bindable_items()) {
    const std::optional<std::string> primary = effective_primary(prefs, item);
    if (primary) pairs.emplace_back(std::string(item.id), *primary);
    for (std::string& alt : prefs.alternates(item.id, primary))
      pairs.emplace_back(std::string(item.id), std::move(alt));
  }
  Value out = Value::array();
  for (ConflictGroup& g : conflicts(pairs)) {
    // "V" shared by Move and Artboard alone is normal and left out. If "file.save" is given "V" as
    // well, the group is reported with all three ids.
    if (std::ranges::all_of(g.ids, [](const std::string& id) { return is_tool(id); })) continue;
    out.push_back(Value{{"shortcut", g.shortcut}, {"commands", g.ids}});
  }
  return out;
}

// Holds an export until all of them are ready. It owns the text that is later written, and
// reply_key names the reply member that will receive the path.
struct PendingFile {
  std::string path;
  std::string text;
  const char* reply_key;
};

// Refuses a target before any file is touched. A file that does not exist yet is accepted if its
// folder does, and a path without a folder part means the current folder.
engine::EngineResult<void> check_target(const std::string& path) {
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Write); !allowed)
    return std::unexpected(std::move(allowed.error()));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(bad(fmt::format("{}: is a folder", path)));
    // Replacing by rename needs write permission on the folder, not on the file, so without this
    // test a read-only file would be replaced.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return std::unexpected(bad(fmt::format("{}: is read-only", path)));
  }
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
    return std::unexpected(bad(fmt::format("{}: its folder doesn't exist", path)));
  return {};
}

}  // namespace

// The steps build on each other: a set is loaded, entries are reset, an import is merged with the
// call's own assignments, these are applied, clashes are removed, and only then is the result
// stored as a set, described and exported. An early return leaves the session's preferences as
// they were, because they are replaced near the end.
EngineResult<Value> keyboard_shortcuts(Session& session, const Value& raw) {
  // A copy is needed because an import rewrites `set` and `alternates` in it.
  Value params = raw.is_object() ? raw : Value::object();
  Preferences copy = session.prefs.prefs;
  bool changed = false;

  auto used = load(copy, params);
  if (!used) return std::unexpected(bad(used.error()));
  changed = changed || *used;

  if (const Value* reset = engine::params::member(params, "reset")) {
    if (*reset == true) {
      copy.shortcuts.clear();
      copy.alternate_shortcuts.clear();
      changed = true;
    } else if (reset->is_array()) {
      // Only the named items lose their entries and return to their defaults; members that are not
      // strings are skipped.
      for (const Value& id : *reset) {
        if (!id.is_string()) continue;
        copy.shortcuts.erase(id.get<std::string>());
        copy.alternate_shortcuts.erase(id.get<std::string>());
      }
      changed = true;
    }
  }

  std::optional<Value> report;
  if (const Value* import = engine::params::member(params, "importKys")) {
    auto imported = kys::import(*import);
    if (!imported) return std::unexpected(bad(imported.error()));
    for (const char* key : {"set", "alternates"}) {
      Value merged = key == std::string_view("set") ? imported->set : imported->alternates;
      // The call's own entries are laid over the imported ones and win for the same id. If the
      // file gives "file.save" the shortcut "F2" and the call gives it "F9", "F9" is applied.
      if (const Value* given = engine::params::member(params, key); given && given->is_object())
        for (auto it = given->begin(); it != given->end(); ++it) merged[it.key()] = it.value();
      params[key] = std::move(merged);
    }
    report = std::move(imported->report);
  }

  const Value set = object_or_empty(engine::params::member(params, "set"));
  const Value* alt_param = engine::params::member(params, "alternates");
  if (alt_param && !alt_param->is_null() && !alt_param->is_object())
    return std::unexpected(bad("`alternates` maps command ids to lists of shortcuts"));
  const Value alternates = object_or_empty(alt_param);

  if (!set.empty() || !alternates.empty()) {
    // Both maps are searched for reserved shortcuts before anything is assigned. A value in either
    // may be one text or a list, so both forms are gathered into one vector first.
    for (const Value* map : {&set, &alternates}) {
      for (auto it = map->begin(); it != map->end(); ++it) {
        std::vector<std::string> shortcuts;
        if (it.value().is_string()) {
          shortcuts.push_back(it.value().get<std::string>());
        } else if (auto keys = engine::prefs::alternate_keys(it.value())) {
          shortcuts = std::move(*keys);
        }
        for (const std::string& s : shortcuts)
          if (engine::prefs::reserved_shortcut(s))
            return std::unexpected(bad(
                fmt::format("`{}` (for `{}`) is reserved by the system and can't be assigned", s, it.key())));
      }
    }
    const Value* unknown = engine::params::member(params, "allowUnknown");
    const bool allow_unknown = unknown && *unknown == true;
    for (auto it = set.begin(); it != set.end(); ++it) {
      if (!allow_unknown && !known_id(it.key(), false))
        return std::unexpected(bad(fmt::format("unknown command `{}`", it.key())));
      if (auto r = copy.set("shortcuts." + it.key(), it.value()); !r) return std::unexpected(bad(r.error()));
    }
    for (auto it = alternates.begin(); it != alternates.end(); ++it) {
      // Unlike the main shortcuts above, alternates may also be given to ids known only from the
      // default alternates.
      if (!allow_unknown && !known_id(it.key(), true))
        return std::unexpected(bad(fmt::format("unknown command `{}`", it.key())));
      if (auto r = copy.set("alternateShortcuts." + it.key(), it.value()); !r)
        return std::unexpected(bad(r.error()));
    }
    changed = true;
    const Value* remove = engine::params::member(params, "removeConflicts");
    // Clashes are removed unless the call says false outright; a missing or null value keeps the
    // removal on. It runs after the assignments, so it sees the preferences with them applied.
    if (!(remove && *remove == false)) remove_conflicts(copy, set, alternates);
  }

  // Comes after the changes so that the copy it receives already contains them.
  auto stored = store(copy, params);
  if (!stored) return std::unexpected(bad(stored.error()));
  changed = changed || *stored;

  // The whole reply is drawn from the copy, and must be finished before the copy is moved into the
  // session below.
  Value reply = describe(copy);
  reply["commands"] = listing(copy, params);
  reply["overrides"] = copy.shortcuts;
  reply["alternateOverrides"] = copy.alternate_shortcuts;
  reply["conflicts"] = conflicts_report(copy);

  const std::string set_name = copy.shortcut_set.empty() ? std::string(DEFAULTS_NAME) : copy.shortcut_set;
  std::vector<PendingFile> files;
  auto kys_target = file_target(engine::params::member(params, "exportKys"));
  if (!kys_target) return std::unexpected(std::move(kys_target.error()));
  if (kys_target->kind != FileTarget::Kind::None) {
    std::vector<kys::Entry> entries;
    for (Bound& b : bound(copy))
      entries.push_back(kys::Entry{std::move(b.id), std::move(b.label), std::move(b.keys), b.tool});
    std::string text = kys::write(set_name, entries);
    if (kys_target->kind == FileTarget::Kind::Reply)
      reply["kys"] = std::move(text);
    else
      files.push_back(PendingFile{kys_target->path, std::move(text), "kysPath"});
  }
  const Value* summary_param = engine::params::member(params, "summarize");
  auto html_target = file_target(summary_param);
  if (!html_target) return std::unexpected(std::move(html_target.error()));
  if (html_target->kind != FileTarget::Kind::None) {
    // The value is not null here, since a null one gives no target. It may be plain true, which
    // has no members.
    const Value* mac = summary_param->is_object() ? engine::params::member(*summary_param, "mac") : nullptr;
    std::vector<SummaryGroup> groups;
    for (Bound& b : bound(copy)) {
      auto g = std::ranges::find(groups, b.group, &SummaryGroup::name);
      // insert may move the groups to new memory, so the iterator is taken afresh from its result.
      // New groups go to the end, which keeps them in order of first appearance.
      if (g == groups.end()) g = groups.insert(groups.end(), SummaryGroup{b.group, {}});
      g->entries.emplace_back(std::move(b.label), std::move(b.keys));
    }
    // The last argument is true unless `mac` holds a boolean, in which case that boolean is passed
    // on.
    std::string html = summarize(set_name, groups, !(mac && mac->is_boolean()) || mac->get<bool>());
    if (html_target->kind == FileTarget::Kind::Reply)
      reply["html"] = std::move(html);
    else
      files.push_back(PendingFile{html_target->path, std::move(html), "htmlPath"});
  }

  if (!files.empty()) {
    // All targets are checked first, so one bad path stops the export before the others are
    // written.
    for (const PendingFile& f : files)
      if (auto ok = check_target(f.path); !ok) return std::unexpected(std::move(ok.error()));
    // The entries only view the paths' texts held in `files`, which must stay unchanged until the
    // writing is done.
    std::vector<FileEntry> entries;
    for (const PendingFile& f : files)
      entries.push_back(
          FileEntry{f.path, {reinterpret_cast<const std::uint8_t*>(f.text.data()), f.text.size()}});
    // Written before the session changes, so a failed export also leaves the preferences
    // untouched.
    if (auto written = write_files_atomically(entries); !written)
      return std::unexpected(bad(written.error()));
    for (const PendingFile& f : files) reply[f.reply_key] = f.path;
  }

  // A call that only lists or exports does not raise the revision or apply the preferences again.
  if (changed) {
    session.prefs.prefs = std::move(copy);
    ++session.prefs_revision;
    session.apply_prefs();
  }
  if (report) reply["import"] = std::move(*report);
  return reply;
}

}  // namespace ostrel::cmds::prefs_cmds
