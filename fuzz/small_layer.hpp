#pragma once
// The layer the smart-filter stage targets render on: 48 × 36 canvas, opaque red with a
// half-transparent green patch inside, transparent around it.

#include "ostrel/raster/surface.hpp"

namespace ostrel::fuzz {

inline const raster::Surface& small_layer() {
  static const raster::Surface s = [] {
    raster::Surface out(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    const float red[4] = {1, 0, 0, 1}, half[4] = {0, 1, 0, 0.5f};
    out.fill_rect({8, 6, 40, 30}, red);
    out.fill_rect({20, 12, 28, 20}, half);
    return out;
  }();
  return s;
}

}  // namespace ostrel::fuzz
