/*
 * Builds layers, finds the pixels a layer can show and gives copies new identities. Constructors
 * without an id draw one from the shared counter, and duplicate copies the layer before renewing
 * its ids.
 */
#include "ostrel/doc/layer.hpp"

#include <utility>

#include "tree_walk.hpp"

namespace ostrel::doc {

LayerContent::LayerContent(raster::Surface pixels) : v_(std::move(pixels)) {}
LayerContent::LayerContent(GroupContent group) : v_(std::move(group)) {}
LayerContent::LayerContent(adjust::Adjustment adjustment) : v_(std::move(adjustment)) {}
LayerContent::LayerContent(Fill fill) : v_(std::move(fill)) {}
LayerContent::LayerContent(TextLayer text) : v_(std::move(text)) {}
LayerContent::LayerContent(vector::ShapeLayer shape) : v_(std::move(shape)) {}
LayerContent::LayerContent(SmartObject smart) : v_(std::move(smart)) {}

Layer::Layer(std::string name, LayerContent content)
    : Layer(LayerId::draw(), std::move(name), std::move(content)) {}

Layer::Layer(LayerId id, std::string name, LayerContent content)
    : id(id), name(std::move(name)), content(std::move(content)) {}

Layer Layer::raster(std::string name, const color::PixelFormat& format) {
  return Layer(std::move(name), LayerContent(raster::Surface(format)));
}

// The pointer refers to storage inside this layer's content. Text, shape and smart layers yield
// null until their cache is filled; groups, adjustments and fills have no surface here, so callers
// must handle null.
const raster::Surface* Layer::surface() const noexcept {
  switch (content.kind()) {
    case LayerKind::Raster:
      return content.raster();
    case LayerKind::Text:
      return content.text()->cache ? &*content.text()->cache : nullptr;
    case LayerKind::Shape:
      return content.shape()->cache ? &*content.shape()->cache : nullptr;
    case LayerKind::Smart:
      return content.smart()->cache ? &*content.smart()->cache : nullptr;
    case LayerKind::Group:
    case LayerKind::Adjustment:
    case LayerKind::Fill:
      break;
  }
  return nullptr;
}

void Layer::reassign_ids() {
  auto visit = [](const IndexPath&, Layer& layer) {
    layer.id = LayerId::draw();
    layer.psd_id.reset();
    return true;
  };
  // The walk below starts at the children, so this layer's own id is replaced separately. psd_id
  // is cleared along with it, otherwise the copy would carry the same one as its source.
  id = LayerId::draw();
  psd_id.reset();
  if (auto* group = content.group()) detail::walk_tree(group->children, visit);
}

Layer Layer::duplicate() const {
  Layer copy = *this;
  copy.reassign_ids();
  return copy;
}

}  // namespace ostrel::doc
