#pragma once
// Exact-area scanline rasterising of polygon components into coverage (0 to 1 per pixel, the fraction
// of the pixel's unit square inside the region; no sub-sampling). Components carry their own fill rule
// and combine in order by the path operations; the result may be inverted. A built rasteriser is
// immutable and may render from many threads at once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::vector::raster {

using doc::vector::FillRule;
using doc::vector::PathOp;

// A closed polygon: the last point connects back to the first.
using Polygon = std::vector<geom::Point>;

// One non-horizontal polygon edge, oriented downwards (y_top < y_bottom).
struct Edge {
  double x_top = 0;
  double y_top = 0;
  double y_bottom = 0;
  double dxdy = 0;           // finite
  std::int32_t winding = 0;  // +1 when the polygon ran downwards along it, −1 upwards
  std::uint32_t component = 0;
};

struct Component {
  FillRule fill_rule = FillRule::NonZero;
  PathOp op = PathOp::Combine;
};

struct RowState;

class Rasterizer {
 public:
  explicit Rasterizer(bool inverted = false) : inverted_(inverted) {}

  // Adds one component made of `polygons`. Edges with a non-finite coordinate are dropped, the others
  // clamped to ±1e15; horizontal edges and edges whose slope overflows add nothing.
  void push_component(std::span<const Polygon> polygons, PathOp op, FillRule fill_rule);
  // Orders the edges by their top for rendering (stable). Rendering edges pushed since the last call
  // is a programming error (Panic).
  void sort_edges();
  // The region of this rasteriser together with `other`'s, whose components all combine by
  // Combine and which is not inverted (a stroke's outline), sorted for rendering.
  Rasterizer united_with(const Rasterizer& other) const;

  // Coverage of every pixel of `rect`, row-major; large rectangles render on the worker pool in
  // 32-row chunks.
  std::vector<float> render(const geom::Rect& rect) const;
  // The same coverage, bit for bit, written into every pixel of `out` (at least width × height values;
  // a shorter buffer is a programming error) on the calling thread only.
  void render_into(const geom::Rect& rect, std::span<float> out) const;

  // (min x, min y, max x, max y) of every kept edge end, after clamping; none before the first.
  const std::optional<std::array<double, 4>>& bounds() const { return bounds_; }
  const std::vector<Edge>& edges() const { return edges_; }
  const std::vector<Component>& components() const { return components_; }
  bool inverted() const { return inverted_; }
  // True while every component after the first combines by Combine.
  bool union_only() const { return union_only_; }

 private:
  void render_row(std::int64_t x0, RowState& st, float* row) const;
  bool render_clusters(std::int64_t x0, RowState& st, float* row) const;
  void column(std::int64_t x0, RowState& st, std::size_t depth, std::int64_t c0, std::int64_t c1,
              float* row) const;
  void leaf(std::int64_t x0, RowState& st, std::size_t depth, std::int64_t c0, std::int64_t c1,
            float* row) const;
  void absorb_left(RowState& st, double x) const;
  void carry_band(std::int64_t x0, RowState& st) const;
  void shift_left(RowState& st, std::uint32_t component, std::int32_t delta) const;
  void band(std::int64_t x0, RowState& st, std::uint32_t depth, double y_a, double y_b) const;
  void collect_all(RowState& st, double mid, double y_a, double y_b) const;
  void refresh_members(RowState& st, double mid, double y_a, double y_b) const;

  std::optional<std::array<double, 4>> bounds_;
  std::vector<Edge> edges_;
  std::vector<Component> components_;
  bool inverted_ = false;
  bool union_only_ = true;
  bool sorted_ = true;
};

}  // namespace ostrel::vector::raster
