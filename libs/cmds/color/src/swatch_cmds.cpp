// The Swatches panel commands: single swatches, groups, the built-in reset and .aco/.ase exchange.
// Every change raises the preference and preset revisions once; nothing touches a document.
#include "swatch_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/swatches.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "swatch_mapping.hpp"

namespace ostrel::cmds::swatch_cmds {

using namespace engine;
using base::json::Value;

namespace {

// Keeps the swatch library, an ordered list of named groups held in the session's presets, and
// binds its commands through `install`. Commands find a swatch by name or by a running index over
// the groups, check their parameters, then edit the live vector and call `changed`. Checks come
// before edits because there is no rollback: a failing command must return while the library is
// still intact. Import and export go through the swatch file reader and writer, with import
// building a merged copy that replaces the library at the end.
constexpr std::size_t MAX_SWATCHES = 100'000;
// Both limits are inclusive: a library with 99,999 swatches takes one more and one with 100,000 is
// full. Commands that add swatches or groups have to test them before changing the library.
constexpr std::size_t MAX_GROUPS = 10'000;

using Groups = std::vector<SwatchGroup>;
using Position = std::pair<std::size_t, std::size_t>;

// Cuts through utf8_prefix rather than `substr`, which could split a multi-byte character and
// leave an invalid name.
std::string cut(std::string_view s) {
  return std::string(base::utf8_prefix(s, 255));
}

// A string member that is not blank once trimmed.
std::optional<std::string> text_member(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = trimmed(v->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

// Counts swatches across the groups, not groups: a library of empty groups counts as 0, and
// has_swatches relies on that.
std::size_t count(const Groups& groups) {
  std::size_t n = 0;
  for (const SwatchGroup& g : groups) n += g.items.size();
  return n;
}

// To be called once, after the edit is complete. Commands that only read the library, such as
// `list`, `use` and `export_`, do not call it.
void changed(Session& session) {
  engine::presets::mark_changed(session);
}

// Returns the live library, not a copy. Adding or erasing a group can invalidate references to
// other groups and their items, so take those references after the group list has its final shape.
Groups& library(Session& session) {
  return session.presets().swatches;
}

// Gives the swatch's converted RGB as `#rrggbb`. Non-finite channels become 0 and the others are
// clamped before rounding, so each channel fits two digits: 0.5 gives 127.5, rounds to 128 and
// prints as `80`.
std::string hex_of(const SwatchConv& conv, const SwatchColor& color) {
  const auto rgb = conv.rgb(color);
  const auto byte = [](float v) {
    const float c = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    return std::min<long>(std::lround(c * 255.0f), 255);
  };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

}  // namespace

// Separates three cases: absent or null gives an empty optional, usable text gives the trimmed and
// shortened name, and blank text or another type is an error. Callers must test the result first
// and then the optional inside it.
EngineResult<std::optional<std::string>> name_param(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = params::member(params, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) {
    std::string t = trimmed(v->get<std::string>());
    if (!t.empty()) return cut(t);
  }
  return fail(params::bad(id, fmt::format("`{}` must be a non-empty string", key)));
}

// Finds one swatch for the single-item commands. A non-blank `swatch` name takes precedence over
// `index`, and `group` narrows only the search by name. With duplicate names the first in library
// order is taken.
EngineResult<Position> locate(const Groups& groups, const Value& params, std::string_view id) {
  if (const auto name = text_member(params, "swatch")) {
    const auto group = text_member(params, "group");
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (group && groups[g].name != *group) continue;
      for (std::size_t i = 0; i < groups[g].items.size(); ++i) {
        if (groups[g].items[i].name == *name) return Position{g, i};
      }
    }
    return fail(params::bad(id, fmt::format("no swatch \"{}\" (see swatches.list)", base::echoed(*name))));
  }
  const Value* index = params::member(params, "index");
  if (!index) return fail(params::bad(id, "give `swatch` (a name) or `index`"));
  const auto n = params::non_negative(*index);
  if (!n) return fail(params::bad(id, "`index` must be a non-negative integer"));
  // The index runs through the groups as one list. With groups of 3 and 5 swatches, index 4 passes
  // the first group, leaves 1 and gives position {1, 1}. Empty groups are stepped over, because
  // nothing is less than 0.
  std::uint64_t left = *n;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (left < groups[g].items.size()) return Position{g, static_cast<std::size_t>(left)};
    left -= groups[g].items.size();
  }
  return fail(params::bad(id, fmt::format("no swatch at index {} (the panel has {})", *n, count(groups))));
}

// Matches the exact name and returns the first hit. The index is valid only until the group list
// changes.
EngineResult<std::size_t> group_of(const Groups& groups, std::string_view name, std::string_view id) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].name == name) return g;
  }
  return fail(params::bad(id, fmt::format("no swatch group \"{}\"", base::echoed(name))));
}

