// Brush preset groups and nested folders, the way the Brushes panel shows them. A group or folder has
// no record of its own: every preset carries its group name and folder path, and the order of the
// preset list is the only order, so each command here rearranges that one list.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushPreset;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// Counted in characters as chars() sees them, not in bytes.
constexpr std::size_t MAX_NAME = 255;
// The most names a folder path may have. It is checked when a path is read from the parameters and
// again when a move nests one path below another.
constexpr std::size_t MAX_DEPTH = 32;

using Path = std::vector<std::string>;
using List = std::vector<BrushPreset>;

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  // Steps by the decoded length, so a two-byte letter such as é counts once. Bytes that are not
  // valid UTF-8 are replaced rather than refused and still count.
  for (std::size_t at = 0; at < text.size(); ++n) at += base::decode_utf8(text, at, base::Utf8Invalid::Replace).length;
  return n;
}

const Value* given(const Value& params, std::string_view key) {
  // An explicit null is treated like a missing key, so a caller may send either to leave an option
  // out.
  const Value* v = engine::params::member(params, key);
  return v && !v->is_null() ? v : nullptr;
}

bool begins_with(const Path& path, const Path& prefix) {
  // The size test must come first, because std::equal reads as many names from the path as the
  // prefix has. Whole names are compared: {"Ink", "Wet"} begins with {"Ink"}, but {"Inks"} does
  // not. An empty prefix matches any path.
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool in_subtree(const BrushPreset& p, std::string_view group, const Path& folder) {
  // Takes the folder itself and whatever is nested below it. With an empty folder path this is the
  // whole group, which lets the commands treat groups and folders alike.
  return p.group == group && begins_with(p.folder, folder);
}

std::string joined(const Path& path) {
  // For messages only. A name may itself contain a slash, so the result cannot be split back into
  // a path.
  return fmt::format("{}", fmt::join(path, "/"));
}

Value path_json(const Path& path) {
  // Starts as an array so that the top of a group is reported as [] and not as null.
  Value out = Value::array();
  for (const std::string& name : path) out.push_back(name);
  return out;
}

// A required name, trimmed: "missing `key`" when absent, not a string or blank.
EngineResult<std::string> text(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_string()) return fail(bad(id, fmt::format("missing `{}`", key)));
  // Trimming comes before the blank and length tests, so surrounding spaces neither count nor pass
  // for a name. The trimmed text is what callers store.
  std::string out(engine::white_space::trim(v->get_ref<const std::string&>()));
  if (out.empty()) return fail(bad(id, fmt::format("missing `{}`", key)));
  if (chars(out) > MAX_NAME) return fail(bad(id, fmt::format("`{}` is longer than {} characters", key, MAX_NAME)));
  return out;
}

std::optional<std::size_t> index_of(const List& presets, std::string_view name) {
  // Preset names are matched by same_name, whereas groups and folders are compared exactly. The
  // index holds only until the list is rearranged.
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (same_name(presets[i].name, name)) return i;
  return std::nullopt;
}

EngineResult<std::size_t> find(const List& presets, const Value& params, std::string_view key, std::string_view id) {
  auto name = text(params, key, id);
  if (!name) return fail(std::move(name.error()));
  // A missing name and an unknown one give different messages, the first from text() and the
  // second from the line below.
  if (auto at = index_of(presets, *name)) return *at;
  return fail(bad(id, fmt::format("no brush preset named `{}`", base::echoed(*name))));
}

std::size_t position_in_group(const List& presets, std::size_t index) {
  if (index >= presets.size()) return 0;
  // Counts the group's presets that come before this one. With groups A, B, A the preset at index
  // 2 has position 1, because the B in between does not count.
  return static_cast<std::size_t>(std::count_if(presets.begin(), presets.begin() + static_cast<std::ptrdiff_t>(index),
                                                [&](const BrushPreset& p) { return p.group == presets[index].group; }));
}

