#pragma once
// The flattening conversions (Bitmap, Multichannel) skip the render when a document is one plain
// pixel layer: its tiles over white are already the composite.

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
}

namespace ostrel::cmds::plain_layer {

// The pixels of the document's only layer when that layer is visible, fully opaque (opacity and fill
// opacity), without masks, enabled effects, blending beyond Normal or Blend If ranges, and holds
// raster pixels of `mode`; otherwise none.
const raster::Surface* of(const doc::Document& document, color::ColorMode mode);

}  // namespace ostrel::cmds::plain_layer
