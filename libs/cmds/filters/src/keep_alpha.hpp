#pragma once
// Locked transparency: a filtered layer gets its old alpha back.

#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::filters {

// Copies the alpha of every pixel of `source` into `filtered`, which must have the same format with
// an alpha channel (otherwise nothing happens); tiles the filter left shared with the source are
// skipped, and tiles that end up at the default pixel are dropped.
void keep_alpha(const raster::Surface& source, raster::Surface& filtered);

}  // namespace ostrel::cmds::filters
