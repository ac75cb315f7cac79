#include "ostrel/engine/commands.hpp"

#include <algorithm>

#include "installation.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::commands {
namespace {

Registry build_registry() {
  Registry r;
  r.specs = installation::seal();
  r.index.reserve(r.specs.size());
  // The first record of an id is the one every lookup finds; a later one still shows in listings.
  for (std::size_t p = 0; p < r.specs.size(); ++p) r.index.try_emplace(r.specs[p].id, p);
  return r;
}

std::string_view last_segment(std::string_view id) {
  const std::size_t dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

// How far a name that nearest_names found is from the word, to rank what the two readings find:
// its edits, or one when it begins with the word (a name typed in part, `hueSat`).
std::size_t rank(std::string_view word, std::string_view name) {
  const std::size_t edits = base::edit_distance(word, name);
  return lower_case(name).starts_with(lower_case(word)) ? std::min<std::size_t>(edits, 1) : edits;
}

}  // namespace

const Registry& registry() {
  static const Registry r = build_registry();
  return r;
}

const CommandSpec* find(std::string_view id) {
  const Registry& r = registry();
  const auto it = r.index.find(id);
  if (it == r.index.end() || it->second >= r.specs.size()) return nullptr;
  return &r.specs[it->second];
}

std::vector<std::string> nearest_ids(std::string_view id) {
  constexpr std::size_t AT_MOST = 3;
  // The reading the word's form does not suggest costs two edits more: a word with a dot was meant as
  // a whole id, a bare one (`autoContrast`) as the end of one.
  constexpr std::size_t OTHER_READING = 2;
  // The table's own rows, not the registry: naming a slip must not build the registry before every
  // family has joined it.
  std::vector<std::string> ids, segments;
  ids.reserve(command_table::row_count());
  for (std::size_t k = 0; k < command_table::row_count(); ++k) {
    ids.emplace_back(command_table::id_of(k));
    const std::string_view segment = last_segment(ids.back());
    if (std::ranges::find(segments, segment) == segments.end()) segments.emplace_back(segment);
  }
  const bool dotted = id.find('.') != std::string_view::npos;
  struct Near {
    std::string id;
    std::size_t rank;
    std::size_t whole;  // edits from the word to the whole id: orders ids of one segment
  };
  std::vector<Near> near;
  for (const std::string& whole : base::nearest_names(id, ids, ids.size()))
    near.push_back({whole, rank(id, whole) + (dotted ? 0 : OTHER_READING), base::edit_distance(id, whole)});
  const std::string_view end = last_segment(id);
  for (const std::string& segment : base::nearest_names(end, segments, segments.size())) {
    const std::size_t r = rank(end, segment) + (dotted ? OTHER_READING : 0);
    // Only the order of ids that share a segment: past an id's own length the words are alike in
    // being far, and a long word before the segment must cost no more than a short one.
    for (const std::string& candidate : ids)
      if (last_segment(candidate) == segment)
        near.push_back({candidate, r, base::edit_distance_within(id, candidate, candidate.size())});
  }
  std::ranges::stable_sort(near, [](const Near& a, const Near& b) {
    return std::pair(a.rank, a.whole) < std::pair(b.rank, b.whole);
  });
  // Only the nearest: beside `image.autoContrast` for `image.autoContrst`, `image.autoColor` is noise.
  std::vector<std::string> names;
  for (const Near& n : near) {
    if (names.size() == AT_MOST || n.rank > near.front().rank) break;
    if (std::ranges::find(names, n.id) == names.end()) names.push_back(n.id);
  }
  return names;
}

std::string nearest_ids_hint(std::string_view id) {
  const std::string hint = base::did_you_mean(nearest_ids(id));
  return hint.empty() ? hint : "; " + hint;
}

CommandFlags flags_of(std::string_view id) {
  const CommandSpec* spec = find(id);
  return spec ? spec->flags : CommandFlags{};
}

}  // namespace ostrel::engine::commands