EngineResult<void> group_block(const List& presets, std::string_view group, std::string_view id) {
  // A group exists only as long as some preset carries its name, so this is the whole test. The
  // empty name passes if there are ungrouped presets.
  if (std::ranges::any_of(presets, [&](const BrushPreset& p) { return p.group == group; })) return {};
  return fail(bad(id, fmt::format("no brush preset group named `{}`", group)));
}

std::vector<std::string> group_order(const List& presets) {
  std::vector<std::string> out;
  // Groups are ordered by their first preset, and a group's presets need not be next to each
  // other: A, B, A gives A, B.
  for (const BrushPreset& p : presets)
    if (std::ranges::find(out, p.group) == out.end()) out.push_back(p.group);
  return out;
}

std::vector<std::string> subfolder_order(const List& presets, std::string_view group, const Path& folder) {
  std::vector<std::string> out;
  for (const BrushPreset& p : presets) {
    // The path must be strictly longer than the folder, since the next line reads the name just
    // below it. For folder {"X"} the path {"X", "Y", "Z"} yields "Y", and a preset directly in
    // {"X"} yields nothing.
    if (p.group != group || p.folder.size() <= folder.size() || !begins_with(p.folder, folder)) continue;
    const std::string& name = p.folder[folder.size()];
    if (std::ranges::find(out, name) == out.end()) out.push_back(name);
  }
  return out;
}

// An optional group name; "" names the ungrouped presets. The length counts before trimming.
EngineResult<std::optional<std::string>> group_param(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = given(params, key);
  // Absent and "" are different answers: no value leaves the choice to the caller, while the empty
  // string picks the ungrouped presets.
  if (!v) return std::optional<std::string>{};
  if (!v->is_string() || chars(v->get_ref<const std::string&>()) > MAX_NAME)
    return fail(bad(id, fmt::format("`{}` must be a group name (string, at most {} characters)", key, MAX_NAME)));
  return std::optional<std::string>(std::string(engine::white_space::trim(v->get_ref<const std::string&>())));
}

EngineResult<std::optional<Path>> folder_list(const Value* v, std::string_view id) {
  // No value means the caller did not say. An empty array is a real answer, the top of the group,
  // and comes back as an empty path.
  if (!v || v->is_null()) return std::optional<Path>{};
  const auto refuse = [&] {
    return fail(bad(id, fmt::format("`folder` must be a list of at most {} folder names (non-empty strings of at "
                                    "most {} characters)",
                                    MAX_DEPTH, MAX_NAME)));
  };
  if (!v->is_array() || v->size() > MAX_DEPTH) return refuse();
  Path out;
  for (const Value& e : *v) {
    if (!e.is_string()) return refuse();
    std::string name(engine::white_space::trim(e.get_ref<const std::string&>()));
    // One bad name refuses the whole list, so a path is never shortened silently to the part that
    // was valid.
    if (name.empty() || chars(name) > MAX_NAME) return refuse();
    out.push_back(std::move(name));
  }
  return std::optional<Path>(std::move(out));
}

EngineResult<std::optional<Path>> folder_param(const Value& params, std::string_view id) {
  return folder_list(engine::params::member(params, "folder"), id);
}

EngineResult<void> folder_exists(const List& presets, std::string_view group, const Path& folder, std::string_view id) {
  // The top of a group needs no preset of its own here; both callers have already checked the
  // group with group_block().
  if (folder.empty() || std::ranges::any_of(presets, [&](const BrushPreset& p) { return in_subtree(p, group, folder); }))
    return {};
  return fail(bad(id, fmt::format("no folder `{}` in brush preset group `{}`", joined(folder), group)));
}

// What a group command works on. An empty folder means the whole group.
struct Target {
  std::string group;
  Path folder;
};

