#pragma once
// Pixels of raster layers held outside their surfaces, a few rows at a time: a reader that decodes
// a file's layers as an export goes down the canvas hands the compositor the rows of the part being
// composited instead of the layers' tiles, so that what it holds does not grow with the layers.

#include <span>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::compose {

class LayerRows {
 public:
  virtual ~LayerRows() = default;
  // Whether the layer's pixels come from here: its surface holds none of them.
  virtual bool holds(const doc::Layer& layer) const noexcept = 0;
  // Whether the layer may show a pixel in the rectangle, which lies in the rows held.
  virtual bool meets(const doc::Layer& layer, const geom::Rect& rect) const noexcept = 0;
  // The layer's pixels over the rectangle as straight RGBA, bit for bit as its surface would read
  // them had it the tiles.
  virtual void read_rgba(const doc::Layer& layer, const geom::Rect& rect,
                         std::span<raster::Rgba> out) const = 0;
};

}  // namespace ostrel::compose
