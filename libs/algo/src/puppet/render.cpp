// Puppet Warp from pins to pixels: the mesh built and solved, the deformation refused when it would
// cover too much, and the layer and its mask drawn through the deformed triangles.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/puppet.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::algo::puppet {
namespace {

using geom::Point;
using geom::Rect;

// Mask bounds are clamped to this before they are converted to 32-bit integers.
constexpr double COORD_LIMIT = 1048576;
constexpr std::int32_t BAND = 256;

std::vector<warp::Triangle> in_order(const Deformed& d) {
  std::vector<warp::Triangle> out;
  out.reserve(d.order.size());
  for (std::size_t t : d.order) out.push_back(d.mesh.triangles[t]);
  return out;
}

// Pairs each drawn position with its rest position as the source. With moved false both are equal,
// so the mesh maps onto itself.
std::vector<warp::MeshVertex> vertices(const Deformed& d, bool moved) {
  std::vector<warp::MeshVertex> out;
  const std::size_t n = std::min(d.positions.size(), d.mesh.vertices.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({moved ? d.positions[i] : d.mesh.vertices[i], d.mesh.vertices[i]});
  return out;
}

// Calls f(band) for the rows of `r` a band at a time.
template <class F>
void by_bands(const Rect& r, F&& f) {
  // The counter is 64-bit so that adding BAND near the int32 limit cannot overflow.
  for (std::int64_t y = r.y0; y < r.y1; y += BAND) {
    f(Rect{r.x0, static_cast<std::int32_t>(y), r.x1,
           static_cast<std::int32_t>(std::min<std::int64_t>(y + BAND, r.y1))});
  }
}

// Over the laid surface's content, the result takes blend(old value, laid value, laid alpha).
template <class Blend>
void lay(raster::Surface& result, const raster::Surface& laid, Blend&& blend) {
  by_bands(laid.content_bounds(), [&](const Rect& band) {
    std::vector<float> m = result.read_region(band);
    const std::vector<float> va = laid.read_region(band);
    // The result holds one float per pixel and the laid surface two, value then alpha, so the
    // result has to be single-channel.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = blend(m[i], va[2 * i], va[2 * i + 1]);
    result.write_region(band, m);
  });
}

}  // namespace

// Splits the pins into parallel arrays indexed by pin, builds the mesh from the undeformed content
// and solves for the moved vertices.
Deformed deform(const raster::Surface& surface, const Rect& rect, const PuppetParams& params,
                std::size_t iterations) {
  std::vector<Point> src, dst;
  std::vector<bool> turns;
  std::vector<std::optional<double>> rotations;
  std::vector<std::int32_t> depths;
  for (const PuppetPin& pin : params.pins) {
    src.push_back({pin.src[0], pin.src[1]});
    dst.push_back({pin.dst[0], pin.dst[1]});
    turns.push_back(pin.rotate.has_value());
    rotations.push_back(pin.rotate);
    depths.push_back(pin.depth);
  }
  PuppetMesh mesh = build_mesh(surface, rect, params.density, params.expansion);
  // The solver takes over the mesh, so the local one must not be read afterwards; the result gets
  // its copy through solver.mesh(). Which pins turn is given here, while the angles go to solve.
  const PuppetSolver solver(std::move(mesh), src, turns);
  Deformed out;
  out.positions = solver.solve(dst, rotations, params.mode, iterations);
  out.order = solver.draw_order(depths, src);
  out.mesh = solver.mesh();
  return out;
}

raster::Surface render(const raster::Surface& surface, const Rect& rect, const Deformed& d,
                       transform::Interp interp) {
  return warp::warp_triangles(surface, rect, vertices(d, true), in_order(d), interp);
}

// Moves the mask with the mesh in two passes: the area under the rest mesh is reset to the mask's
// default value, then the deformed mask is laid over it. An empty mesh, a position count that
// differs from the vertex count or a mask with more than one channel returns the mask unchanged.
raster::Surface render_mask(const raster::Surface& mask, const Deformed& d, transform::Interp interp) {
  raster::Surface result = mask;
  const color::PixelFormat f = mask.format();
  if (d.mesh.triangles.empty() || d.positions.size() != d.mesh.vertices.size() || f.channels() != 1)
    return result;
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Point& p : d.mesh.vertices) {
    x0 = std::min(x0, std::clamp(p.x, -COORD_LIMIT, COORD_LIMIT));
    y0 = std::min(y0, std::clamp(p.y, -COORD_LIMIT, COORD_LIMIT));
    x1 = std::max(x1, std::clamp(p.x, -COORD_LIMIT, COORD_LIMIT));
    y1 = std::max(y1, std::clamp(p.y, -COORD_LIMIT, COORD_LIMIT));
  }
  // Without any vertex the bounds remain infinite and could not be converted to integers.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return result;
  const Rect b{static_cast<std::int32_t>(std::floor(x0)) - 1, static_cast<std::int32_t>(std::floor(y0)) - 1,
               static_cast<std::int32_t>(std::ceil(x1)) + 1, static_cast<std::int32_t>(std::ceil(y1)) + 1};
  if (b.is_empty()) return result;
  const float bg = color::read_sample(mask.default_bytes(), f.sample, 0);
  // The working copy gains an alpha channel, set to 1 throughout the bounds, so the warped
  // result's alpha tells how far the triangles cover each pixel.
  raster::Surface work(color::PixelFormat{f.mode, f.sample, true});
  by_bands(b, [&](const Rect& band) {
    const std::vector<float> v = mask.read_region(band);
    std::vector<float> va(v.size() * 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      va[2 * i] = v[i];
      va[2 * i + 1] = 1;
    }
    work.write_region(band, va);
  });
  const std::vector<warp::Triangle> tris = in_order(d);
  // Drawn at the rest positions, this serves only for its alpha; the blend below ignores its
  // value.
  const raster::Surface cleared =
      warp::warp_triangles(work, b, vertices(d, false), tris, transform::Interp::Nearest);
  // Clearing has to come first, since it would otherwise erase moved content wherever the new
  // position overlaps the old. With m = 0.8, bg = 0 and a = 1 the pixel becomes 0.
  lay(result, cleared, [bg](float m, float, float a) { return m * (1 - a) + a * bg; });
  const raster::Surface moved = warp::warp_triangles(work, b, vertices(d, true), tris, interp);
  // Partial coverage mixes with what is already there: v = 0.8 at a = 0.5 over 0 gives 0.4.
  lay(result, moved, [](float m, float v, float a) { return v * a + m * (1 - a); });
  result.prune();
  return result;
}