EngineResult<Target> target_folder(const List& presets, const Value& params, std::string_view id) {
  auto group = group_param(params, "group", id);
  if (!group) return fail(std::move(group.error()));
  // The group must be given, but it may be "", so the ungrouped presets can be addressed on
  // purpose and not by leaving the key out.
  if (!*group) return fail(bad(id, "missing `group`"));
  if (auto ok = group_block(presets, **group, id); !ok) return fail(std::move(ok.error()));
  auto folder = folder_param(params, id);
  if (!folder) return fail(std::move(folder.error()));
  // The strings are moved out of group here, so the check below has to use the copy in out. Target
  // owns its text and stays valid while the presets are being changed.
  Target out{std::move(**group), folder->value_or(Path{})};
  if (auto ok = folder_exists(presets, out.group, out.folder, id); !ok) return fail(std::move(ok.error()));
  return out;
}

EngineResult<std::optional<std::uint64_t>> index_param(const Value& params, std::string_view id) {
  const Value* v = given(params, "index");
  if (!v) return std::optional<std::uint64_t>{};
  // Accepts a whole number whether it is held as unsigned or as signed, as long as it is not
  // negative. A fraction, or a number held as floating point, is refused.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
    return fail(bad(id, "`index` must be a non-negative integer"));
  return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

// The block at the insertion point `at` of `rest`.
List spliced(List rest, std::size_t at, List block) {
  // Callers may pass a position at or past the end to mean append; inserting beyond the end would
  // be undefined. The position counts in rest, after the moving presets have been taken out.
  at = std::min(at, rest.size());
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
              std::make_move_iterator(block.end()));
  return rest;
}

// Splits the list into the presets `moving` takes and the others, both in order.
template <class Pred>
std::pair<List, List> split(const List& presets, Pred moving) {
  List block, rest;
  // Both lists are copies, so a command can still fail after the split without having touched the
  // session. A block whose presets were scattered comes out in one piece.
  for (const BrushPreset& p : presets) (moving(p) ? block : rest).push_back(p);
  return {std::move(block), std::move(rest)};
}

template <class Pred>
std::size_t first_where(const List& list, Pred pred) {
  // Gives the size of the list when nothing matches, which spliced() turns into an append.
  return static_cast<std::size_t>(std::ranges::find_if(list, pred) - list.begin());
}

// One past the last preset the predicate takes, or none.
template <class Pred>
std::optional<std::size_t> after_last(const List& list, Pred pred) {
  // Counts i one above the index it tests, so the unsigned counter stops at 0 without wrapping.
  // Matches at 1 and 3 give 4, directly usable as an insertion point.
  for (std::size_t i = list.size(); i > 0; --i)
    if (pred(list[i - 1])) return i;
  return std::nullopt;
}

std::size_t position_of(const std::vector<std::string>& names, std::string_view name) {
  // Callers look up a name whose presets they have just put into the list, so the 0 for a missing
  // name is only a fallback.
  const auto at = std::ranges::find(names, name);
  return at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
}

EngineResult<Value> rename(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.rename";
  auto at = find(session.tools.brush_presets(), params, "name", id);
  if (!at) return fail(std::move(at.error()));
  auto name = text(params, "newName", id);
  if (!name) return fail(std::move(name.error()));
  // Clashes with other presets, the current preset's name and the generation counters are handled
  // in rename_at().
  if (auto ok = rename_at(session, *at, *name, id); !ok) return fail(std::move(ok.error()));
  return Value{{"name", *name}};
}

