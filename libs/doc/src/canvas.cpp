/*
 * Derives the canvas rectangle of a document from its width and height.
 */
#include "ostrel/doc/canvas.hpp"

#include "ostrel/doc/document.hpp"

namespace ostrel::doc {

geom::Rect canvas_of(const Document& document) {
  return geom::Rect::from_size(document.size.width, document.size.height);
}

}  // namespace ostrel::doc