// Built once per list of names so that each lookup need not scan the library. `emplace` does not
// overwrite, so the first swatch of a duplicate name wins, as in `locate`. The positions go stale
// as soon as the library is edited.
std::unordered_map<std::string, Position> index_by_name(const Groups& groups, const std::optional<std::string>& group) {
  std::unordered_map<std::string, Position> out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (group && groups[g].name != *group) continue;
    for (std::size_t i = 0; i < groups[g].items.size(); ++i) out.emplace(groups[g].items[i].name, Position{g, i});
  }
  return out;
}

// Returns the name itself when it is free, else appends the first free number from 1: with `Group`
// and `Group 1` present it gives `Group 2`. An unchanged result therefore means the name is free,
// which rename_group uses as its test.
std::string unique_group(const Groups& groups, std::string_view name) {
  const auto taken = [&](std::string_view n) {
    return std::any_of(groups.begin(), groups.end(), [&](const SwatchGroup& g) { return g.name == n; });
  };
  if (!taken(name)) return std::string(name);
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{} {}", name, n);
    if (!taken(candidate)) return candidate;
  }
}

namespace {

// Positions of the listed names, sorted in library order and each once.
EngineResult<std::vector<Position>> listed(const Groups& groups, const Value& list, const std::optional<std::string>& group,
                                           std::string_view id, std::string_view key, std::string_view missing) {
  const auto names = index_by_name(groups, group);
  // The set drops repeated names and orders positions by group and then by item, which is the
  // order take_out requires.
  std::set<Position> out;
  for (const Value& v : list) {
    if (!v.is_string()) return fail(params::bad(id, fmt::format("`{}` names must be strings", key)));
    // Names are looked up exactly as given, without the trimming that text_member applies to a
    // single name.
    const auto it = names.find(v.get<std::string>());
    // `missing` is chosen by the caller at run time, so it needs `fmt::runtime`, and it must have
    // one placeholder for the name.
    if (it == names.end()) return fail(params::bad(id, fmt::format(fmt::runtime(missing), base::echoed(v.get<std::string>()))));
    out.insert(it->second);
  }
  return std::vector<Position>(out.begin(), out.end());
}

// Removes the swatches at the positions (sorted ascending) and returns them in library order.
std::vector<Swatch> take_out(Groups& groups, const std::vector<Position>& positions) {
  std::vector<Swatch> out(positions.size());
  // Goes from the last position to the first, so an erase never shifts a position still to be
  // handled. For {0,1} and {0,3}, item 3 goes first and item 1 is still in place. Filling `out[k]`
  // from the back keeps library order.
  for (std::size_t k = positions.size(); k-- > 0;) {
    auto& items = groups[positions[k].first].items;
    out[k] = std::move(items[positions[k].second]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(positions[k].second));
  }
  return out;
}

// Converts each colour for display with a single converter made for the whole listing. The `kind`
// entry appears just for global and spot swatches, so a reader has to take its absence as process.
EngineResult<Value> list(Session& session, const Value&) {
  const SwatchConv conv = SwatchConv::with(session);
  Value groups = Value::array();
  for (const SwatchGroup& g : library(session)) {
    Value items = Value::array();
    for (const Swatch& s : g.items) {
      Value entry = s.color.to_json();
      entry["name"] = s.name;
      entry["hex"] = hex_of(conv, s.color);
      if (s.kind == SwatchKind::Global) entry["kind"] = "global";
      if (s.kind == SwatchKind::Spot) entry["kind"] = "spot";
      items.push_back(std::move(entry));
    }
    groups.push_back(Value{{"name", g.name}, {"swatches", std::move(items)}});
  }
  return Value{{"groups", std::move(groups)}, {"count", count(library(session))}};
}

// Adds one swatch, creating the group if it does not exist yet. Colour, kind, names and index are
// settled first, and the library is touched only from the choice of the target group on.
EngineResult<Value> add(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.add";
  Groups& groups = library(session);
  SwatchColor color;
  if (const Value* c = params::member(params, "color"); c && !c->is_null()) {
    auto parsed = SwatchColor::from_param(*c);
    if (!parsed) return fail(params::bad(ID, parsed.error()));
    color = *parsed;
  } else {
    const auto& fg = session.tools.foreground;
    // Without a colour parameter the current foreground is used. Its channels are made finite and
    // clamped to 0..1 before they are stored, and the alpha is not taken over.
    for (int k = 0; k < 3; ++k) color.v[k] = std::isfinite(fg[k]) ? std::clamp(fg[k], 0.0f, 1.0f) : 0.0f;
  }
  SwatchKind kind = SwatchKind::Process;
  if (const Value* k = params::member(params, "kind"); k && k->is_string()) {
    const std::string t = trimmed(k->get<std::string>());
    if (t == "global") kind = SwatchKind::Global;
    else if (t == "spot") kind = SwatchKind::Spot;
    else if (!t.empty() && t != "process" && t != "normal")
      return fail(params::bad(ID, fmt::format("unknown kind `{}` (process|global|spot)", base::echoed(t))));
  }
  if (count(groups) > MAX_SWATCHES - 1)
    return fail(params::bad(ID, fmt::format("the Swatches panel is full ({} swatches)", MAX_SWATCHES)));
  auto group = name_param(params, "group", ID);
  if (!group) return fail(std::move(group.error()));
  auto name = name_param(params, "name", ID);
  if (!name) return fail(std::move(name.error()));
  std::string final_name;
  if (*name) {
    // A name already in use is not an error here, unlike in `rename`; unique_name supplies the
    // name to store, and the reply returns it.
    final_name = presets::unique_name(groups, **name);
  } else {
    for (std::uint64_t n = 1;; ++n) {
      final_name = fmt::format("Color Swatch {}", n);
      // unique_name returning its input means the name is free, so the loop stops at the lowest
      // unused number.
      if (presets::unique_name(groups, final_name) == final_name) break;
    }
  }
  // The index is read before any group is created, so a refused index changes nothing.
  const Value* index = params::member(params, "index");
  std::optional<std::uint64_t> at;
  if (index && !index->is_null()) {
    at = params::non_negative(*index);
    if (!at) return fail(params::bad(ID, "`index` must be a non-negative integer"));
  }
  std::size_t target = 0;
  if (!*group) {
    // Without a group name the swatch goes into the first group, and an empty library first gets a
    // group called `Swatches` so that index 0 exists.
    if (groups.empty()) groups.push_back({"Swatches", {}});
  } else {
    const auto found = std::find_if(groups.begin(), groups.end(), [&](const SwatchGroup& g) { return g.name == **group; });
    if (found != groups.end()) {
      target = static_cast<std::size_t>(found - groups.begin());
    } else {
      if (groups.size() > MAX_GROUPS - 1) return fail(params::bad(ID, "too many swatch groups"));
      groups.push_back({**group, {}});
      target = groups.size() - 1;
    }
  }
  // Taken only after a possible `push_back` on `groups`, which could have moved the groups in
  // memory.
  auto& items = groups[target].items;
  // An index past the end means append: index 10 in a group of 4 inserts at position 4, and the
  // reply gives that real position.
  const std::size_t position = at ? static_cast<std::size_t>(std::min<std::uint64_t>(*at, items.size())) : items.size();
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), Swatch{final_name, color, kind});
  changed(session);
  return Value{{"name", final_name}, {"group", groups[target].name}, {"index", position}};
}

