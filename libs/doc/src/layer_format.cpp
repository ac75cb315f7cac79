/*
 * Builds the pixel format for layers: the mode goes through color::layer_mode, the depth is kept
 * and alpha is on.
 */
#include "ostrel/doc/layer_format.hpp"

#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::doc {

color::PixelFormat layer_format(const Document& document) { return layer_format(document.mode, document.depth); }

color::PixelFormat layer_format(color::ColorMode mode, color::SampleType depth) noexcept {
  return {color::layer_mode(mode), depth, true};
}

}  // namespace ostrel::doc
