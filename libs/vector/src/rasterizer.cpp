#include <algorithm>
#include <cmath>

#include "ostrel/base/panic.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::raster {
namespace {

constexpr double kCoordinateLimit = 1e15;

double clamp_coordinate(double v) {
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

}  // namespace

void Rasterizer::push_component(std::span<const Polygon> polygons, PathOp op, FillRule fill_rule) {
  // Band records keep the component index in 31 bits.
  if (components_.size() >= 0x7fffffffu) base::panic("too many rasteriser components");
  components_.push_back({fill_rule, op});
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
      geom::Point b = poly[i + 1 == n ? 0 : i + 1];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      a = {clamp_coordinate(a.x), clamp_coordinate(a.y)};
      b = {clamp_coordinate(b.x), clamp_coordinate(b.y)};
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
      edges_.push_back({top.x, top.y, bottom.y, dxdy, down ? 1 : -1, component});
    }
  }
  if (edges_.size() != edges_before) sorted_ = false;
}

void Rasterizer::sort_edges() {
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const Edge& a, const Edge& b) { return a.y_top < b.y_top; });
  sorted_ = true;
}

}  // namespace ostrel::vector::raster