// Accepts a list of names in `swatch` or the single forms `locate` understands. One unknown name
// in the list fails the command before anything is removed. An empty list is valid and deletes
// nothing.
EngineResult<Value> remove(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.delete";
  Groups& groups = library(session);
  std::vector<Position> positions;
  if (const Value* many = params::member(params, "swatch"); many && many->is_array()) {
    auto found = listed(groups, *many, text_member(params, "group"), ID, "swatch", "no swatch \"{}\" (see swatches.list)");
    if (!found) return fail(std::move(found.error()));
    positions = std::move(*found);
  } else {
    auto one = locate(groups, params, ID);
    if (!one) return fail(std::move(one.error()));
    positions.push_back(*one);
  }
  Value names = Value::array();
  // The swatches have already left the library when take_out returns, so their names can be moved
  // into the reply.
  for (Swatch& s : take_out(groups, positions)) names.push_back(std::move(s.name));
  changed(session);
  return Value{{"deleted", std::move(names)}};
}

// Unlike `add`, a clash is refused rather than numbered.
EngineResult<Value> rename(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.rename";
  Groups& groups = library(session);
  auto at = locate(groups, params, ID);
  if (!at) return fail(std::move(at.error()));
  auto name = name_param(params, "name", ID);
  if (!name) return fail(std::move(name.error()));
  if (!*name) return fail(params::bad(ID, "missing `name`"));
  Swatch& swatch = groups[at->first].items[at->second];
  // The first test lets a swatch keep its own name; without it, the swatch itself would make the
  // name look taken.
  if (**name != swatch.name && presets::unique_name(groups, **name) != **name)
    return fail(params::bad(ID, fmt::format("a swatch named \"{}\" already exists", **name)));
  swatch.name = **name;
  changed(session);
  return Value{{"name", swatch.name}};
}