// Works out the target group and folder first and then the insertion point, all on a copy of the
// list. The session is changed in the last steps, so any refusal leaves the presets as they were.
EngineResult<Value> move_preset(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.move";
  const List& presets = session.tools.brush_presets();
  auto moving = find(presets, params, "name", id);
  if (!moving) return fail(std::move(moving.error()));
  std::optional<std::size_t> before;
  if (given(params, "before")) {
    auto b = find(presets, params, "before", id);
    if (!b) return fail(std::move(b.error()));
    // The moving preset is taken out of the list before the other one is looked up, so it cannot
    // serve as its own landmark.
    if (*b == *moving) return fail(bad(id, "`before` names the preset being moved"));
    before = *b;
  }
  auto index = index_param(params, id);
  if (!index) return fail(std::move(index.error()));
  auto folder = folder_param(params, id);
  if (!folder) return fail(std::move(folder.error()));
  auto group = group_param(params, "group", id);
  if (!group) return fail(std::move(group.error()));

  const BrushPreset& self = presets[*moving];
  // An explicit group wins, then the group of the preset named in before, then the preset's own.
  const std::string target_group = *group ? **group : before ? presets[*before].group : self.group;
  // The same order for the folder, with one difference: if the group changes and no folder is
  // known, the preset goes to the top of the new group. A preset in Wet/Round moved with only
  // group Dry does not take Round along.
  const Path target_folder = *folder                    ? **folder
                             : before                   ? presets[*before].folder
                             : target_group == self.group ? self.folder
                                                          : Path{};
  std::string before_name;
  if (before) {
    const BrushPreset& b = presets[*before];
    // These checks fail only when an explicit group or folder contradicts the place of the named
    // preset; without them that place was taken over above.
    if (b.group != target_group) return fail(bad(id, fmt::format("`before` is not in group `{}`", target_group)));
    if (b.folder != target_folder) return fail(bad(id, "`before` is not in that folder"));
    // The name is kept instead of the index, because taking out the moving preset shifts those
    // after it: moving 1 before 4 finds the landmark at 3.
    before_name = b.name;
  }

  List list = presets;
  // Moves out of the copy, so self and presets still refer to intact entries of the session's
  // list.
  BrushPreset preset = std::move(list[*moving]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(*moving));
  // Only a change of group or folder clears the builtin mark. Reordering within the same folder
  // leaves it set.
  if (preset.group != target_group || preset.folder != target_folder) {
    preset.group = target_group;
    preset.folder = target_folder;
    preset.builtin = false;
  }
  const auto in_group = [&](const BrushPreset& p) { return p.group == target_group; };
  // Positions of the target group's presets once the moving one is gone. They are collected
  // because the group may be scattered through the list.
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (in_group(list[i])) members.push_back(i);
  std::size_t at = list.size();
  if (before) {
    at = index_of(list, before_name).value_or(list.size());
  } else if (*index) {
    // The index counts presets of the group across its folders. With members at 2, 5 and 6, index
    // 1 inserts at 5 and index 9 falls to the line below and inserts at 7. For a group without
    // members the end of the list stays.
    if (members.size() > **index) at = members[static_cast<std::size_t>(**index)];
    else if (!members.empty()) at = members.back() + 1;
  } else if (auto end = after_last(list, [&](const BrushPreset& p) { return in_subtree(p, target_group, target_folder); })) {
    // With neither before nor index the preset goes behind the last one in the target folder or
    // its subfolders.
    at = *end;
  } else if (!members.empty()) {
    // The target folder holds no preset yet. The command does not require it to exist, so naming a
    // new folder here creates it behind the rest of the group.
    at = members.back() + 1;
  }
  at = std::min(at, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(preset));
  const BrushPreset& placed = list[at];
  // The answer is built before the list is moved into the session, since placed refers into it.
  // The index is the position really reached, not the one asked for.
  Value out{{"name", placed.name},
            {"group", placed.group},
            {"folder", path_json(placed.folder)},
            {"index", position_in_group(list, at)}};
  session.tools.brush_presets() = std::move(list);
  ++session.tools.presets_generation;
  return out;
}

