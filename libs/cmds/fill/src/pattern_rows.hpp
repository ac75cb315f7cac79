#pragma once
// A pattern laid over the document from its origin, made a row at a time as the fill kernel asks:
// Edit > Fill and the paint bucket paint it without a canvas-sized picture.

#include <cstdint>
#include <span>

#include "ostrel/compose/pattern.hpp"

namespace ostrel::cmds {

struct PatternRows {
  compose::pattern::Tile tile;
  compose::pattern::Placement place;

  void operator()(std::int32_t x0, std::int32_t y, std::span<raster::Rgba> out) const {
    const double dy = static_cast<double>(y) + 0.5 - place.origin_y;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double dx = static_cast<double>(x0) + static_cast<double>(i) + 0.5 - place.origin_x;
      const double u = place.inv_scale * (place.cos * dx - place.sin * dy);
      const double v = place.inv_scale * (place.cos * dy + place.sin * dx);
      out[i] = tile.sample(u, v);
    }
  }
};

}  // namespace ostrel::cmds