// Moves a swatch within its group or to another one. Target group and position are both checked
// before the swatch is taken out, since a failure after that would lose it.
EngineResult<Value> move(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.move";
  Groups& groups = library(session);
  auto at = locate(groups, params, ID);
  if (!at) return fail(std::move(at.error()));
  auto to = name_param(params, "to", ID);
  if (!to) return fail(std::move(to.error()));
  std::size_t target = at->first;
  if (*to) {
    auto g = group_of(groups, **to, ID);
    if (!g) return fail(std::move(g.error()));
    target = *g;
  }
  std::optional<std::uint64_t> position;
  if (const Value* p = params::member(params, "position"); p && !p->is_null()) {
    position = params::non_negative(*p);
    if (!position) return fail(params::bad(ID, "`position` must be a non-negative integer"));
  }
  auto& from = groups[at->first].items;
  Swatch swatch = std::move(from[at->second]);
  // Erased before the target size is read, so `position` counts in the list without the swatch.
  // Moving A in A, B, C to position 1 gives B, A, C, and within one group the largest place is the
  // size less one.
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->second));
  auto& into = groups[target].items;
  const std::size_t place = position ? static_cast<std::size_t>(std::min<std::uint64_t>(*position, into.size())) : into.size();
  into.insert(into.begin() + static_cast<std::ptrdiff_t>(place), std::move(swatch));
  changed(session);
  return Value{{"group", groups[target].name}, {"position", place}};
}

// Changes the session's tool colour and not the library, hence the const reference and no call to
// `changed`.
EngineResult<Value> use(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.use";
  const Groups& groups = library(session);
  auto at = locate(groups, params, ID);
  if (!at) return fail(std::move(at.error()));
  const std::string target = text_member(params, "target").value_or("foreground");
  if (target != "foreground" && target != "background")
    return fail(params::bad(ID, fmt::format("unknown target `{}` (foreground|background)", base::echoed(target))));
  const Swatch& swatch = groups[at->first].items[at->second];
  const SwatchConv conv = SwatchConv::with(session);
  // Tool colours are RGB, so the swatch is converted first; the alpha is set to 1, making the
  // colour opaque.
  const auto rgb = conv.rgb(swatch.color);
  (target == "foreground" ? session.tools.foreground : session.tools.background) = {rgb[0], rgb[1], rgb[2], 1.0f};
  return Value{{"swatch", swatch.name}, {"target", target}, {"hex", hex_of(conv, swatch.color)}};
}