EngineResult<Value> rename_group(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.renameGroup";
  List& presets = session.tools.brush_presets();
  auto target = target_folder(presets, params, id);
  if (!target) return fail(std::move(target.error()));
  auto name = text(params, "newName", id);
  if (!name) return fail(std::move(name.error()));
  if (target->folder.empty()) {
    // Renaming to the same name succeeds without counting as a change, so the generation stays and
    // the presets keep their builtin marks.
    if (*name != target->group) {
      // A group is nothing but a shared name, so taking a name in use would merge the two groups
      // with no way to tell them apart again.
      if (std::ranges::any_of(presets, [&](const BrushPreset& p) { return p.group == *name; }))
        return fail(bad(id, fmt::format("a group named `{}` already exists", *name)));
      for (BrushPreset& p : presets) {
        if (p.group != target->group) continue;
        p.group = *name;
        p.builtin = false;
      }
      ++session.tools.presets_generation;
    }
    return Value{{"group", *name}};
  }
  Path renamed = target->folder;
  // Only the last name changes; the folders above it stay in the path that is reported back.
  renamed.back() = *name;
  if (*name != target->folder.back()) {
    const Path parent(target->folder.begin(), target->folder.end() - 1);
    // The clash test covers folders with the same parent. The same name elsewhere in the group is
    // allowed, because the full path still differs.
    const auto siblings = subfolder_order(presets, target->group, parent);
    if (std::ranges::find(siblings, *name) != siblings.end())
      return fail(bad(id, fmt::format("a folder named `{}` already exists there", *name)));
    for (BrushPreset& p : presets) {
      if (!in_subtree(p, target->group, target->folder)) continue;
      // Replaces just the name at this folder's depth and keeps what lies below: renaming {"A",
      // "B"} to C turns {"A", "B", "D"} into {"A", "C", "D"}. in_subtree() has made sure the path
      // is long enough.
      p.folder[target->folder.size() - 1] = *name;
      p.builtin = false;
    }
    ++session.tools.presets_generation;
  }
  return Value{{"group", target->group}, {"folder", path_json(renamed)}};
}

EngineResult<Value> delete_group(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.deleteGroup";
  List& presets = session.tools.brush_presets();
  auto target = target_folder(presets, params, id);
  if (!target) return fail(std::move(target.error()));
  // Nested folders go too, and with an empty folder the whole group. target holds its own copies
  // of the names, so erasing presets does not disturb the comparison.
  const std::size_t deleted = std::erase_if(presets, [&](const BrushPreset& p) {
    return in_subtree(p, target->group, target->folder);
  });
  // The current preset is stored by name, so it must be cleared once that name no longer finds a
  // preset. The brush generation moves only in that case, the preset generation on every deletion.
  if (session.tools.current_preset && !index_of(presets, *session.tools.current_preset)) {
    session.tools.current_preset.reset();
    ++session.tools.brush_generation;
  }
  ++session.tools.presets_generation;
  return Value{{"deleted", deleted}, {"count", presets.size()}};
}

// The destination of a group or folder move: the top level, or a folder of a group.
struct Into {
  std::optional<std::string> group;  // none: the top level
  // Empty means directly in the group. It has to be empty when there is no group, which
  // into_param() enforces.
  Path folder;
};

EngineResult<std::optional<Into>> into_param(const List& presets, const Value& params, std::string_view id) {
  const Value* v = given(params, "into");
  // No destination means a move among the neighbours. An empty object is different: it asks for
  // the top level.
  if (!v) return std::optional<Into>{};
  if (!v->is_object()) return fail(bad(id, "`into` must be an object {group?, folder?}"));
  auto group = group_param(*v, "group", id);
  if (!group) return fail(std::move(group.error()));
  auto folder = folder_list(engine::params::member(*v, "folder"), id);
  if (!folder) return fail(std::move(folder.error()));
  Into out{std::move(*group), folder->value_or(Path{})};
  if (out.group) {
    // The destination must already exist, unlike in the move of a single preset, where a new
    // folder may be named.
    if (auto ok = group_block(presets, *out.group, id); !ok) return fail(std::move(ok.error()));
    if (auto ok = folder_exists(presets, *out.group, out.folder, id); !ok) return fail(std::move(ok.error()));
  } else if (!out.folder.empty()) {
    return fail(bad(id, "`into.folder` needs `into.group`"));
  }
  return std::optional<Into>(std::move(out));
}

