#pragma once
// Addressing layers in the tree: index paths, walk entries and following a path. The operations
// that search and change a document's tree are members of Document.
//
// An index path holds the child indices from the root list down; index 0 is the bottom of each
// list. Tree order is depth first, pre-order, each list from index 0 upward: a group comes before
// its children, and the bottom-most root layer comes first.

#include <cstddef>
#include <span>
#include <vector>

namespace ostrel::doc {

struct Layer;

using IndexPath = std::vector<std::size_t>;

// The most groups a layer may sit in. Commands that nest layers refuse an edit whose result has a
// max_group_depth above it, and loading refuses a deeper tree.
inline constexpr std::size_t MAX_GROUP_DEPTH = 100;

struct WalkEntry {
  IndexPath path;
  std::size_t depth = 0;         // enclosing groups: path length − 1
  const Layer* layer = nullptr;  // never null
};

// The layer a path names inside a list (the root list or a group's children); null for an empty
// path, an index out of range or a step through a layer that is not a group.
Layer* layer_at_mut(std::vector<Layer>& list, std::span<const std::size_t> path) noexcept;
const Layer* layer_at(const std::vector<Layer>& list, std::span<const std::size_t> path) noexcept;

}  // namespace ostrel::doc