// Creates a group, empty or filled with swatches taken from their present groups. The list is
// fully resolved before take_out runs, so an unknown name leaves the swatches where they are.
EngineResult<Value> new_group(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.newGroup";
  Groups& groups = library(session);
  if (groups.size() >= MAX_GROUPS) return fail(params::bad(ID, "too many swatch groups"));
  auto name = name_param(params, "name", ID);
  if (!name) return fail(std::move(name.error()));
  std::vector<Position> positions;
  if (const Value* list = params::member(params, "swatches")) {
    if (!list->is_array()) return fail(params::bad(ID, "`swatches` must be a list of names"));
    auto found = listed(groups, *list, std::nullopt, ID, "swatches", "no swatch \"{}\"");
    if (!found) return fail(std::move(found.error()));
    positions = std::move(*found);
  }
  // A name in use gets a number instead of an error, so repeated calls without a name give
  // `Group`, `Group 1`, `Group 2`.
  const std::string final_name = unique_group(groups, name->value_or("Group"));
  // The source groups stay in the library even when this empties them. Moving must come before
  // `push_back`, though the order does not affect the positions, as the new group is added at the
  // end.
  std::vector<Swatch> moved = take_out(groups, positions);
  const std::size_t n = moved.size();
  groups.push_back({final_name, std::move(moved)});
  changed(session);
  return Value{{"group", final_name}, {"moved", n}};
}

EngineResult<Value> rename_group(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.renameGroup";
  Groups& groups = library(session);
  auto group = name_param(params, "group", ID);
  if (!group) return fail(std::move(group.error()));
  if (!*group) return fail(params::bad(ID, "missing `group`"));
  auto name = name_param(params, "name", ID);
  if (!name) return fail(std::move(name.error()));
  if (!*name) return fail(params::bad(ID, "missing `name`"));
  auto g = group_of(groups, **group, ID);
  if (!g) return fail(std::move(g.error()));
  // Renaming a group to its present name passes; any other name must be free, which unique_group
  // shows by returning it unchanged.
  if (**name != **group && unique_group(groups, **name) != **name)
    return fail(params::bad(ID, fmt::format("a group named \"{}\" already exists", **name)));
  groups[*g].name = **name;
  changed(session);
  return Value{{"group", **name}};
}

// Deletes a group with its swatches, or with `keepSwatches` hands them to a neighbouring group.
EngineResult<Value> delete_group(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.deleteGroup";
  Groups& groups = library(session);
  auto group = name_param(params, "group", ID);
  if (!group) return fail(std::move(group.error()));
  if (!*group) return fail(params::bad(ID, "missing `group`"));
  bool keep = false;
  if (const Value* k = params::member(params, "keepSwatches"); k && !k->is_null()) {
    if (!k->is_boolean()) return fail(params::bad(ID, "`keepSwatches` must be true or false"));
    keep = k->get<bool>();
  }
  auto g = group_of(groups, **group, ID);
  if (!g) return fail(std::move(g.error()));
  // Tested before the erase, because with a single group there would be no group left to receive
  // the swatches.
  if (keep && groups.size() == 1) return fail(params::bad(ID, "there is no other group to keep the swatches in"));
  // The items are moved out first, since erasing the group destroys whatever it still holds.
  std::vector<Swatch> items = std::move(groups[*g].items);
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(*g));
  const std::size_t n = items.size();
  if (keep) {
    // Index 0 now refers to the group after the erased one. Deleting group 2 passes its swatches
    // to group 1, and deleting group 0 passes them to the former group 1. They are appended after
    // the swatches already there.
    auto& into = groups[*g == 0 ? 0 : *g - 1].items;
    for (Swatch& s : items) into.push_back(std::move(s));
  }
  changed(session);
  return Value{{"group", **group}, {keep ? "kept" : "deleted", n}};
}

