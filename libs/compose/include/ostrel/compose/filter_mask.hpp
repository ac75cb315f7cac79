#pragma once
// The mask of a smart object's filters: where it is white the filtered pixels show, where it is black
// the unfiltered ones, grey mixes the two. Photoshop files store the filter result and its mask
// apart, so the mix can also be undone.

#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct LayerMask;
}

namespace ostrel::compose::filter_mask {

// `filtered` mixed back over `unfiltered` through the mask (alpha-weighted where the format has
// alpha). Both are rewritten only over the union of their content bounds; outside it, and when the
// two differ in format, the result is `filtered` unchanged (its tiles shared).
raster::Surface mix(const raster::Surface& unfiltered, const raster::Surface& filtered,
                    const doc::LayerMask& mask);
// The filter result computed back from a mix: unmix(U, mix(U, F, m), m) is F wherever m is at least
// 1/1024 and F lies within 0..1. Where the mask hid the filter, the unfiltered pixel stands in.
raster::Surface unmix(const raster::Surface& unfiltered, const raster::Surface& masked,
                      const doc::LayerMask& mask);

}  // namespace ostrel::compose::filter_mask
