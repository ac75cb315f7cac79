#pragma once
// Filling the ragged edges of a stitched panorama: the transparent corners and partly covered seams
// synthesised by Content-Aware Fill on a copy reduced to about 1.5 megapixels, scaled back up and
// laid under the composite, giving one opaque surface.

#include <cstddef>
#include <cstdint>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::panorama {

// The reduction factor: the reduced canvas holds at most about 1.5 megapixels.
std::size_t edge_fill_factor(std::size_t width, std::size_t height) noexcept;
// What the fill holds at its peak for a canvas of `colours` colour channels, so that a caller can
// refuse it before the first buffer is taken.
std::uint64_t edge_fill_bytes(const geom::Rect& canvas, std::size_t colours) noexcept;
// The composite (with alpha) over `canvas`, its holes filled, fully opaque, in its own format.
raster::Surface content_aware_fill(const raster::Surface& composite, const geom::Rect& canvas);

}  // namespace ostrel::algo::panorama
