#include "ostrel/doc/document_ids.hpp"

#include <algorithm>
#include <unordered_set>

#include "tree_walk.hpp"

namespace ostrel::doc {

std::expected<std::uint64_t, std::string> max_ids(const Document& document) {
  std::uint64_t largest = document.id;
  const bool complete = detail::walk_tree(document.layers, [&](const IndexPath& path, const Layer& layer) {
    if (path.size() - 1 > MAX_GROUP_DEPTH) return false;
    largest = std::max(largest, layer.id.value);
    if (const SmartObject* smart = layer.content.smart()) largest = std::max(largest, smart->contents_id);
    return true;
  });
  if (!complete) return std::unexpected("layer groups nested deeper than " + std::to_string(MAX_GROUP_DEPTH));
  return largest;
}

std::size_t ensure_unique_ids(Document& document) {
  // Fresh ids must also miss every stored id, or a later layer that was unique would lose its own.
  // 0 is never an id: a layer stored with it is renewed as if 0 had been taken before it.
  std::unordered_set<std::uint64_t> taken{0, document.id};
  detail::walk_tree(document.layers, [&](const IndexPath&, const Layer& layer) {
    taken.insert(layer.id.value);
    return true;
  });
  std::unordered_set<std::uint64_t> seen{0, document.id};
  std::size_t changed = 0;
  detail::walk_tree(document.layers, [&](const IndexPath&, Layer& layer) {
    if (seen.insert(layer.id.value).second) return true;
    do {
      layer.id = LayerId::draw();
    } while (!taken.insert(layer.id.value).second);
    seen.insert(layer.id.value);
    ++changed;
    return true;
  });
  return changed;
}

}  // namespace ostrel::doc