// Returns the inputs unchanged when the mesh is empty, and nullopt when the deformed bounding box
// is too large. That check comes before rendering, so a refused deformation costs no pixel work.
std::optional<Warped> warp_deformed(const raster::Surface& surface, const Rect& rect, const Deformed& d,
                                    transform::Interp interp, const raster::Surface* mask) {
  if (d.mesh.triangles.empty()) {
    return Warped{surface, mask ? std::optional(*mask) : std::nullopt};
  }
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Point& p : d.positions) {
    // A NaN coordinate is left out of the bounds, each axis on its own.
    if (!std::isnan(p.x)) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
    }
    if (!std::isnan(p.y)) {
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  // The added 1 counts both end pixels: positions from (0, 0) to (99, 49) give 100 × 50 = 5000.
  const double area = (x1 - x0 + 1) * (y1 - y0 + 1);
  if (std::isnan(area) || area > DEFORMED_LIMIT) return std::nullopt;
  Warped out{render(surface, rect, d, interp), std::nullopt};
  if (mask) out.mask = render_mask(*mask, d, interp);
  return out;
}

// Runs the whole chain with 40 solver iterations; callers that already hold a Deformed can use
// warp_deformed directly and skip the solve.
std::optional<Warped> puppet_warp_with_mask(const raster::Surface& surface, const Rect& rect,
                                            const PuppetParams& params, transform::Interp interp,
                                            const raster::Surface* mask) {
  return warp_deformed(surface, rect, deform(surface, rect, params, 40), interp, mask);
}

}  // namespace ostrel::algo::puppet