// Replaces the library with the built-in groups, or with `append` adds them behind the existing
// ones.
EngineResult<Value> reset(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.reset";
  bool append = false;
  if (const Value* a = params::member(params, "append"); a && !a->is_null()) {
    if (!a->is_boolean()) return fail(params::bad(ID, "`append` must be true or false"));
    append = a->get<bool>();
  }
  Groups builtin = swatches::builtin();
  Groups& groups = library(session);
  if (!append) {
    groups = std::move(builtin);
  } else {
    // The limits concern the append branch, where the built-in set comes on top of a library that
    // may already be nearly full. The test precedes the first `push_back`, so a refusal adds no
    // groups.
    if (count(groups) + count(builtin) > MAX_SWATCHES || groups.size() + builtin.size() > MAX_GROUPS)
      return fail(params::bad(ID, "the Swatches panel is full"));
    for (SwatchGroup& g : builtin) {
      // Names are made unique as each group is added, so a second append gives numbered groups
      // instead of duplicates that a search by name could not reach.
      g.name = unique_group(groups, g.name);
      for (Swatch& s : g.items) s.name = presets::unique_name(groups, s.name);
      groups.push_back(std::move(g));
    }
  }
  changed(session);
  return Value{{"groups", groups.size()}, {"count", count(groups)}};
}

// ---- Files ----

std::string b64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters, so the division rounds up: 4 bytes
  // give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes at the end count as 0, and the last characters become `=` to show how many
    // were missing. The single byte 0x4D gives `TQ==`.
    const std::uint32_t n = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? ALPHABET[n & 63] : '=');
  }
  return out;
}

// Gives the text after the last dot of the file name, in its original case: `a.b.ASE` gives `ASE`.
// A leading dot does not start an extension, so `.ase` gives none.
std::optional<std::string> extension_of(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  // `..` needs its own test because its last dot is at index 1 and would otherwise pass as an
  // empty extension.
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::is_utf8(ext)) return std::nullopt;
  return ext;
}