// A whole group among the groups.
EngineResult<Value> move_among_groups(Session& session, const Value& params, const std::string& group,
                                      std::string_view id) {
  const List& presets = session.tools.brush_presets();
  auto before = group_param(params, "before", id);
  if (!before) return fail(std::move(before.error()));
  if (*before) {
    // An empty before is a valid name here and stands for the ungrouped presets, which take part
    // in the order like a group.
    if (auto ok = group_block(presets, **before, id); !ok) return fail(std::move(ok.error()));
    if (**before == group) return fail(bad(id, "`before` names the group being moved"));
  }
  auto index = index_param(params, id);
  if (!index) return fail(std::move(index.error()));
  // Gathers the group's presets even if others lie between them, so after the move the group is
  // one run in the list.
  auto [block, rest] = split(presets, [&](const BrushPreset& p) { return p.group == group; });
  std::size_t at = rest.size();
  if (*before) {
    at = first_where(rest, [&](const BrushPreset& p) { return p.group == **before; });
  } else if (*index) {
    // The index counts the groups without the moving one. Moving A to index 1 in A, B, C looks at
    // B, C and inserts before C, giving B, A, C. An index past the last group leaves the append
    // position.
    const auto groups = group_order(rest);
    if (**index < groups.size()) {
      const std::string& nth = groups[static_cast<std::size_t>(**index)];
      at = first_where(rest, [&](const BrushPreset& p) { return p.group == nth; });
    }
  }
  List list = spliced(std::move(rest), at, std::move(block));
  // Read from the finished list, because the request may have been beyond the end: index 9 with
  // three groups is reported as 2.
  const std::size_t position = position_of(group_order(list), group);
  session.tools.brush_presets() = std::move(list);
  ++session.tools.presets_generation;
  return Value{{"group", group}, {"index", position}};
}

// A folder among the folders of its parent.
EngineResult<Value> move_among_folders(Session& session, const Value& params, const Target& target,
                                       std::string_view id) {
  const List& presets = session.tools.brush_presets();
  // Needs a folder path with at least one name; move_group() sends whole groups elsewhere.
  const std::string& name = target.folder.back();
  const Path parent(target.folder.begin(), target.folder.end() - 1);
  const auto siblings = subfolder_order(presets, target.group, parent);
  std::optional<std::string> before;
  if (const Value* b = given(params, "before")) {
    const auto refuse = [&] { return fail(bad(id, "`before` must name a folder next to the one being moved")); };
    if (!b->is_string()) return refuse();
    const std::string& named = b->get_ref<const std::string&>();
    // Tested before the search, because siblings still contains the moving folder and would accept
    // it.
    if (named == name) return fail(bad(id, "`before` names the folder being moved"));
    if (std::ranges::find(siblings, named) == siblings.end()) return refuse();
    before = named;
  }
  auto index = index_param(params, id);
  if (!index) return fail(std::move(index.error()));
  // Taken from the full list. Nothing before the folder's first preset is removed by the split, so
  // the same number is also a valid position in rest.
  const std::size_t first = first_where(presets, [&](const BrushPreset& p) { return in_subtree(p, target.group, target.folder); });
  auto [block, rest] = split(presets, [&](const BrushPreset& p) { return in_subtree(p, target.group, target.folder); });
  // The neighbours without the moving folder, so that an index means the place it will have
  // afterwards.
  std::vector<std::string> others;
  for (const std::string& s : siblings)
    if (s != name) others.push_back(s);
  // Searches rest and not the session's list, since the result is used as an insertion point
  // there. A sibling always has a preset in rest, because only the moving folder's presets were
  // taken out.
  const auto first_of_sibling = [&](const std::string& sibling) {
    Path path = parent;
    path.push_back(sibling);
    return first_where(rest, [&](const BrushPreset& p) { return in_subtree(p, target.group, path); });
  };
  std::size_t at;
  if (before) {
    at = first_of_sibling(*before);
  } else if (*index && **index < others.size()) {
    at = first_of_sibling(others[static_cast<std::size_t>(**index)]);
  } else {
    // Goes behind everything else under the parent. If nothing else is there, the folder was the
    // parent's only content and returns to where it was instead of jumping to the end of the list.
    at = after_last(rest, [&](const BrushPreset& p) { return in_subtree(p, target.group, parent); }).value_or(first);
  }
  List list = spliced(std::move(rest), at, std::move(block));
  const std::size_t position = position_of(subfolder_order(list, target.group, parent), name);
  session.tools.brush_presets() = std::move(list);
  ++session.tools.presets_generation;
  return Value{{"group", target.group}, {"folder", path_json(target.folder)}, {"index", position}};
}

