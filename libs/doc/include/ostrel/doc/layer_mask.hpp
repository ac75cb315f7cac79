#pragma once
// The pixel mask of a layer: a grey surface read through its density. 1 shows the layer's pixel,
// 0 hides it. The reads here deliver the unfeathered mask; feathering is the compositor's.

#include <cstdint>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct LayerMask {
  raster::Surface surface;  // 255 reads as 1, 0 as 0; pixels never written read as the default
  bool enabled = true;      // a disabled mask reads 1 everywhere
  bool linked = true;       // moves with the layer's content
  float density = 1;        // 1 applies the mask fully, 0 not at all; used as stored, even outside 0..1
  float feather = 0;        // pixels

  // Grey, 8-bit, no alpha, white everywhere: everything shown.
  static LayerMask reveal_all();
  // The same settings, black everywhere: everything hidden.
  static LayerMask hide_all();

  // The effective value at a pixel: 1 − density × (1 − sample), from the first sample of the pixel.
  float value(std::int32_t x, std::int32_t y) const;
  // Replaces `out` with the effective values of the rectangle, row by row, one per pixel.
  void values_into(const geom::Rect& rect, std::vector<float>& out) const;

  friend bool operator==(const LayerMask&, const LayerMask&) = default;
};

}  // namespace ostrel::doc