// Reads a swatch file and appends it to the library or replaces the library with it. All work is
// done on the `merged` copy, so each error return leaves the session's swatches as they were.
EngineResult<Value> import(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.import";
  auto file = engine::file_access::file_bytes(params, ID, ".aco or .ase file");
  if (!file) return fail(std::move(file.error()));
  // An explicit `format` wins, then the leading bytes of the file, and the path's extension is
  // only a last resort. A file with a wrong extension is thus still read by its content.
  std::optional<Format> format;
  if (const auto f = text_member(params, "format")) {
    format = Format::parse(*f);
    if (!format) return fail(params::bad(ID, fmt::format("unknown format `{}` (aco|ase)", base::echoed(*f))));
  } else if (file->bytes.size() >= 4 && std::equal(file->bytes.begin(), file->bytes.begin() + 4, "ASEF")) {
    format = Format{Format::Ase};
  } else if (file->bytes.size() >= 2 && file->bytes[0] == 0 && (file->bytes[1] == 1 || file->bytes[1] == 2)) {
    format = Format{Format::Aco};
  } else if (const auto path = text_member(params, "path")) {
    if (const auto ext = extension_of(*path)) format = Format::parse(*ext);
  }
  if (!format) return fail(params::bad(ID, "not an .aco or .ase swatch file"));
  bool replace = false;
  if (const auto mode = text_member(params, "mode")) {
    if (*mode != "append" && *mode != "replace")
      return fail(params::bad(ID, fmt::format("unknown mode `{}` (append|replace)", base::echoed(*mode))));
    replace = *mode == "replace";
  }
  auto group = name_param(params, "group", ID);
  if (!group) return fail(std::move(group.error()));
  // The group name handed to the reader is the given one, else the file's name, trimmed and cut
  // like other names. The fixed fallback covers a name that is blank after trimming.
  std::string default_group = group->value_or(cut(trimmed(file->name)));
  if (default_group.empty()) default_group = "Imported Swatches";
  auto read = read_file(file->bytes, *format, default_group);
  if (!read) return fail(params::bad(ID, read.error()));
  // In replace mode the merge starts empty, so existing swatches count neither towards the limits
  // nor as name clashes.
  Groups merged = replace ? Groups{} : library(session);
  if (count(merged) + count(read->groups) > MAX_SWATCHES || merged.size() + read->groups.size() > MAX_GROUPS) {
    return fail(params::bad(
        ID, fmt::format("too many swatches: the panel holds at most {} in {} groups", MAX_SWATCHES, MAX_GROUPS)));
  }
  // Name sets with, for every name that collided, the next number to try.
  struct Names {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, std::uint64_t> next;
    // Returns the name if it is new, else the first free numbered form, and reserves the result.
    // With `Red` taken and `first` 2, two more claims give `Red 2` and `Red 3`. `next` remembers
    // where to continue, so a file with thousands of equal names does not retry every number from
    // the start.
    std::string claim(const std::string& name, std::uint64_t first) {
      if (taken.insert(name).second) return name;
      std::uint64_t& n = next.try_emplace(name, first).first->second;
      for (;; ++n) {
        std::string candidate = fmt::format("{} {}", name, n);
        // The insert both tests and reserves the candidate, so a numbered name that already exists
        // in the library or file is skipped.
        if (taken.insert(candidate).second) {
          ++n;
          return candidate;
        }
      }
    }
  };
  Names group_names;
  Names swatch_names;
  for (const SwatchGroup& g : merged) {
    group_names.taken.insert(g.name);
    for (const Swatch& s : g.items) swatch_names.taken.insert(s.name);
  }
  Value imported_groups = Value::array();
  // Counted before the loop, which moves the groups out of `read`.
  const std::size_t imported = count(read->groups);
  for (SwatchGroup& g : read->groups) {
    // Group numbers start at 1 and swatch numbers at 2, so a second `Reds` group becomes `Reds 1`
    // while a second `Red` swatch becomes `Red 2`. Both also resolve duplicates within the
    // imported file itself.
    g.name = group_names.claim(g.name, 1);
    for (Swatch& s : g.items) s.name = swatch_names.claim(s.name, 2);
    imported_groups.push_back(g.name);
    merged.push_back(std::move(g));
  }
  // The single point where the import takes effect; nothing after it returns an error.
  library(session) = std::move(merged);
  changed(session);
  Value warnings = Value::array();
  for (std::string& w : read->warnings) warnings.push_back(std::move(w));
  return Value{{"format", std::string(format->name())},
               {"mode", replace ? "replace" : "append"},
               {"groups", std::move(imported_groups)},
               {"count", imported},
               {"warnings", std::move(warnings)}};
}

