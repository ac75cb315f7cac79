/*
 * Builds the starting presets and edits lists of named groups, with one set of templates serving
 * all preset kinds. `edit_groups` picks a routine by its action word; the routines find items by
 * name and return either a small JSON result or an `EngineError`. Each edit finishes its checks
 * before changing anything, so a failed one leaves the groups as they were. The edits do not touch
 * the revision counters, which `mark_changed` raises in a separate call. Apart from that, `call`
 * lets one command run another from a short fixed list.
 */
#include "ostrel/engine/preset_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/swatches.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::engine {

using base::json::Value;

PresetState::PresetState() {
  gradient.name = "Foreground to Background";
  gradient.stops = {{0.0f, StopColor{StopColor::Kind::Foreground, {}}},
                    {1.0f, StopColor{StopColor::Kind::Background, {}}}};
  // Runs before the swatches are assigned, so anything it puts in `swatches` is replaced by the
  // next line.
  services().builtin_presets(*this);
  // Before `::` only namespaces and types are looked up, so the member of the same name does not
  // hide the namespace.
  swatches = swatches::builtin();
}

namespace presets {
namespace {

// Lets lists of plain strings share the templates: such an item is its own name. Overload
// resolution prefers this to the template below for `std::string`, which has no `name` member.
const std::string& name_of(const std::string& item) {
  return item;
}
template <class T>
const std::string& name_of(const T& item) {
  return item.name;
}
void set_name(std::string& item, std::string name) {
  item = std::move(name);
}
template <class T>
void set_name(T& item, std::string name) {
  item.name = std::move(name);
}

// The "group" filter of an edit: a non-blank string, trimmed.
std::optional<std::string> group_filter(const Value& params) {
  const Value* g = params::member(params, "group");
  // A filter that is not a string counts as no filter, not as an error, and the edit then searches
  // all groups.
  if (!g || !g->is_string()) return std::nullopt;
  const std::string_view t = white_space::trim(g->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

EngineError no_preset(std::string_view id, std::string_view name) {
  return bad(id, fmt::format("no preset \"{}\"", name));
}
EngineError no_group(std::string_view id, std::string_view name) {
  return bad(id, fmt::format("no group \"{}\"", name));
}

// Compares exactly. Where groups share a name, the earliest is found.
template <class T>
std::optional<std::size_t> first_group(const std::vector<Group<T>>& groups, std::string_view name) {
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (groups[i].name == name) return i;
  return std::nullopt;
}

template <class T>
EngineResult<Value> rename_item(std::vector<Group<T>>& groups, const Value& params, std::string_view id,
                           const std::optional<std::string>& filter) {
  auto name = req_str(params, "preset", id);
  if (!name) return fail(std::move(name.error()));
  auto renamed = req_str(params, "name", id);
  if (!renamed) return fail(std::move(renamed.error()));
  const auto at = find(groups, *name, filter);
  if (!at) return fail(no_preset(id, *name));
  // The filter limits which item is renamed, but the new name is sought in all groups. Renaming an
  // item to its own name is let through, since the search would find the item itself.
  if (*renamed != *name && find(groups, *renamed))
    return fail(bad(id, fmt::format("a preset named \"{}\" already exists", *renamed)));
  set_name(groups[at->first].items[at->second], *renamed);
  return Value{{"name", *renamed}};
}

template <class T>
EngineResult<Value> delete_items(std::vector<Group<T>>& groups, const Value& params, std::string_view id,
                           const std::optional<std::string>& filter) {
  std::vector<std::string> names;
  // A list may hold several names, and entries that are not strings are passed over. List entries
  // are used untrimmed, whereas a single name goes through `req_str`. An empty list deletes
  // nothing and succeeds with a count of 0.
  if (const Value* many = params::member(params, "preset"); many && many->is_array()) {
    for (const Value& v : *many)
      if (v.is_string()) names.push_back(v.get<std::string>());
  } else {
    auto one = req_str(params, "preset", id);
    if (!one) return fail(std::move(one.error()));
    names.push_back(std::move(*one));
  }
  // All names are checked before the first erase, so one unknown name cancels the whole deletion.
  for (const std::string& n : names)
    if (!find(groups, n, filter)) return fail(no_preset(id, n));
  // Repeats must go, or the second search for a name could find nothing and be dereferenced. `A,
  // A, B` is reported as 2 deleted.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& n : names) {
    // Searched afresh for each name because an erase shifts the later items: after A leaves `A, B,
    // C`, B is at 0 and no longer at 1.
    const auto at = find(groups, n, filter);
    auto& items = groups[at->first].items;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at->second));
  }
  return Value{{"deleted", names.size()}};
}

template <class T>
EngineResult<Value> move_item(std::vector<Group<T>>& groups, const Value& params, std::string_view id,
                         const std::optional<std::string>& filter) {
  auto name = req_str(params, "preset", id);
  if (!name) return fail(std::move(name.error()));
  auto to = req_str(params, "to", id);
  if (!to) return fail(std::move(to.error()));
  const auto at = find(groups, *name, filter);
  if (!at) return fail(no_preset(id, *name));
  auto& from = groups[at->first].items;
  // The item is taken out before `group_index` runs, because adding a group there can reallocate
  // the vector and leave `from` dangling.
  T item = std::move(from[at->second]);
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->second));
  auto& dest = groups[group_index(groups, std::optional<std::string_view>(*to))].items;
  // The index counts places after the removal and is capped at the end. Moving A within `A, B, C`
  // to index 2 leaves `B, C` first and then gives `B, C, A`. Without a usable index the item goes
  // last.
  std::size_t pos = dest.size();
  if (const Value* index = params::member(params, "index"))
    if (const auto n = params::non_negative(*index)) pos = static_cast<std::size_t>(std::min<std::uint64_t>(*n, pos));
  dest.insert(dest.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
  return Value{{"group", *to}};
}

