#pragma once
// Pixels rendered for a fill layer, with the paint they came from. They stand for the layer only
// while `fill` equals the layer's paint, so changing the paint needs no invalidation.

#include "ostrel/doc/fill.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct FillCache {
  Fill fill;
  raster::Surface surface;
  friend bool operator==(const FillCache&, const FillCache&) = default;
};

}  // namespace ostrel::doc