// A group or folder into a folder of a group, or out to the top level as a group of its own.
EngineResult<Value> move_into(Session& session, const Value& params, const Target& target, const Into& into,
                              std::string_view id) {
  const List& presets = session.tools.brush_presets();
  if (given(params, "index")) return fail(bad(id, "`index` can't be combined with `into` (use `before`)"));
  // Ungrouped presets have an empty group name, so there would be no name for the folder they
  // would become.
  if (target.folder.empty() && target.group.empty())
    return fail(bad(id, "the ungrouped presets are not a folder that can be moved"));
  std::optional<std::string> before;
  if (const Value* b = given(params, "before")) {
    if (!b->is_string()) return fail(bad(id, "`before` must be a folder name"));
    before = std::string(engine::white_space::trim(b->get_ref<const std::string&>()));
  }
  // A moved group becomes a folder with the group's name, and a folder moved to the top level
  // becomes a group with the folder's name.
  const std::string name = target.folder.empty() ? target.group : target.folder.back();
  const auto moving = [&](const BrushPreset& p) { return in_subtree(p, target.group, target.folder); };
  // Done before the remaining checks, which need to know what the destination holds without the
  // moving presets. These are copies, so a refusal below leaves the session as it was.
  auto [block, rest] = split(presets, moving);

  std::string new_group;
  Path prefix;
  std::vector<std::string> taken;
  if (!into.group) {
    if (target.folder.empty()) return fail(bad(id, "`into`: the group is already at the top level"));
    new_group = name;
    // Taken from rest, so the moving presets do not count as a clash with themselves.
    taken = group_order(rest);
  } else {
    // A folder cannot go into itself or below itself: {"A"} into {"A", "B"} is refused. For a
    // whole group the empty path matches any folder of that same group, so this case is caught
    // too.
    if (*into.group == target.group && begins_with(into.folder, target.folder))
      return fail(bad(id, "`into` names the folder being moved or one of its own folders"));
    new_group = *into.group;
    prefix = into.folder;
    prefix.push_back(name);
    taken = subfolder_order(rest, *into.group, into.folder);
  }
  // Folders and groups are joined by name alone, so letting this through would merge the two
  // without asking.
  if (std::ranges::find(taken, name) != taken.end())
    return fail(bad(id, fmt::format("a folder named `{}` already exists there", name)));
  if (before && std::ranges::find(taken, *before) == taken.end())
    return fail(bad(id, fmt::format("`before`: no folder named `{}` there", *before)));
  // Each preset's new depth is the prefix plus what lay below the moved folder. A prefix of 31
  // names and two levels below make 33, which is refused. The whole block is checked before any
  // preset is changed.
  for (const BrushPreset& p : block)
    if (prefix.size() + (p.folder.size() - target.folder.size()) > MAX_DEPTH)
      return fail(bad(id, fmt::format("folders can be nested at most {} deep", MAX_DEPTH)));

  for (BrushPreset& p : block) {
    Path folder = prefix;
    // Keeps the part of the path below the moved folder and puts the new prefix before it. Moving
    // {"A", "B"} into {"X"} turns {"A", "B", "C"} into {"X", "B", "C"}.
    folder.insert(folder.end(), p.folder.begin() + static_cast<std::ptrdiff_t>(target.folder.size()), p.folder.end());
    p.group = new_group;
    p.folder = std::move(folder);
    p.builtin = false;
  }
  std::size_t at = rest.size();
  if (!into.group) {
    // Without before a new group goes to the end of the list, after the existing groups.
    if (before) at = first_where(rest, [&](const BrushPreset& p) { return p.group == *before; });
  } else if (before) {
    Path path = into.folder;
    path.push_back(*before);
    at = first_where(rest, [&](const BrushPreset& p) { return in_subtree(p, *into.group, path); });
  } else {
    // Behind the last preset of the destination folder or its subfolders. If the moving presets
    // were all the destination had, nothing of it is left in rest and the block goes to the end.
    at = after_last(rest, [&](const BrushPreset& p) { return in_subtree(p, *into.group, into.folder); }).value_or(rest.size());
  }
  List list = spliced(std::move(rest), at, std::move(block));
  // Counted among folders of the destination or among groups, depending on what the moved presets
  // have become.
  const std::size_t position = into.group ? position_of(subfolder_order(list, *into.group, into.folder), name)
                                          : position_of(group_order(list), name);
  session.tools.brush_presets() = std::move(list);
  ++session.tools.presets_generation;
  return Value{{"group", new_group}, {"folder", path_json(prefix)}, {"index", position}};
}

