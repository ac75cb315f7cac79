#pragma once
// Surfaces already lying in one coordinate space merged into one: the order in which they claim the
// canvas, their exposure gains, seams of least difference on a coarse grid, and a multi-band blend
// across the seams. Gives the composite and, per surface, its corrected pixels with a hard seam mask.

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/algo/panorama/placement.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::panorama {

struct SeamPair {
  raster::Surface pixels;  // the format of the first source, over the image's rectangle
  raster::Surface mask;    // 8-bit grey without alpha, 0 or 1, default 0
};

struct Blended {
  std::vector<SeamPair> pairs;            // in source order
  std::vector<std::vector<float>> gains;  // per source, per colour channel
  raster::Surface composite;
  std::array<double, 2> vignetting{0, 0};
};

// Every index once: the anchor first (when it names a source), then the others by the distance of
// their content's centre from the anchor's, nearer first, ties in index order.
std::vector<std::size_t> seam_order(std::span<const raster::Surface* const> sources, std::size_t anchor);

// Where the photographs behind the sources lie, for estimating and removing their vignetting: one
// placement and one (width, height) of the photograph per source, and the move (dx, dy) that takes
// the placements onto the sources' canvas.
struct PanoramaLayout {
  std::span<const Placement> placements;
  std::span<const std::pair<std::size_t, std::size_t>> sizes;
  double dx = 0, dy = 0;
};

// The sources (one pixel format) over `rect`; `order` decides seam ties (missing sources lose them).
// `multi_band` off cuts hard seams; `compensation` (with multi_band) evens out exposure gains; a
// layout also removes the vignetting. Without `with_composite` the composite is left empty, for a
// caller that keeps only the pairs.
Blended seam_blend(std::span<const raster::Surface* const> sources, const geom::Rect& rect,
                   std::span<const std::size_t> order, bool multi_band, bool compensation,
                   const PanoramaLayout* layout = nullptr, bool with_composite = true);

}  // namespace ostrel::algo::panorama
