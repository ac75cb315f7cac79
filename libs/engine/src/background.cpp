/*
 * Tells whether a layer is the locked, unclipped raster at index 0; an empty document has no such
 * layer.
 */
#include "ostrel/engine/background.hpp"

#include "ostrel/doc/document.hpp"

namespace ostrel::engine::background {

bool qualifies(const doc::Layer& layer) {
  return layer.content.raster() && layer.locks.transparency && layer.locks.position && !layer.clipped;
}

bool is_background(const doc::Document& document, doc::LayerId id) {
  return !document.layers.empty() && document.layers.front().id == id && qualifies(document.layers.front());
}

// Compares addresses, so a copy of the first layer fails here even if its id is the same.
bool is_background(const doc::Document& document, const doc::Layer& layer) {
  return !document.layers.empty() && &document.layers.front() == &layer && qualifies(layer);
}

}  // namespace ostrel::engine::background
