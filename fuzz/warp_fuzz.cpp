// The warp and mesh readers on arbitrary bytes, and every mesh operation on what they accept: never
// crash, never loop, and an accepted warp is written back to text that reads as the same warp.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/geom/json.hpp"
#include "ostrel/geom/warp.hpp"

using namespace ostrel;
using geom::BezierMesh;
using geom::Point;
using geom::Warp;

namespace {

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

void check_round_trip(const Warp& w) {
  base::json::FloatWalk walk;
  base::json::walk(walk, w);
  // The reader refuses non-finite numbers, so nothing read can fail the walk.
  if (walk.failed()) throw base::Panic("a warp read from JSON holds a non-finite value");
  auto again = base::json::read_text<Warp>(base::json::text_of(w));
  if (!again || !(*again == w)) throw base::Panic("warp JSON did not round-trip");
}

// Only meshes that pass validation reach the operations, as every reader must ensure.
void exercise_mesh(BezierMesh m) {
  if (!m.is_valid()) return;
  const double probes[] = {0, 0.25, 0.5, 1, -3, 7, QUIET_NAN, 1e308};
  for (double u : probes) {
    for (double v : {0.0, 0.6, 1.0, QUIET_NAN}) {
      const Point p = m.eval(u, v);
      const auto uv = m.param_at(p);
      if (!(uv[0] >= 0 && uv[0] <= 1 && uv[1] >= 0 && uv[1] <= 1))
        throw base::Panic("param_at left the square");
    }
  }
  for (Point far : {Point{1e300, -1e300}, Point{QUIET_NAN, 0}, Point{-5, 5}}) (void)m.param_at(far);
  for (double u : probes) {
    if (m.split_u(u) && !m.is_valid()) throw base::Panic("split_u broke a valid mesh");
  }
  (void)m.remove_split_u(1);
  (void)m.remove_split_u(m.us.size() - 1);
  m.transpose();
  (void)m.split_u(0.3);
  m.transpose();
  (void)m.eval(0.5, 0.5);
  (void)m.map_points([](Point p) { return Point{p.y, -p.x}; });
}

void exercise_warp(const Warp& w) {
  check_round_trip(w);
  (void)w.is_identity();
  if (w.mesh && !w.mesh->is_valid()) return;
  const auto& b = w.bounds;
  const Point points[] = {
      {b[0], b[1]}, {b[2], b[3]}, {(b[0] + b[2]) / 2, (b[1] + b[3]) / 2}, {-1e9, 1e9}, {QUIET_NAN, 0}};
  for (Point p : points) (void)w.map(p.x, p.y);
  exercise_mesh(w.to_mesh(1, 1));
  exercise_mesh(w.to_mesh(3, 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)geom::parse_warp_style(text);
  if (auto w = base::json::read_text<Warp>(text)) exercise_warp(*w);
  if (auto m = base::json::read_text<BezierMesh>(text)) exercise_mesh(std::move(*m));
  return 0;
}
