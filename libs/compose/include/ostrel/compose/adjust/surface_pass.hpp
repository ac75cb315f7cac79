#pragma once
// Destructive adjustments of stored pixels: a layer's surface, or a single-channel surface (mask,
// Quick Mask, alpha channel) evaluated as Grayscale, tile by tile on the worker pool through the
// selection's weights.
//
// Only pixels that the selection weights above zero and that the adjustment changes are rewritten;
// every other pixel keeps its stored samples exactly, so a CMYK or Lab layer is never re-encoded
// through RGB where nothing was asked for. Running out of memory leaves the surface as it was.

#include <expected>
#include <memory>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc::adjust {
class Adjustment;
}
namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::compose::adjust {

using CmykSpaceRef = std::shared_ptr<const color::convert::CmykSpace>;

// Applies the adjustment to a surface of a `document_mode` document through the selection (8-bit
// weights at the surface's coordinates; none: everything). A default pixel that is not fully
// transparent is adjusted too. `cmyk` is installed on every worker for the conversions. With
// `prune_after`, stored tiles that end up equal to the default pixel are dropped.
std::expected<void, raster::AllocationError> adjust_surface(raster::Surface& surface,
                                                            const doc::adjust::Adjustment& adjustment,
                                                            const raster::Surface* selection,
                                                            color::ColorMode document_mode,
                                                            const CmykSpaceRef& cmyk, bool prune_after);
// The samples of `rect` after the adjustment, in the surface's own format, row-major and interleaved.
std::expected<std::vector<float>, raster::AllocationError> adjusted(const raster::Surface& surface,
                                                                    const geom::Rect& rect,
                                                                    const doc::adjust::Adjustment& adjustment,
                                                                    const raster::Surface* selection,
                                                                    color::ColorMode document_mode);

}  // namespace ostrel::compose::adjust
