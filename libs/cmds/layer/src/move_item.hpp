#pragma once
// Reordering one entry of a list, as Layer > Arrange does among siblings and the preset panels do in
// their lists.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel::cmds {

// Moves the entry at `from` to `to` (a target past the end puts it last); nothing for a bad `from`.
template <class T>
void move_item(std::vector<T>& list, std::size_t from, std::size_t to) {
  if (from >= list.size()) return;
  T item = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  const std::size_t at = std::min(to, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

}  // namespace ostrel::cmds
