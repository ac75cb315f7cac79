#pragma once
// Point-sampled stand-ins for very large documents: every pixel store reduced by an integer factor,
// so a preview renders the square of the factor fewer pixels. Only documents whose look does not
// depend on scale-bound work (layer effects, vector masks) are rendered this way.

#include <cstdint>

#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::compose::proxy {

// No layer, inside groups included, has enabled effects or an enabled vector mask with knots.
bool proxy_faithful(const doc::Document& document);
// A copy of the document; for a factor above 1 the canvas is divided by it (rounding up) and every
// layer, alpha channel, selection and quick mask is point-sampled. Guides, paths, slices and the
// resolution stay as they are.
doc::Document proxy_document(const doc::Document& document, std::uint32_t factor);
// The layer's pixel stores (content, mask, caches) point-sampled, artboards and smart-object
// placements scaled to the reduced grid; adjustments and fills unchanged.
void shrink_layer(doc::Layer& layer, std::uint32_t factor);
// Each target pixel is the top-left source pixel of its factor × factor block (no averaging); the
// same format and default pixel. A factor of 1 or less gives a copy.
raster::Surface downsample(const raster::Surface& surface, std::uint32_t factor);

}  // namespace ostrel::compose::proxy