EngineResult<Value> move_group(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.moveGroup";
  auto target = target_folder(session.tools.brush_presets(), params, id);
  if (!target) return fail(std::move(target.error()));
  auto into = into_param(session.tools.brush_presets(), params, id);
  if (!into) return fail(std::move(into.error()));
  // A destination decides first, for groups and folders alike. Without one, a whole group is
  // reordered among the groups and a folder among those of its parent.
  if (*into) return move_into(session, params, *target, **into, id);
  if (target->folder.empty()) return move_among_groups(session, params, target->group, id);
  return move_among_folders(session, params, *target, id);
}

}  // namespace

EngineResult<void> rename_at(Session& session, std::size_t index, const std::string& name, std::string_view id) {
  List& presets = session.tools.brush_presets();
  // A match with the preset itself is let through, so a new spelling that same_name treats as
  // equal to the old one can still be set.
  if (auto first = index_of(presets, name); first && *first != index)
    return fail(bad(id, fmt::format("a brush preset named `{}` already exists", name)));
  if (index >= presets.size()) return fail(bad(id, "no such preset"));
  BrushPreset& p = presets[index];
  // An exact comparison, so only a truly unchanged name is skipped. Nothing is counted as changed
  // and the builtin mark stays.
  if (p.name == name) return {};
  // Must run before the preset gets its new name, because the current preset is recognised by the
  // old one. Otherwise it would point to a name that no longer exists.
  if (session.tools.current_preset && same_name(*session.tools.current_preset, p.name)) {
    session.tools.current_preset = name;
    ++session.tools.brush_generation;
  }
  p.name = name;
  p.builtin = false;
  ++session.tools.presets_generation;
  return {};
}

void install_groups(engine::Installer& in) {
  using engine::commands::always;
  // None of these commands reads a document; they work on the session's tools alone, so they are
  // bound as always available.
  in.bind("brush.presets.rename", always, rename).own_words("brush.presets.rename", {"name", "newName"});
  in.bind("brush.presets.move", always, move_preset)
      .own_words("brush.presets.move", {"name", "group", "folder", "before", "index"});
  in.bind("brush.presets.moveGroup", always, move_group)
      .own_words("brush.presets.moveGroup", {"group", "folder", "into", "index"});
  in.bind("brush.presets.renameGroup", always, rename_group)
      .own_words("brush.presets.renameGroup", {"group", "folder", "newName"});
  in.bind("brush.presets.deleteGroup", always, delete_group)
      .own_words("brush.presets.deleteGroup", {"group", "folder"});
}

}  // namespace ostrel::cmds::brush_cmds
