#include "ostrel/doc/layer_format.hpp"

#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::doc {

color::PixelFormat layer_format(const Document& document) {
  return {color::layer_mode(document.mode), document.depth, true};
}

}  // namespace ostrel::doc
