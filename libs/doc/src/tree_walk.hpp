#pragma once
// Tree-order traversal of a layer list without recursion, so a deeply nested tree read from a file
// cannot exhaust the stack while it is being checked.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/tree.hpp"

namespace ostrel::doc::detail {

// Calls visit(path, layer) for every layer in tree order (a group before its children, each list
// from index 0 up). visit returns false to stop the walk; then this returns false too. The tree's
// shape must not change during the walk; the layers' other fields may.
template <class List, class Visit>
bool walk_tree(List& root, Visit&& visit) {
  struct Frame {
    List* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  IndexPath path;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.list->size()) {
      stack.pop_back();
      if (!stack.empty()) path.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    auto& layer = (*top.list)[i];
    path.push_back(i);
    if (!visit(static_cast<const IndexPath&>(path), layer)) return false;
    auto* group = layer.content.group();
    if (group && !group->children.empty()) {
      stack.push_back({&group->children, 0});
    } else {
      path.pop_back();
    }
  }
  return true;
}

}  // namespace ostrel::doc::detail