template <class T>
Value new_group(std::vector<Group<T>>& groups, const Value& params) {
  std::string base = "Group";
  if (const Value* n = params::member(params, "name"); n && n->is_string()) {
    const std::string_view t = white_space::trim(n->get_ref<const std::string&>());
    if (!t.empty()) base = std::string(t);
  }
  std::string name = base;
  // The plain name is tried first, then numbers from 1: `Group`, `Group 1`, `Group 2`.
  for (std::uint64_t n = 1; first_group(groups, name); ++n) name = fmt::format("{} {}", base, n);
  groups.push_back(Group<T>{name, {}});
  return Value{{"group", name}};
}

}  // namespace

// Returns the trimmed text. A value that is absent, not a string or blank gives the same missing
// error.
EngineResult<std::string> req_str(const Value& params, std::string_view key, std::string_view id) {
  if (const Value* v = params::member(params, key); v && v->is_string()) {
    const std::string_view t = white_space::trim(v->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return fail(bad(id, fmt::format("missing `{}`", key)));
}

EngineError bad(std::string_view id, std::string_view message) {
  return params::bad(id, message);
}

// Both counters must move together: one belongs to the presets, the other to the session's
// preferences.
void mark_changed(Session& session) {
  ++session.presets().revision;
  ++session.prefs_revision;
}

// Returns the first match in group order as a pair of indexes, group and then item. They hold only
// until the list is next changed.
template <class T>
std::optional<Position> find(const std::vector<Group<T>>& groups, std::string_view name,
                             std::optional<std::string_view> group) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (group && groups[g].name != *group) continue;
    const auto& items = groups[g].items;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (name_of(items[i]) == name) return Position{g, i};
  }
  return std::nullopt;
}

// Never fails: an unknown name is appended as a new empty group, and no name means the first
// group, made if there is none. Appending may invalidate references into `groups`, but indexes
// stay right.
template <class T>
std::size_t group_index(std::vector<Group<T>>& groups, std::optional<std::string_view> name) {
  if (!name) {
    if (groups.empty()) groups.push_back(Group<T>{"Presets", {}});
    return 0;
  }
  if (const auto at = first_group(groups, *name)) return *at;
  groups.push_back(Group<T>{std::string(*name), {}});
  return groups.size() - 1;
}

