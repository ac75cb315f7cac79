#pragma once
// Drawing shape layers: a shape compiles once into fill and stroke coverage with their paints, then
// renders any rectangle as straight RGBA or into a tiled surface of any format, a few rows at a time
// on the worker pool, each encoding its rows into fresh tiles that only the calling thread puts into
// the surface. Nothing here validates the shape: any path renders, within the budgets of flattening
// and stroking.

#include <optional>
#include <utility>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/paint.hpp"
#include "ostrel/vector/pattern.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector {

// The coverage of a path's fill: one component per subpath and the Join subpaths that follow it,
// combined by the component's op under the path's fill rule, inverted with the path. `tolerance` is
// the flattening tolerance in pixels.
raster::Rasterizer fill_rasterizer(const doc::vector::Path& path, double tolerance);

class CompiledShape {
 public:
  struct FillPart {
    raster::Rasterizer coverage;
    Paint paint;
  };
  struct StrokePart {
    raster::Rasterizer coverage;
    Paint paint;
    float opacity = 1;  // above 0, at most 1
  };

  // Never fails. `canvas` lays out gradients that are not aligned with the shape, `colors` ramps them
  // (Paint::from_fill); pattern fills and strokes draw the tiles of `patterns` (without it, nothing).
  CompiledShape(const doc::vector::ShapeLayer& shape, const geom::Rect& canvas, double tolerance,
                const pattern::PreparedPatterns* patterns = nullptr,
                const color::light::ColorIntake& colors = {});

  // Width × height straight RGBA values, row-major: the fill, with the stroke composited over it.
  // Pixels nothing reaches are (0, 0, 0, 0).
  std::vector<Rgba> render_rgba(const geom::Rect& rect) const;
  // A new surface of `format` whose default is all-zero samples, holding the shape's pixels within
  // `rect`. Tile pieces that receive nothing stay unallocated.
  ::ostrel::raster::Surface render(const color::PixelFormat& format, const geom::Rect& rect) const;

  const std::optional<FillPart>& fill() const noexcept { return fill_; }
  const std::optional<StrokePart>& stroke() const noexcept { return stroke_; }
  // The fill coverage that cuts an Inside or Outside stroke.
  const std::optional<raster::Rasterizer>& clip() const noexcept { return clip_; }
  // True: the stroke is kept where the clip covers; false: where it does not.
  bool clip_inside() const noexcept { return clip_inside_; }
  // The pixels that can receive paint; none when nothing can be drawn.
  const std::optional<geom::Rect>& bounds() const noexcept { return bounds_; }

 private:
  // n straight RGBA pixels of one row from document x0, at the row's centre cy, from the rows of
  // fill, stroke, clip and outline-with-stroke coverage (null where the shape has no such part).
  void shade_row(double x0, double cy, std::size_t n, const float* fill_cov, const float* stroke_cov,
                 const float* clip_cov, const float* union_cov, Rgba* out) const;

  std::optional<FillPart> fill_;
  std::optional<StrokePart> stroke_;
  std::optional<raster::Rasterizer> clip_;
  // The stroke meets the outline: the shape has a fill or the stroke is cut by the outline.
  bool meets_outline_ = false;
  // The outline's region together with the stroke's, where the stroke meets the outline with a
  // band narrower than a pixel's diagonal on either side.
  std::optional<raster::Rasterizer> union_;
  bool clip_inside_ = false;
  std::optional<geom::Rect> bounds_;
};

// One piece of a band's result: a rectangle inside one tile and its samples in the surface's format.
using BandPiece = std::pair<geom::Rect, std::vector<float>>;

// Cuts `rect` into bands along tile rows, runs `band` on them on the worker pool (a few batches of
// twice the thread count at a time, which bounds the memory of pending results) and writes the pieces
// it returns into `surface` on the calling thread, in band and piece order.
void render_bands(::ostrel::raster::Surface& surface, const geom::Rect& rect,
                  base::FunctionRef<std::vector<BandPiece>(const geom::Rect&)> band);

// Compiles the shape with `rect` as its canvas and renders it over `rect`: the cache of a shape layer.
// `patterns` are the document's, prepared for `format`'s mode; `colors` the document's intake
// (doc::color_intake), through which its gradients ramp.
::ostrel::raster::Surface render_shape(const doc::vector::ShapeLayer& shape, const color::PixelFormat& format,
                                       const geom::Rect& rect,
                                       const pattern::PreparedPatterns* patterns = nullptr,
                                       const color::light::ColorIntake& colors = {});

}  // namespace ostrel::vector
