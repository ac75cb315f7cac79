/*
 * Captures the state of the layers for a layer comp, finds the layers a comp names but the
 * document lacks, and looks up artboards. The first two walk the layer tree, while the artboard
 * queries examine top-level layers only.
 */
#include "ostrel/doc/capture.hpp"

#include <unordered_set>

#include "tree_walk.hpp"

namespace ostrel::doc {
// An artboard answers with its own rectangle; a plain group or a layer without a surface gives an
// empty one.
geom::Rect captured_bounds(const Layer& layer) {
  if (const GroupContent* group = layer.content.group()) {
    return group->artboard ? group->artboard->rect : geom::Rect{};
  }
  const raster::Surface* pixels = layer.surface();
  return pixels ? pixels->content_bounds() : geom::Rect{};
}

std::vector<CompLayerState> capture_states(const Document& document) {
  std::vector<CompLayerState> states;
  detail::walk_tree(document.layers, [&](const IndexPath&, const Layer& layer) {
    CompLayerState state;
    state.layer = layer.id;
    state.visible = layer.visible;
    // Empty bounds have no useful corner, so position is then left at its default.
    if (const geom::Rect bounds = captured_bounds(layer); !bounds.is_empty()) {
      state.position = std::pair(bounds.x0, bounds.y0);
    }
    state.appearance = CompAppearance{layer.blend, layer.opacity, layer.fill_opacity, layer.effects};
    states.push_back(std::move(state));
    return true;
  });
  return states;
}

std::vector<LayerId> LayerComp::missing_layers(const Document& document) const {
  std::unordered_set<LayerId> present;
  detail::walk_tree(document.layers, [&](const IndexPath&, const Layer& layer) {
    present.insert(layer.id);
    return true;
  });
  std::vector<LayerId> missing;
  // Keeps the order of the states, and a layer listed twice is reported twice.
  for (const CompLayerState& state : states) {
    if (!present.contains(state.layer)) missing.push_back(state.layer);
  }
  return missing;
}

std::optional<LayerId> Document::artboard_of(LayerId id) const {
  const auto path = path_of(id);
  if (!path) return std::nullopt;
  // The path starts at the top level, so a nested layer resolves to its outermost ancestor.
  const Layer& top = layers[path->front()];
  const GroupContent* group = top.content.group();
  if (group && group->artboard) return top.id;
  return std::nullopt;
}

std::vector<ArtboardEntry> Document::artboards() const {
  std::vector<ArtboardEntry> out;
  for (const Layer& layer : layers) {
    const GroupContent* group = layer.content.group();
    // The entry points at the artboard inside the layer, so it must not outlive that layer.
    if (group && group->artboard) out.push_back({layer.name, layer.id, &*group->artboard});
  }
  return out;
}

}  // namespace ostrel::doc