// Looks across all groups. With `Soft` and `Soft 2` taken, `Soft` becomes `Soft 3`; numbering
// starts at 2 because the plain name counts as the first. The set holds views into the groups' own
// strings, which stay put during the call.
template <class T>
std::string unique_name(const std::vector<Group<T>>& groups, std::string_view name) {
  std::unordered_set<std::string_view> taken;
  for (const Group<T>& g : groups)
    for (const T& item : g.items) taken.insert(name_of(item));
  if (!taken.contains(name)) return std::string(name);
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", name, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

// `group` has two roles: for item edits it is an optional filter, while the group edits
// `renameGroup` and `deleteGroup` require it. `newGroup` ignores it and takes `name`.
template <class T>
EngineResult<Value> edit_groups(std::vector<Group<T>>& groups, std::string_view action, const Value& params,
                                std::string_view id) {
  const std::optional<std::string> filter = group_filter(params);
  if (action == "rename") return rename_item(groups, params, id, filter);
  if (action == "delete") return delete_items(groups, params, id, filter);
  if (action == "move") return move_item(groups, params, id, filter);
  if (action == "newGroup") return new_group(groups, params);
  if (action == "renameGroup") {
    auto group = req_str(params, "group", id);
    if (!group) return fail(std::move(group.error()));
    auto renamed = req_str(params, "name", id);
    if (!renamed) return fail(std::move(renamed.error()));
    const auto at = first_group(groups, *group);
    if (!at) return fail(no_group(id, *group));
    groups[*at].name = *renamed;
    return Value{{"group", *renamed}};
  }
  if (action == "deleteGroup") {
    auto group = req_str(params, "group", id);
    if (!group) return fail(std::move(group.error()));
    const auto at = first_group(groups, *group);
    if (!at) return fail(no_group(id, *group));
    // Counted before the erase, which destroys the items along with their group.
    const std::size_t count = groups[*at].items.size();
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(*at));
    return Value{{"deleted", count}, {"group", *group}};
  }
  return fail(bad(id, fmt::format("unknown action {}", base::echoed(action))));
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new preset kind needs its own line below.
#define OSTREL_PRESET_GROUP_ROUTINES(T)                                                                \
  template std::optional<Position> find<T>(const std::vector<Group<T>>&, std::string_view,             \
                                           std::optional<std::string_view>);                           \
  template std::size_t group_index<T>(std::vector<Group<T>>&, std::optional<std::string_view>);        \
  template std::string unique_name<T>(const std::vector<Group<T>>&, std::string_view);                 \
  template EngineResult<Value> edit_groups<T>(std::vector<Group<T>>&, std::string_view, const Value&,  \
                                              std::string_view);
OSTREL_PRESET_GROUP_ROUTINES(GradientPreset)
OSTREL_PRESET_GROUP_ROUTINES(StylePreset)
OSTREL_PRESET_GROUP_ROUTINES(ShapePreset)
OSTREL_PRESET_GROUP_ROUTINES(Swatch)
OSTREL_PRESET_GROUP_ROUTINES(ToolPreset)
OSTREL_PRESET_GROUP_ROUTINES(std::string)
#undef OSTREL_PRESET_GROUP_ROUTINES

namespace {

// The commands preset commands hand work on to. A nested run skips dispatch's checks, among them the
// file-access rules of the servers, so only commands that take no file may be reached this way.
constexpr std::string_view NESTED[] = {
    "layer.newFillLayer.pattern", "shape.create", "edit.definePattern",
    "pattern.rename",             "pattern.delete", "tools.setBrush",
};

}  // namespace

// The order decides the error: an unknown id is reported first, then one outside NESTED, and only
// then is the command's own `enabled` test run, if it has one.
EngineResult<Value> call(Session& session, std::string_view id, const Value& params) {
  const CommandSpec* spec = commands::find(id);
  if (!spec) return fail(EngineError::unknown_command(std::string(id)));
  if (std::ranges::find(NESTED, id) == std::end(NESTED))
    return fail(EngineError::unavailable(std::string(id), "it cannot run inside another command"));
  if (spec->enabled) {
    if (auto ok = spec->enabled(session); !ok) return fail(EngineError::unavailable(std::string(id), ok.error()));
  }
  if (!spec->handler) return fail(EngineError::unknown_command(std::string(id)));
  // The handler is given this copy, which lives until it returns, and not the caller's value.
  const Value owned = params;
  params::reads_as_params(owned, params);
  return spec->handler(session, id, owned);
}

}  // namespace presets

}  // namespace ostrel::engine