// Writes the whole library, one group or a chosen list to a file, or returns the data in the reply
// if no path is given. The trailing underscore is needed because `export` is a C++ keyword.
EngineResult<Value> export_(Session& session, const Value& params) {
  constexpr std::string_view ID = "swatches.export";
  const std::optional<std::string> path = text_member(params, "path");
  Format format{Format::Aco};
  if (const auto f = text_member(params, "format")) {
    const auto parsed = Format::parse(*f);
    if (!parsed) return fail(params::bad(ID, fmt::format("unknown format `{}` (aco|ase)", base::echoed(*f))));
    format = *parsed;
  } else if (path) {
    const auto ext = extension_of(*path);
    const auto parsed = ext ? Format::parse(*ext) : std::nullopt;
    // The extension is only a hint: `.ase` selects ASE, and any other or missing extension keeps
    // the ACO default instead of failing. An explicit `format` is checked strictly.
    if (parsed && parsed->kind == Format::Ase) format = *parsed;
  }
  const Groups& groups = library(session);
  auto group = name_param(params, "group", ID);
  if (!group) return fail(std::move(group.error()));
  // A copy, since the filter below drops swatches and groups that must stay in the library.
  Groups selection;
  if (*group) {
    auto g = group_of(groups, **group, ID);
    if (!g) return fail(std::move(g.error()));
    selection.push_back(groups[*g]);
  } else {
    selection = groups;
  }
  if (const Value* list = params::member(params, "swatches")) {
    if (!list->is_array()) return fail(params::bad(ID, "`swatches` must be a list of names"));
    // Looked up in the selection, so the positions index the copy and a name outside the chosen
    // group is reported as missing.
    auto found = listed(selection, *list, std::nullopt, ID, "swatches", "no swatch \"{}\"");
    if (!found) return fail(std::move(found.error()));
    Groups kept;
    for (std::size_t g = 0; g < selection.size(); ++g) {
      SwatchGroup out{selection[g].name, {}};
      // The positions come sorted, so the swatches are written in library order whatever the order
      // of the request. Groups left without a swatch are dropped.
      for (const Position& p : *found) {
        if (p.first == g) out.items.push_back(selection[g].items[p.second]);
      }
      if (!out.items.empty()) kept.push_back(std::move(out));
    }
    selection = std::move(kept);
  }
  // Covers an empty group and an empty `swatches` list, which can both get here although the
  // command requires a non-empty library.
  if (count(selection) == 0) return fail(params::bad(ID, "no swatches to export"));
  auto written = write_file(selection, format);
  if (!written) return fail(params::bad(ID, written.error()));
  Value warnings = Value::array();
  for (std::string& w : written->warnings) warnings.push_back(std::move(w));
  Value out{{"format", std::string(format.name())},
            {"count", written->count},
            {"bytes", written->bytes.size()},
            {"warnings", std::move(warnings)}};
  if (path) {
    // Write access is checked before the file system is touched, and a refusal is returned with
    // its own error.
    if (auto allowed = engine::file_access::check(*path, engine::file_access::Access::Write); !allowed)
      return fail(std::move(allowed.error()));
    format::atomic::RealFs fs;
    if (auto w = format::atomic::atomic_write_with(fs, 0, 0, *path, written->bytes, engine::file_access::reader_wait()); !w)
      return fail(EngineError::failed(w.error().message()));
    out["path"] = *path;
  } else {
    // JSON text cannot carry raw bytes, so the file content is returned as Base64; `bytes` gives
    // the size before encoding.
    out["data"] = b64_encode(written->bytes);
  }
  return out;
}

std::expected<void, std::string> has_swatches(const Session& session) {
  if (count(session.presets().swatches) == 0)
    return std::unexpected(std::string("the Swatches panel is empty"));
  return {};
}

// Weaker than has_swatches: a library of empty groups passes, so such groups can still be renamed
// or deleted.
std::expected<void, std::string> has_groups(const Session& session) {
  if (session.presets().swatches.empty()) return std::unexpected(std::string("there are no swatch groups"));
  return {};
}

}  // namespace

// Binds each command id to its predicate and handler. Commands that need an existing swatch use
// has_swatches and those that act on a group use has_groups, while those that can start from an
// empty library are always enabled. The ids must match the `ID` constants in the handlers, which
// are used in their error messages.
void install(engine::Installer& in) {
  using engine::commands::always;
  in.bind("swatches.list", always, list);
  in.bind("swatches.add", always, add).own_words("swatches.add", {"name", "group", "index"});
  in.bind("swatches.delete", has_swatches, remove);
  in.bind("swatches.rename", has_swatches, rename).own_words("swatches.rename", {"name"});
  in.bind("swatches.move", has_swatches, move).own_words("swatches.move", {"position"});
  in.bind("swatches.newGroup", always, new_group).own_words("swatches.newGroup", {"name", "swatches"});
  in.bind("swatches.renameGroup", has_groups, rename_group)
      .own_words("swatches.renameGroup", {"group", "name"});
  in.bind("swatches.deleteGroup", has_groups, delete_group)
      .own_words("swatches.deleteGroup", {"group", "keepSwatches"});
  in.bind("swatches.use", has_swatches, use);
  in.bind("swatches.reset", always, reset).own_words("swatches.reset", {"append"});
  in.bind("swatches.import", always, import);
  in.bind("swatches.export", has_swatches, export_).own_words("swatches.export", {"group", "swatches"});
}

}  // namespace ostrel::cmds::swatch_cmds
