/*
 * Collects polygon outlines as a flat list of edges, each tagged with the component whose fill
 * rule and path operation govern it. push_component adds one component and keeps the bounds up to
 * date; united_with joins two such collections into a new one. Adding edges clears the sorted
 * flag, and sort_edges restores the order by top y and sets it again.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/base/panic.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::raster {
namespace {

constexpr double kCoordinateLimit = 1e15;

double clamp_coordinate(double v) {
  // Finite but enormous coordinates are pulled in, so that the differences taken for the slope
  // cannot overflow.
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

}  // namespace

void Rasterizer::push_component(std::span<const Polygon> polygons, PathOp op, FillRule fill_rule) {
  // Band records keep the component index in 31 bits.
  if (components_.size() >= 0x7fffffffu) base::panic("too many rasteriser components");
  components_.push_back({fill_rule, op});
  // The first component has nothing before it to combine with, so its operation does not affect
  // the flag.
  if (op != PathOp::Combine && components_.size() > 1) union_only_ = false;
  const auto component = static_cast<std::uint32_t>(components_.size() - 1);
  const std::size_t edges_before = edges_.size();
  std::size_t most = 0;
  for (const Polygon& poly : polygons) most += poly.size() >= 2 ? poly.size() : 0;
  edges_.reserve(edges_before + most);
  for (const Polygon& poly : polygons) {
    const std::size_t n = poly.size();
    if (n < 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      geom::Point a = poly[i];
      // The last point joins back to the first, which closes each polygon.
      geom::Point b = poly[i + 1 == n ? 0 : i + 1];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      a = {clamp_coordinate(a.x), clamp_coordinate(a.y)};
      b = {clamp_coordinate(b.x), clamp_coordinate(b.y)};
      // Bounds are widened before horizontal edges are dropped, so those still count towards the
      // extent.
      if (!bounds_) bounds_ = std::array<double, 4>{a.x, a.y, a.x, a.y};
      auto& bx = *bounds_;
      for (const geom::Point& p : {a, b}) {
        bx[0] = std::min(bx[0], p.x);
        bx[1] = std::min(bx[1], p.y);
        bx[2] = std::max(bx[2], p.x);
        bx[3] = std::max(bx[3], p.y);
      }
      if (a.y == b.y) continue;
      const bool down = a.y < b.y;
      const geom::Point& top = down ? a : b;
      const geom::Point& bottom = down ? b : a;
      const double dxdy = (bottom.x - top.x) / (bottom.y - top.y);
      if (!std::isfinite(dxdy)) continue;
      // Edges are stored from top to bottom, with the original direction kept as the winding: (4,
      // 2) to (0, 0) becomes top (0, 0), bottom y 2, slope 2 and winding -1.
      edges_.push_back({top.x, top.y, bottom.y, dxdy, down ? 1 : -1, component});
    }
  }
  if (edges_.size() != edges_before) sorted_ = false;
}

Rasterizer Rasterizer::united_with(const Rasterizer& other) const {
  if (other.inverted_ || !other.union_only_) base::panic("a rasteriser unites only with a plain union");
  // The first component's op is never read: with nothing of its own, the union is `other`, or
  // everything for an inverted nothing.
  if (components_.empty()) return inverted_ ? *this : other;
  Rasterizer out = *this;
  // An inverted region grows by what is taken out of the region it inverts.
  const PathOp op = inverted_ ? PathOp::Subtract : PathOp::Combine;
  // The other's component numbers move up by this count: with two components here, its component 0
  // becomes 2. Its edges must shift by the same amount to find their fill rule.
  const auto first = static_cast<std::uint32_t>(components_.size());
  if (out.components_.size() + other.components_.size() > 0x7fffffffu) base::panic("too many rasteriser components");
  for (const Component& c : other.components_) out.components_.push_back({c.fill_rule, op});
  if (op != PathOp::Combine) out.union_only_ = false;
  out.edges_.reserve(edges_.size() + other.edges_.size());
  for (Edge e : other.edges_) {
    e.component += first;
    out.edges_.push_back(e);
  }
  if (other.bounds_) {
    if (!out.bounds_) {
      out.bounds_ = other.bounds_;
    } else {
      auto& b = *out.bounds_;
      const auto& o = *other.bounds_;
      b = {std::min(b[0], o[0]), std::min(b[1], o[1]), std::max(b[2], o[2]), std::max(b[3], o[3])};
    }
  }
  out.sort_edges();
  return out;
}

void Rasterizer::sort_edges() {
  // A stable sort keeps edges with equal tops in the order they were added, so the edge order is
  // reproducible.
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const Edge& a, const Edge& b) { return a.y_top < b.y_top; });
  sorted_ = true;
}

}  // namespace ostrel::vector::raster
