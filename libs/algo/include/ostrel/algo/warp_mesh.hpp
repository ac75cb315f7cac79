#pragma once
// Non-projective warps: a surface cut into triangles whose corners know where they land, each output
// pixel interpolating its source position inside the triangle that covers it. A point mapping is
// sampled on an adaptive grid of such triangles. Output tiles are rendered on the pool through the
// tile driver; each reads only the source footprint of its own pixels.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "ostrel/algo/transform.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::warp {

// Where a mesh vertex lands in the output and where it sits in the source.
struct MeshVertex {
  geom::Point dst;
  geom::Point src;
};
using Triangle = std::array<std::size_t, 3>;
// Forward: a source point to its destination. Called on the calling thread only.
using transform::Interp;
using PointMap = base::FunctionRef<geom::Point(geom::Point)>;

// Sides of the source rectangle beyond which a tap reads the pixel on the side's edge instead of
// transparency.
struct HeldSides {
  bool left = false, top = false, right = false, bottom = false;
};

// A surface of the source's mode and sample type with alpha and a transparent default. Source pixels
// outside `source_rect` read as transparent, except beyond a held side; where triangles overlap, the
// later one wins. Callers bound the output area first (see mesh_bounds).
raster::Surface warp_triangles(const raster::Surface& source, const geom::Rect& source_rect,
                               std::span<const MeshVertex> vertices, std::span<const Triangle> triangles,
                               Interp interp, HeldSides held = {});

// How the picture meets the sides of the source rectangle. Fade: taps beyond a side read transparent,
// so the picture fades out over a pixel or two. HoldStill: on each side the map leaves in place the
// edge is held up to it, so that a warp keeping its frame covers the frame's inside opaquely; sides
// the map moves still fade.
enum class Edges { Fade, HoldStill };

// `source_rect` warped through `map`, sampled on a grid of cells no wider than about 4 pixels in the
// source or its image (at most 512 a side).
raster::Surface warp_mesh_surface(const raster::Surface& source, const geom::Rect& source_rect, PointMap map,
                                  Interp interp, Edges edges = Edges::Fade);
// A single-channel mask without alpha (a selection, layer mask or alpha channel) warped over its
// content bounds; the mask's default value stays wherever the moved content does not reach.
raster::Surface warp_mesh_gray(const raster::Surface& mask, PointMap map, Interp interp);

// Where warp_mesh_surface(…, source_rect, map, …) puts the rectangle: the floor of the smallest and
// the ceiling of the largest coordinates of the grid's mapped vertices, as x0, y0, x1, y1, unclamped
// so that a budget sees the real size; none when the rectangle is empty or a vertex does not map to
// a finite point (the warp then renders nothing).
std::optional<std::array<double, 4>> mesh_bounds(const geom::Rect& source_rect, PointMap map);

}  // namespace ostrel::algo::warp
