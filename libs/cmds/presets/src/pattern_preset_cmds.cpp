// The Presets panel's view of the session's pattern library: named groups of pattern ids, the
// current pattern, and the commands over them. Patterns themselves stay in the library; defining,
// renaming and deleting one runs the pattern commands.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using base::json::Value;

namespace {

constexpr std::string_view SELECT = "pattern.presets.select";
constexpr std::string_view APPLY = "pattern.presets.apply";
constexpr std::string_view EDIT = "pattern.presets.edit";
constexpr std::string_view UNGROUPED = "Patterns";

using Groups = std::vector<Group<std::string>>;

// Drops the ids the library no longer holds and gathers its ungrouped patterns into "Patterns".
void sync(Session& session) {
  // With library patterns a, b, c and one group holding a and x, x is dropped and b and c are
  // appended to "Patterns". The sets hold views into the library's and the groups' own strings, so
  // neither may change while a view is still needed.
  const auto& library = session.patterns();
  std::unordered_set<std::string_view> ids;
  for (const doc::Pattern& p : library) ids.insert(p.id);
  Groups& groups = session.presets().pattern_groups;
  std::unordered_set<std::string_view> grouped;
  for (auto& g : groups) {
    std::erase_if(g.items, [&](const std::string& id) { return !ids.contains(id); });
    // Views are taken only after this group's erase, because erasing shifts the remaining strings
    // and would spoil views taken earlier.
    for (const std::string& id : g.items) grouped.insert(id);
  }
  // Holds copies of the ids, since fetching the target group may alter the group list.
  std::vector<std::string> loose;
  for (const doc::Pattern& p : library)
    if (!grouped.contains(p.id)) loose.push_back(p.id);
  // Leaves "Patterns" alone when there is nothing to add.
  if (loose.empty()) return;
  auto& items = groups[group_index(groups, std::optional<std::string_view>(UNGROUPED))].items;
  items.insert(items.end(), loose.begin(), loose.end());
}

// An absent or non-string `pattern` gives an empty key, which goes through the same lookup as
// other keys.
std::string key_of(const Value& params) {
  const Value* v = params::member(params, "pattern");
  return v && v->is_string() ? std::string(white_space::trim(v->get_ref<const std::string&>())) : std::string();
}

// Hands back the pattern as a value, so callers can go on using it while they change the session.
EngineResult<doc::Pattern> pattern_key(const Session& session, const Value& params, std::string_view id) {
  const std::string key = key_of(params);
  auto found = params::find_pattern(session, key);
  if (!found) return fail(bad(id, fmt::format("no pattern \"{}\" (see pattern.presets.list)", base::echoed(key))));
  return std::move(*found);
}

// Searches the session library alone. The result points at a library entry, so copy what you need
// before patterns are added or deleted.
const doc::Pattern* in_library(const Session& session, std::string_view key) {
  return doc::Pattern::find(session.patterns(), key, key);
}

// Although it only reports, this brings the stored groups up to date first, so patterns defined
// elsewhere show up under "Patterns".
EngineResult<Value> list(Session& session, const Value&) {
  sync(session);
  Value groups = Value::array();
  for (const auto& g : session.presets().pattern_groups) {
    Value patterns = Value::array();
    for (const std::string& id : g.items) {
      const auto& library = session.patterns();
      const auto p = std::ranges::find_if(library, [&](const doc::Pattern& q) { return q.id == id; });
      if (p == library.end()) continue;
      patterns.push_back(Value{{"id", p->id},
                               {"name", std::string(doc::Pattern::display_name(p->name))},
                               {"width", p->width},
                               {"height", p->height}});
    }
    groups.push_back(Value{{"name", g.name}, {"patterns", std::move(patterns)}});
  }
  // Stays null when nothing is selected or the selected id is not in the library. The stored
  // selection itself is not cleared.
  Value current;
  if (const auto& id = session.presets().pattern;
      id && std::ranges::any_of(session.patterns(), [&](const doc::Pattern& p) { return p.id == *id; }))
    current = *id;
  return Value{{"groups", std::move(groups)}, {"current", std::move(current)}};
}

EngineResult<Value> select(Session& session, const Value& params) {
  auto pattern = pattern_key(session, params, SELECT);
  if (!pattern) return fail(std::move(pattern.error()));
  // The selection is recorded before any layer is considered, so it holds even when no layer is
  // changed or the edit below fails.
  session.presets().pattern = pattern->id;
  ++session.presets().revision;
  Value out{{"pattern", pattern->id}, {"name", std::string(doc::Pattern::display_name(pattern->name))}};
  const Value* apply = params::member(params, "applyToLayer");
  // Applying to the layer is the default; only an explicit boolean false turns it off.
  if (apply && apply->is_boolean() && !apply->get<bool>()) return out;
  const auto active = active_fill(session);
  // Only a layer that already has a pattern fill is repainted. Other layers are left alone and the
  // reply then has no `layer`.
  if (!active || !active->second->pattern()) return out;
  const doc::LayerId id = active->first;
  auto done = session.edit("Change Pattern Fill", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // The document keeps its own pattern list, so the pattern is copied in for the fill to refer
    // to, unless that id is already there.
    if (std::ranges::none_of(d.patterns, [&](const doc::Pattern& p) { return p.id == pattern->id; }))
      d.patterns.push_back(*pattern);
    doc::Layer* target = d.layer_mut(id);
    // Starts from a copy of the current fill and swaps only name and id, so its other settings
    // survive the change of pattern.
    doc::PatternFill paint = *target->content.fill()->pattern();
    paint.name = pattern->name;
    paint.id = pattern->id;
    target->content = doc::LayerContent(doc::Fill(std::move(paint)));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  out["layer"] = id.value;
  return out;
}

EngineResult<Value> apply(Session& session, const Value& params) {
  auto pattern = pattern_key(session, params, APPLY);
  if (!pattern) return fail(std::move(pattern.error()));
  // Passes the caller's other parameters through to the fill layer command, with `pattern`
  // replaced by the id that was found.
  Value nested = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(nested, params);
  nested["pattern"] = pattern->id;
  return call(session, "layer.newFillLayer.pattern", nested);
}

EngineResult<Value> new_preset(Session& session, const Value& params) {
  auto made = call(session, "edit.definePattern", params.is_object() ? params : Value::object());
  if (!made) return fail(std::move(made.error()));
  const Value* p = params::member(*made, "pattern");
  const std::string id = p && p->is_string() ? p->get<std::string>() : std::string();
  // The new id may first land in "Patterns". If a `group` was given, it is then removed from every
  // group and added to that one, so it ends up in one place: with "Walls" requested, it leaves
  // "Patterns" and joins "Walls".
  sync(session);
  if (const auto group = trimmed_member(params, "group")) {
    Groups& groups = session.presets().pattern_groups;
    for (auto& g : groups) std::erase(g.items, id);
    groups[group_index(groups, std::optional<std::string_view>(*group))].items.push_back(id);
  }
  mark_changed(session);
  return Value{{"pattern", id}};
}

// Deletes library patterns one by one through "pattern.delete"; patterns deleted before a failure
// stay deleted, and the count says how many went.
EngineResult<Value> delete_patterns(Session& session, const Value& params, std::size_t& deleted) {
  std::vector<std::string> keys;
  // `preset` may be one string or an array of them; an empty array is treated like a missing
  // member.
  if (const Value* many = params::member(params, "preset"); many && many->is_array()) {
    for (const Value& v : *many) {
      if (!v.is_string()) return fail(bad(EDIT, "`preset` must contain only pattern ids or names"));
      keys.push_back(v.get<std::string>());
    }
    if (keys.empty()) return fail(bad(EDIT, "missing `preset`"));
  } else {
    auto one = req_str(params, "preset", EDIT);
    if (!one) return fail(std::move(one.error()));
    keys.push_back(std::move(*one));
  }
  // All keys are resolved before the first deletion, so an unknown key fails with nothing deleted.
  // Ids are copied because deleting changes the library the pointers refer to.
  std::vector<std::string> ids;
  for (const std::string& key : keys) {
    const doc::Pattern* p = in_library(session, key);
    if (!p) return fail(bad(EDIT, fmt::format("no library pattern \"{}\"", base::echoed(key))));
    // Two keys can lead to the same pattern; keeping its id once avoids a second delete of
    // something already gone.
    if (std::ranges::find(ids, p->id) == ids.end()) ids.push_back(p->id);
  }
  for (const std::string& id : ids) {
    auto done = call(session, "pattern.delete", Value{{"pattern", id}});
    if (!done) return fail(std::move(done.error()));
    // Counted through the reference so that `edit` learns of partial progress even when an error
    // is returned: if the third of three deletes fails, it sees 2.
    ++deleted;
  }
  return Value{{"deleted", deleted}};
}

// Handles the actions that need pattern lookup or change the library; any other action falls
// through to edit_groups. `deleted` is raised only by the two delete actions.
EngineResult<Value> edit_action(Session& session, std::string_view action, const Value& params, std::size_t& deleted) {
  if (action == "move") {
    auto key = req_str(params, "preset", EDIT);
    if (!key) return fail(std::move(key.error()));
    auto found = params::find_pattern(session, *key);
    if (!found) return fail(bad(EDIT, fmt::format("no pattern \"{}\"", base::echoed(*key))));
    Value moved = params;
    engine::params::reads_as_params(moved, params);
    // Groups store ids, so the key the caller gave is replaced by the id before the shared group
    // code sees it.
    moved["preset"] = found->id;
    return edit_groups(session.presets().pattern_groups, action, moved, EDIT);
  }
  if (action == "rename") {
    auto key = req_str(params, "preset", EDIT);
    if (!key) return fail(std::move(key.error()));
    auto name = req_str(params, "name", EDIT);
    if (!name) return fail(std::move(name.error()));
    return call(session, "pattern.rename", Value{{"pattern", *key}, {"name", *name}});
  }
  if (action == "delete") return delete_patterns(session, params, deleted);
  if (action == "deleteGroup") {
    auto name = req_str(params, "group", EDIT);
    if (!name) return fail(std::move(name.error()));
    Groups& groups = session.presets().pattern_groups;
    const auto g = std::ranges::find_if(groups, [&](const auto& x) { return x.name == *name; });
    if (g == groups.end()) return fail(bad(EDIT, fmt::format("no group \"{}\"", *name)));
    // The ids are moved out first because erasing the group ends its life. `gone` holds views into
    // `held`, which therefore must outlive it.
    const std::vector<std::string> held = std::move(g->items);
    groups.erase(g);
    const std::unordered_set<std::string_view> gone(held.begin(), held.end());
    // Deletes the group's patterns from the library as well, not just the grouping. `edit` has
    // synced beforehand, so the held ids all refer to library patterns.
    std::erase_if(session.patterns(), [&](const doc::Pattern& p) { return gone.contains(p.id); });
    deleted = held.size();
    return Value{{"group", *name}, {"deleted", held.size()}};
  }
  return edit_groups(session.presets().pattern_groups, action, params, EDIT);
}

EngineResult<Value> edit(Session& session, const Value& params) {
  // Syncing first lets the action work on groups that match the library; the second sync clears
  // out ids the action deleted.
  sync(session);
  auto action = req_str(params, "action", EDIT);
  if (!action) return fail(std::move(action.error()));
  std::size_t deleted = 0;
  auto out = edit_action(session, *action, params, deleted);
  // A delete that failed part way has still changed the library.
  if (out || deleted > 0) {
    sync(session);
    mark_changed(session);
  }
  return out;
}

}  // namespace

// Groups refer to patterns by id, so the names listed here are looked up among the built-in
// patterns. A name with no match is left out without an error.
std::vector<Group<std::string>> builtin_pattern_groups() {
  const std::vector<doc::Pattern> made = services().builtin_patterns();
  auto group = [&](std::string name, std::initializer_list<std::string_view> names) {
    Group<std::string> g{std::move(name), {}};
    for (std::string_view n : names) {
      const auto p = std::ranges::find_if(made, [&](const doc::Pattern& q) { return q.name == n; });
      if (p != made.end()) g.items.push_back(p->id);
    }
    return g;
  };
  return {group("Geometric", {"Checkerboard", "Diagonal Lines", "Dots", "Grid"}),
          group("Textures", {"Bricks", "Weave", "Paper Noise"})};
}

void install_pattern_presets(engine::Installer& in) {
  using engine::commands::always;
  in.bind("pattern.presets.list", always, list);
  in.bind("pattern.presets.select", always, select);
  // Applying and defining are bound to has_doc, while listing, selecting and editing are bound to
  // always; `select` therefore has to cope with having no active document, which active_fill
  // reports as nullopt.
  in.bind("pattern.presets.apply", engine::commands::has_doc, apply);
  in.bind("pattern.presets.new", engine::commands::has_doc, new_preset);
  in.bind("pattern.presets.edit", always, edit).own_words("pattern.presets.edit", {"action"});
}

}  // namespace ostrel::cmds::presets_cmds
