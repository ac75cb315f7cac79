/*
 * Looks up, inserts, removes, reorders and names layers in a document's tree, where a group holds
 * a list of child layers. A layer is found by its id or by an index path with one index per level.
 * Edits turn the id into a path, find the list that holds the layer and change that list. Searches
 * by id stop at the first match in tree order, so with duplicate ids the first layer wins. Edits
 * can move layers in memory, so paths and layer pointers taken earlier must not be used
 * afterwards.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/tree.hpp"
#include "tree_walk.hpp"

namespace ostrel::doc {
namespace {

// One body serves const and mutable lists: the pointer type follows from the list, so a const tree
// gives out const layers.
template <class List>
auto* follow(List& list, std::span<const std::size_t> path) noexcept {
  using LayerPtr = decltype(&list[0]);
  // An empty path names no layer. The path [2, 0] means the first child of the third root layer,
  // and gives null if that layer is not a group.
  if (path.empty() || path[0] >= list.size()) return LayerPtr{nullptr};
  LayerPtr layer = &list[path[0]];
  for (std::size_t step : path.subspan(1)) {
    auto* group = layer->content.group();
    if (!group || step >= group->children.size()) return LayerPtr{nullptr};
    layer = &group->children[step];
  }
  return layer;
}

// The list that holds the layer at the path; null when the path does not lead there.
std::vector<Layer>* holding_list(std::vector<Layer>& root, const IndexPath& path) noexcept {
  if (path.empty()) return nullptr;
  if (path.size() == 1) return &root;
  // For [2, 0] the parent is the layer at [2]; the last index is then a position among its
  // children and is not checked here.
  Layer* parent = follow(root, std::span(path).first(path.size() - 1));
  GroupContent* group = parent ? parent->content.group() : nullptr;
  return group ? &group->children : nullptr;
}

// The views point into the layers' own names, so the set is good only while the tree and its names
// stay unchanged.
std::unordered_set<std::string_view> names_of(const std::vector<Layer>& root) {
  std::unordered_set<std::string_view> names;
  detail::walk_tree(root, [&](const IndexPath&, const Layer& layer) {
    names.insert(layer.name);
    return true;
  });
  return names;
}

}  // namespace

Layer* layer_at_mut(std::vector<Layer>& list, std::span<const std::size_t> path) noexcept {
  return follow(list, path);
}

const Layer* layer_at(const std::vector<Layer>& list, std::span<const std::size_t> path) noexcept {
  return follow(list, path);
}

const Layer* Document::layer(LayerId wanted) const noexcept {
  const Layer* found = nullptr;
  detail::walk_tree(layers, [&](const IndexPath&, const Layer& l) {
    if (l.id != wanted) return true;
    found = &l;
    return false;
  });
  return found;
}

Layer* Document::layer_mut(LayerId wanted) noexcept {
  Layer* found = nullptr;
  detail::walk_tree(layers, [&](const IndexPath&, Layer& l) {
    if (l.id != wanted) return true;
    found = &l;
    return false;
  });
  return found;
}

std::optional<IndexPath> Document::path_of(LayerId wanted) const {
  std::optional<IndexPath> found;
  detail::walk_tree(layers, [&](const IndexPath& path, const Layer& l) {
    if (l.id != wanted) return true;
    found = path;
    return false;
  });
  return found;
}

std::vector<WalkEntry> Document::walk() const {
  std::vector<WalkEntry> entries;
  detail::walk_tree(layers, [&](const IndexPath& path, const Layer& l) {
    // The entry points at the layer inside the tree, so the list must be dropped once the tree
    // changes shape.
    entries.push_back({path, path.size() - 1, &l});
    return true;
  });
  return entries;
}

std::size_t Document::layer_count() const noexcept {
  std::size_t n = 0;
  detail::walk_tree(layers, [&](const IndexPath&, const Layer&) {
    ++n;
    return true;
  });
  return n;
}

std::size_t Document::max_group_depth() const {
  // A layer at depth d means a non-empty list d levels down.
  std::size_t deepest = 0;
  detail::walk_tree(layers, [&](const IndexPath& path, const Layer&) {
    // A root layer has a path of length 1 and so depth 0. An empty group adds no level, as it has
    // no child to visit.
    deepest = std::max(deepest, path.size() - 1);
    return true;
  });
  return deepest;
}

LayerId Document::insert_above(std::optional<LayerId> anchor, Layer layer) {
  // Taken before the layer is moved into the tree.
  const LayerId id = layer.id;
  if (anchor) {
    if (auto path = path_of(*anchor)) {
      if (std::vector<Layer>* list = holding_list(layers, *path)) {
        // A higher index lies above, so with the anchor at index 1 the new layer gets index 2.
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(path->back() + 1), std::move(layer));
        return id;
      }
    }
  }
  // Without an anchor, or with an id that is not in the tree, the layer goes on top of the root
  // list.
  layers.push_back(std::move(layer));
  return id;
}

LayerId Document::insert_below(std::optional<LayerId> anchor, Layer layer) {
  const LayerId id = layer.id;
  if (anchor) {
    if (auto path = path_of(*anchor)) {
      if (std::vector<Layer>* list = holding_list(layers, *path)) {
        // The new layer takes the anchor's index, and the anchor moves up by one.
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(path->back()), std::move(layer));
        return id;
      }
    }
  }
  layers.insert(layers.begin(), std::move(layer));
  return id;
}

std::optional<Layer> Document::remove(LayerId id) {
  auto path = path_of(id);
  if (!path) return std::nullopt;
  std::vector<Layer>* list = holding_list(layers, *path);
  if (!list) return std::nullopt;
  const auto at = list->begin() + static_cast<std::ptrdiff_t>(path->back());
  // Moved out before the erase closes the gap. A removed group takes its children along.
  std::optional<Layer> out(std::move(*at));
  list->erase(at);
  return out;
}

bool Document::shift(LayerId id, std::ptrdiff_t delta) {
  auto path = path_of(id);
  if (!path) return false;
  std::vector<Layer>* list = holding_list(layers, *path);
  if (!list) return false;
  const auto from = static_cast<std::ptrdiff_t>(path->back());
  std::ptrdiff_t to = 0;
  // A huge delta must not wrap round to a valid index. Targets outside the list are refused rather
  // than clamped, and the layer never leaves its list.
  if (__builtin_add_overflow(from, delta, &to)) return false;
  if (to < 0 || to >= static_cast<std::ptrdiff_t>(list->size())) return false;
  const auto begin = list->begin();
  if (to > from) {
    // Rotating keeps the other layers in order: shifting A by 2 in A B C D gives B C A D, and
    // shifting D by -2 gives A D B C.
    std::rotate(begin + from, begin + from + 1, begin + to + 1);
  } else if (to < from) {
    std::rotate(begin + to, begin + from, begin + from + 1);
  }
  return true;
}

Locks Document::locks_at(std::span<const std::size_t> path) const noexcept {
  Locks result;
  // Goes through the prefixes of the path, so locks are combined from the root layer down to the
  // layer itself.
  for (std::size_t n = 1; n <= path.size(); ++n) {
    if (const Layer* reached = follow(layers, path.first(n))) result = result.inherit(reached->locks);
  }
  return result;
}

Locks Document::effective_locks(LayerId id) const {
  auto path = path_of(id);
  return path ? locks_at(*path) : Locks{};
}

std::string Document::next_layer_name(std::string_view prefix) const {
  const auto names = names_of(layers);
  std::string candidate;
  // Takes the lowest free number. The tree has finitely many names, so a free one turns up.
  for (std::uint64_t n = 1;; ++n) {
    candidate.assign(prefix);
    candidate += ' ';
    candidate += std::to_string(n);
    if (!names.contains(candidate)) return candidate;
  }
}

std::string Document::copy_name(std::string_view name) const {
  constexpr std::string_view marker = " copy";
  std::string_view base = name;
  if (const std::size_t at = name.rfind(marker); at != std::string_view::npos) {
    const std::string_view rest = name.substr(at + marker.size());
    const bool numbered =
        rest.size() >= 2 && rest[0] == ' ' &&
        std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Only a marker at the very end is cut off: `Sky copy` and `Sky copy 2` both give the base
    // `Sky`, while `Sky copy b` is kept whole.
    if (rest.empty() || numbered) base = name.substr(0, at);
  }
  const auto names = names_of(layers);
  std::string candidate(base);
  candidate += marker;
  if (!names.contains(candidate)) return candidate;
  // The plain marker counts as the first copy, so numbers start at 2.
  for (std::uint64_t n = 2;; ++n) {
    candidate.assign(base);
    candidate += marker;
    candidate += ' ';
    candidate += std::to_string(n);
    if (!names.contains(candidate)) return candidate;
  }
}

std::optional<std::uint64_t> Document::unused_link_group() const {
  std::vector<std::uint64_t> used;
  detail::walk_tree(layers, [&](const IndexPath&, const Layer& l) {
    if (l.link_group) used.push_back(*l.link_group);
    return true;
  });
  if (used.empty()) return 1;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // One above the highest is the usual answer; gaps are searched only when the highest is already
  // the maximum.
  if (used.back() != max) return used.back() + 1;
  std::uint64_t candidate = 1;
  for (std::uint64_t n : used) {
    // Only 0 can be below the candidate, since the list is sorted and free of duplicates.
    if (n < candidate) continue;
    // With 1, 2, 5 and the maximum in use, the candidate has reached 3 when 5 comes up, so 3 is
    // free.
    if (n > candidate) return candidate;
    // Every number from 1 up is in use, and counting on would wrap to 0.
    if (candidate == max) return std::nullopt;
    ++candidate;
  }
  return candidate;
}

}  // namespace ostrel::doc
