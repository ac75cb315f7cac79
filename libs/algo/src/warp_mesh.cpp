/*
 * Draws a surface through a triangle mesh whose vertices pair a source point with an output point.
 * A point map is first sampled into a regular grid of triangles; these are binned into output
 * tiles, and the renderer works out for a tile's pixels where in the source they come from, reads
 * that region once and resamples it. Work is done in premultiplied colour with alpha, and
 * uncovered pixels stay transparent. Triangle order matters throughout, because a later triangle
 * overwrites an earlier one where they overlap. Gray masks take the same path with a temporary
 * alpha channel as coverage, which is then blended over the mask's background.
 */
#include "ostrel/algo/warp_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "filters/pixel_ops.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::warp {
namespace {

using geom::Point;
using geom::Rect;
using raster::Surface;
namespace td = raster::tile_driver;

constexpr double LIMIT = 1048576.0;  // 2^20: output beyond this is clipped
// Size of the per-pixel sum in render, so a format including its alpha must fit in it.
constexpr std::size_t MAX_CHANNELS = 8;
// Marks a pixel that no triangle has covered; tested with isnan, since NaN compares unequal to
// itself.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Saturates instead of casting out of range, which would be undefined; NaN fails the first test
// and goes to the low end.
std::int32_t to_i32(double v) {
  if (!(v > -2147483647.0)) return -2147483647;
  if (v > 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(v);
}

// Keys' cubic convolution with a = −0.75.
inline float keys(float t) noexcept {
  t = std::abs(t);
  // At a half-way point the near taps weigh 0.59375 and the far ones −0.09375, so the four add up
  // to 1. At whole distances the weight is 1 for 0 and 0 for 1 and 2.
  if (t < 1.0f) return (1.25f * t - 2.25f) * t * t + 1.0f;
  if (t < 2.0f) return -0.75f * (((t - 5.0f) * t + 8.0f) * t - 4.0f);
  return 0.0f;
}

// How far the source position moves for one output pixel, and how many samples to spread over that
// distance along output x (nx) and output y (ny). It is constant within a triangle because the
// mapping there is affine.
struct Footprint {
  double dxx = 0, dyx = 0, dxy = 0, dyy = 0;  // d source x / d x, d source y / d x, then / d y
  int nx = 1, ny = 1;
};

// The premultiplied source samples of one tile's footprint; taps outside it read 0, or, beyond a
// held side, the pixel on that side's edge.
struct Window {
  const float* data = nullptr;
  Rect rect;
  std::size_t channels = 0;
  HeldSides held;

  const float* at(std::int64_t x, std::int64_t y) const {
    // A coordinate past a side is that side's when the side is held; else there is no pixel.
    const auto hold = [](std::int64_t& v, std::int64_t lo, std::int64_t hi, bool low, bool high) {
      if (v < lo) {
        v = lo;
        return low;
      }
      if (v >= hi) {
        v = hi - 1;
        return high;
      }
      return true;
    };
    if (!hold(x, rect.x0, rect.x1, held.left, held.right) || !hold(y, rect.y0, rect.y1, held.top, held.bottom))
      return nullptr;
    return data + (static_cast<std::size_t>(y - rect.y0) * rect.width() + static_cast<std::size_t>(x - rect.x0)) * channels;
  }
  void add(std::int64_t x, std::int64_t y, float w, float* acc) const {
    if (w == 0.0f) return;
    const float* s = at(x, y);
    // A tap without a pixel adds nothing, which in premultiplied samples equals a fully
    // transparent one. The weights are not rescaled, so alpha fades at a side that is not held.
    if (!s) return;
    for (std::size_t c = 0; c < channels; ++c) acc[c] += s[c] * w;
  }
  void nearest(double x, double y, float* acc) const {
    // Callers pass positions with pixel centres on whole numbers, so adding the half and flooring
    // picks the closest centre.
    add(static_cast<std::int64_t>(std::floor(x + 0.5)), static_cast<std::int64_t>(std::floor(y + 0.5)), 1.0f, acc);
  }
  void bilinear(double x, double y, float weight, float* acc) const {
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx0), iy = static_cast<std::int64_t>(fy0);
    const auto fx = static_cast<float>(x - fx0), fy = static_cast<float>(y - fy0);
    add(ix, iy, (1 - fx) * (1 - fy) * weight, acc);
    add(ix + 1, iy, fx * (1 - fy) * weight, acc);
    add(ix, iy + 1, (1 - fx) * fy * weight, acc);
    add(ix + 1, iy + 1, fx * fy * weight, acc);
  }
  void bicubic(double x, double y, float* acc) const {
    // A position that rounding left just below a whole number would floor to the pixel before it.
    // Snapping 4.99999999 to 5 makes the fraction exactly 0, the weights 0, 1, 0, 0, and the
    // source pixel comes through unchanged.
    const auto snap = [](double v) {
      const double r = std::round(v);
      return std::abs(v - r) < 1e-7 ? r : v;
    };
    x = snap(x), y = snap(y);
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx0), iy = static_cast<std::int64_t>(fy0);
    const auto fx = static_cast<float>(x - fx0), fy = static_cast<float>(y - fy0);
    const float wx[4] = {keys(fx + 1), keys(fx), keys(1 - fx), keys(2 - fx)};
    const float wy[4] = {keys(fy + 1), keys(fy), keys(1 - fy), keys(2 - fy)};
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) add(ix - 1 + i, iy - 1 + j, wx[i] * wy[j], acc);
    }
  }
};

// Buffers reused by a thread from tile to tile. sx, sy and owner have one entry per output pixel;
// owner and feet use positions in the tile's own triangle list, not indices into the whole mesh.
struct Scratch {
  std::vector<double> sx, sy;
  std::vector<std::uint32_t> owner;
  std::vector<Footprint> feet;
  std::vector<float> source;
};

// Holds references and spans, not copies, so the surface, rectangle, vertices and triangles must
// outlive it.
struct Renderer {
  const Surface& source;
  const Rect& source_rect;
  std::span<const MeshVertex> vertices;
  std::span<const Triangle> triangles;
  Interp interp;
  std::size_t channels;
  HeldSides held;

  // Fills `out` (the piece's samples, transparent) and tells whether any pixel got a sample.
  bool render(const Rect& piece, std::span<const std::uint32_t> list, std::span<float> out) const;
};

bool Renderer::render(const Rect& piece, std::span<const std::uint32_t> list, std::span<float> out) const {
  thread_local Scratch s;
  const std::size_t pw = piece.width(), n = piece.area();
  // The buffers still carry the previous tile's values, so they are reset here; a stale position
  // would pass for a covered pixel.
  s.sx.assign(n, NaN);
  s.sy.assign(n, NaN);
  s.owner.assign(n, 0);
  s.feet.assign(list.size(), Footprint{});
  bool covered = false;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Triangle& t = triangles[list[k]];
    const MeshVertex &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
    const double x0 = a.dst.x, y0 = a.dst.y, x1 = b.dst.x, y1 = b.dst.y, x2 = c.dst.x, y2 = c.dst.y;
    // Twice the signed area of the output triangle. Its sign cancels in the divisions below, so
    // both windings are drawn; degenerate triangles and NaN are skipped.
    const double det = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (!(std::abs(det) >= 1e-12)) continue;
    Footprint& f = s.feet[k];
    const double ux = b.src.x - a.src.x, vx = c.src.x - a.src.x, uy = b.src.y - a.src.y, vy = c.src.y - a.src.y;
    // The derivatives of the weights u and v computed below, applied to the source edges. A
    // triangle drawn at half size gives dxx = 2 and dyy = 2: one output pixel spans two source
    // pixels each way.
    f.dxx = ux * (y2 - y0) / det + vx * (y0 - y1) / det;
    f.dxy = ux * (x0 - x2) / det + vx * (x1 - x0) / det;
    f.dyx = uy * (y2 - y0) / det + vy * (y0 - y1) / det;
    f.dyy = uy * (x0 - x2) / det + vy * (x1 - x0) / det;
    // Shortens a step longer than 8 source pixels to 8 without changing its direction, which
    // bounds both the sample count and the region to be read.
    const auto cap = [](double& p, double& q) {
      const double len = std::hypot(p, q);
      if (len > 8.0) p *= 8.0 / len, q *= 8.0 / len;
      return len > 8.0 ? 8.0 : len;
    };
    const double lx = cap(f.dxx, f.dyx), ly = cap(f.dxy, f.dyy);
    if (interp != Interp::Nearest) {
      // A half-size triangle gets 2 × 2 samples, while an enlarged one stays at 1 × 1. Nearest
      // skips this and keeps its single sample.
      f.nx = std::clamp(static_cast<int>(std::round(lx)), 1, 8);
      f.ny = std::clamp(static_cast<int>(std::round(ly)), 1, 8);
    }
    // With a single sample the steps are not used, and leaving them set would widen the source
    // region computed from them later.
    if (f.nx * f.ny == 1) f.dxx = f.dyx = f.dxy = f.dyy = 0;
    const double minx = std::min({x0, x1, x2}), maxx = std::max({x0, x1, x2});
    const double miny = std::min({y0, y1, y2}), maxy = std::max({y0, y1, y2});
    const std::int32_t cx0 = std::max(to_i32(std::floor(minx - 0.5)), piece.x0);
    const std::int32_t cx1 = std::min(to_i32(std::ceil(maxx + 0.5)), piece.x1);
    const std::int32_t cy0 = std::max(to_i32(std::floor(miny - 0.5)), piece.y0);
    const std::int32_t cy1 = std::min(to_i32(std::ceil(maxy + 0.5)), piece.y1);
    for (std::int32_t y = cy0; y < cy1; ++y) {
      const double py = y + 0.5 - y0;
      for (std::int32_t x = cx0; x < cx1; ++x) {
        const double px = x + 0.5 - x0;
        const double u = ((y2 - y0) * px - (x2 - x0) * py) / det;
        const double v = ((x1 - x0) * py - (y1 - y0) * px) / det;
        const double w = 1 - u - v;
        // The small tolerance stops a pixel centre on a shared edge from being rejected by both
        // triangles through rounding. If both accept it, the later one in the list wins.
        if (u < -1e-9 || v < -1e-9 || w < -1e-9) continue;
        const std::size_t i = static_cast<std::size_t>(y - piece.y0) * pw + static_cast<std::size_t>(x - piece.x0);
        s.sx[i] = w * a.src.x + u * b.src.x + v * c.src.x;
        s.sy[i] = w * a.src.y + u * b.src.y + v * c.src.y;
        s.owner[i] = static_cast<std::uint32_t>(k);
        covered = true;
      }
    }
  }
  // Beyond this point at least one pixel is covered, so the bounds below cannot stay infinite.
  if (!covered) return false;

  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(s.sx[i])) continue;
    const Footprint& f = s.feet[s.owner[i]];
    // Samples lie within half a step of the pixel's position along both directions, so half the
    // sum of the absolute steps bounds them.
    const double ex = (std::abs(f.dxx) + std::abs(f.dxy)) * 0.5, ey = (std::abs(f.dyx) + std::abs(f.dyy)) * 0.5;
    lo_x = std::min(lo_x, s.sx[i] - ex), lo_y = std::min(lo_y, s.sy[i] - ey);
    hi_x = std::max(hi_x, s.sx[i] + ex), hi_y = std::max(hi_y, s.sy[i] + ey);
  }
  // Three more pixels on each side leave room for the kernel, whose bicubic form reaches from one
  // pixel before the floored position to two after it. The margin is added in double, before the
  // conversion saturates.
  const Rect wanted{to_i32(std::floor(lo_x) - 3), to_i32(std::floor(lo_y) - 3), to_i32(std::ceil(hi_x) + 3),
                    to_i32(std::ceil(hi_y) + 3)};
  const Rect region = wanted.intersect(source_rect);
  if (region.is_empty() || !source.has_tiles_in(region)) return false;
  source.read_region_into(region, s.source);
  const std::size_t colour = channels - 1;
  // Multiplied in place so that the plain weighted sums in Window are right for colour too. This
  // relies on alpha being the last channel, which warp_triangles ensures by converting the input.
  for (std::size_t p = 0; p < s.source.size(); p += channels) {
    const float alpha = s.source[p + colour];
    for (std::size_t c = 0; c < colour; ++c) s.source[p + c] *= alpha;
  }
  // Only the rectangle's own sides are held, not the sides of the footprint inside it.
  const HeldSides at_edges{held.left && region.x0 == source_rect.x0, held.top && region.y0 == source_rect.y0,
                           held.right && region.x1 == source_rect.x1, held.bottom && region.y1 == source_rect.y1};
  const Window win{s.source.data(), region, channels, at_edges};

  // The kernel is chosen once for the tile, not per pixel.
  const auto resample = [&]<Interp I>(std::integral_constant<Interp, I>) {
    // The roundings of a pixel's sum: its taps and the float weights made for them (a cubic weight
    // from up to four, a bilinear one from two, four bilinear taps to each of a footprint's
    // samples), the bicubic weights up to twice one in all.
    constexpr std::size_t single = I == Interp::Nearest ? 1 : I == Interp::Bilinear ? 12 : 32;
    const float single_slack = detail::rounding_slack(single, I == Interp::Bicubic ? 2.0f : 1.0f);
    bool any = false;
    float acc[MAX_CHANNELS];
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(s.sx[i])) continue;
      std::fill_n(acc, channels, 0.0f);
      const Footprint& f = s.feet[s.owner[i]];
      const double sx = s.sx[i], sy = s.sy[i];
      if (f.nx * f.ny == 1) {
        if constexpr (I == Interp::Nearest) {
          win.nearest(sx - 0.5, sy - 0.5, acc);
        } else if constexpr (I == Interp::Bilinear) {
          win.bilinear(sx - 0.5, sy - 0.5, 1.0f, acc);
        } else {
          win.bicubic(sx - 0.5, sy - 0.5, acc);
        }
      } else {
        // A reduced pixel is the average of bilinear samples even when bicubic was asked for. The
        // equal shares add up to 1.
        const float share = 1.0f / static_cast<float>(f.nx * f.ny);
        for (int j = 0; j < f.ny; ++j) {
          // Centres the samples on the pixel: for two of them the offsets are −0.25 and 0.25 of a
          // step, which is half a source pixel either way when the step is 2.
          const double t = (j + 0.5) / f.ny - 0.5;
          for (int k = 0; k < f.nx; ++k) {
            const double u = (k + 0.5) / f.nx - 0.5;
            win.bilinear(sx + f.dxx * u + f.dxy * t - 0.5, sy + f.dyx * u + f.dyy * t - 0.5, share, acc);
          }
        }
      }
      // The slack grows with the number of samples: a 2 × 2 footprint passes 8 · 4 = 32.
      const float slack = f.nx * f.ny == 1
                              ? single_slack
                              : detail::rounding_slack(8 * static_cast<std::size_t>(f.nx * f.ny), 1.0f);
      const float alpha = detail::held_alpha(acc[colour], slack);
      // Skipped pixels rely on the output having arrived transparent. The test also guards the
      // division below against a zero alpha.
      if (!(alpha > 1e-6f)) continue;
      float* dst = out.data() + i * channels;
      // Back to unpremultiplied colour; bicubic weights can overshoot, hence the clamp, which
      // holds for float formats as well.
      for (std::size_t c = 0; c < colour; ++c) dst[c] = std::clamp(acc[c] / alpha, 0.0f, 1.0f);
      dst[colour] = alpha;
      any = true;
    }
    return any;
  };
  switch (interp) {
    case Interp::Nearest:
      return resample(std::integral_constant<Interp, Interp::Nearest>{});
    case Interp::Bilinear:
      return resample(std::integral_constant<Interp, Interp::Bilinear>{});
    case Interp::Bicubic:
      break;
  }
  return resample(std::integral_constant<Interp, Interp::Bicubic>{});
}

struct Mesh {
  std::vector<MeshVertex> vertices;  // (nx + 1) × (ny + 1), row by row
  std::vector<Triangle> triangles;
  std::size_t nx = 0, ny = 0;
};

// Builds the mesh in two passes over the map. A 16 × 16 lattice first estimates how long the
// rectangle's rows and columns become, then the real grid is sized so that its cells are about 4
// pixels long.
Mesh grid(const Rect& r, PointMap map) {
  const double w = r.width(), h = r.height();
  const auto probe = [&](int i, int j) { return map({(w * i) / 16 + r.x0, (h * j) / 16 + r.y0}); };
  std::vector<Point> lattice(17 * 17);
  for (int j = 0; j <= 16; ++j) {
    for (int i = 0; i <= 16; ++i) lattice[static_cast<std::size_t>(j * 17 + i)] = probe(i, j);
  }
  const auto dist = [](Point a, Point b) {
    const double d = std::hypot(a.x - b.x, a.y - b.y);
    // A step to or from a point that the map sends to infinity or NaN counts as zero, so it cannot
    // spoil the length.
    return std::isfinite(d) ? d : 0.0;
  };
  double lx = 0, ly = 0;
  // k serves as a row index for one sum and as a column index for the other, which works because
  // the lattice is square.
  for (int k = 0; k <= 16; ++k) {
    double row = 0, col = 0;
    for (int m = 0; m < 16; ++m) {
      row += dist(lattice[static_cast<std::size_t>(k * 17 + m)], lattice[static_cast<std::size_t>(k * 17 + m + 1)]);
      col += dist(lattice[static_cast<std::size_t>(m * 17 + k)], lattice[static_cast<std::size_t>((m + 1) * 17 + k)]);
    }
    lx = std::max(lx, row), ly = std::max(ly, col);
  }
  const auto cells = [](double len) {
    // A length of 1000 gives 250 cells. The cap of 512 is reached just above 2044, and cells of
    // longer sides grow beyond 4 pixels.
    const double c = std::ceil(len / 4);
    return static_cast<std::size_t>(std::clamp(std::isnan(c) ? 1.0 : c, 1.0, 512.0));
  };
  // The larger of the original and the mapped length counts, so a map that shrinks the picture
  // does not coarsen the grid.
  const std::size_t nx = cells(std::max(w, lx)), ny = cells(std::max(h, ly));
  Mesh mesh;
  mesh.nx = nx, mesh.ny = ny;
  mesh.vertices.reserve((nx + 1) * (ny + 1));
  for (std::size_t j = 0; j <= ny; ++j) {
    for (std::size_t i = 0; i <= nx; ++i) {
      // Multiplying before dividing puts the last vertex exactly on the rectangle's far side.
      const Point src{(w * static_cast<double>(i)) / static_cast<double>(nx) + r.x0,
                      (h * static_cast<double>(j)) / static_cast<double>(ny) + r.y0};
      mesh.vertices.push_back({map(src), src});
    }
  }
  mesh.triangles.reserve(2 * nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t a = j * (nx + 1) + i;
      // Both triangles share the diagonal from a to a + nx + 2. With nx = 2 a row has 3 vertices,
      // and the first cell becomes {0, 1, 4} and {0, 4, 3}.
      mesh.triangles.push_back({a, a + 1, a + nx + 2});
      mesh.triangles.push_back({a, a + nx + 2, a + nx + 1});
    }
  }
  return mesh;
}

// The sides of the rectangle whose every grid vertex the map leaves on that side's line: the triangles
// then end exactly there, and nothing of the picture beyond the side is missed by holding its edge.
HeldSides still_sides(const Rect& r, const Mesh& mesh) {
  constexpr double TOLERANCE = 1e-6;
  const std::size_t row = mesh.nx + 1;
  const auto on = [&](std::size_t i, std::size_t j, double Point::*axis, double line) {
    // Just the coordinate across the side is compared, so a vertex may slide along it. A NaN
    // position fails the test and the side is not held.
    return std::abs(mesh.vertices[j * row + i].dst.*axis - line) <= TOLERANCE;
  };
  HeldSides held{true, true, true, true};
  for (std::size_t j = 0; j <= mesh.ny; ++j) {
    held.left = held.left && on(0, j, &Point::x, r.x0);
    held.right = held.right && on(mesh.nx, j, &Point::x, r.x1);
  }
  for (std::size_t i = 0; i <= mesh.nx; ++i) {
    held.top = held.top && on(i, 0, &Point::y, r.y0);
    held.bottom = held.bottom && on(i, mesh.ny, &Point::y, r.y1);
  }
  return held;
}

color::PixelFormat with_alpha(color::PixelFormat f) {
  f.alpha = true;
  return f;
}

}  // namespace

// Triangle indices are used unchecked and must be below the vertex count. The output gains an
// alpha channel if the input had none.
Surface warp_triangles(const Surface& input, const Rect& source_rect, std::span<const MeshVertex> vertices,
                       std::span<const Triangle> triangles, Interp interp, HeldSides held) {
  const color::PixelFormat format = with_alpha(input.format());
  const std::vector<float> zero(format.channels(), 0.0f);
  Surface out = Surface::with_default(format, zero);
  if (source_rect.is_empty() || triangles.empty()) return out;
  for (const MeshVertex& v : vertices) {
    // One non-finite vertex blanks the whole result, even if no triangle uses it.
    if (!std::isfinite(v.dst.x) || !std::isfinite(v.dst.y)) return out;
  }
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  for (const Triangle& t : triangles) {
    for (std::size_t k : t) {
      const Point p = vertices[k].dst;
      lo_x = std::min(lo_x, p.x), lo_y = std::min(lo_y, p.y), hi_x = std::max(hi_x, p.x), hi_y = std::max(hi_y, p.y);
    }
  }
  // Clipping happens before the conversion to integers. A mesh wholly beyond the limit ends up
  // with its low side above its high side, which the emptiness test catches.
  const Rect area{to_i32(std::floor(std::max(lo_x, -LIMIT)) - 1), to_i32(std::floor(std::max(lo_y, -LIMIT)) - 1),
                  to_i32(std::ceil(std::min(hi_x, LIMIT)) + 1), to_i32(std::ceil(std::min(hi_y, LIMIT)) + 1)};
  if (area.is_empty()) return out;

  // Bin each triangle into the tiles its box touches, keeping the list order within a tile.
  struct Entry {
    geom::TileCoord tile;
    std::uint32_t triangle;
  };
  std::vector<Entry> entries;
  entries.reserve(triangles.size());
  for (std::size_t k = 0; k < triangles.size(); ++k) {
    const Triangle& t = triangles[k];
    const Point a = vertices[t[0]].dst, b = vertices[t[1]].dst, c = vertices[t[2]].dst;
    const Rect box = Rect{to_i32(std::floor(std::min({a.x, b.x, c.x}))), to_i32(std::floor(std::min({a.y, b.y, c.y}))),
                          to_i32(std::ceil(std::max({a.x, b.x, c.x}))), to_i32(std::ceil(std::max({a.y, b.y, c.y})))}
                         .intersect(area);
    if (box.is_empty()) continue;
    // Shifting by 8 divides by the tile size of 256 and rounds down for negatives too. A box from
    // −10 to 300 touches tiles −1 to 1; the 1 is subtracted because the far side is exclusive.
    for (std::int32_t ty = box.y0 >> 8; ty <= (box.y1 - 1) >> 8; ++ty) {
      for (std::int32_t tx = box.x0 >> 8; tx <= (box.x1 - 1) >> 8; ++tx) {
        entries.push_back({{tx, ty}, static_cast<std::uint32_t>(k)});
      }
    }
  }
  // The sort must be stable: within a tile the triangles have to stay in list order, as the last
  // one drawn wins.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& p, const Entry& q) {
    return p.tile.ty != q.tile.ty ? p.tile.ty < q.tile.ty : p.tile.tx < q.tile.tx;
  });
  // The sorted entries are cut into runs of equal tiles, with positions and starts in step. Tiles
  // A, A, B give starts 0, 2 and a closing 3, so B's triangles are lists[2] up to lists[3].
  std::vector<td::Position> positions;
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> lists(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    lists[i] = entries[i].triangle;
    if (i == 0 || entries[i].tile != entries[i - 1].tile) {
      positions.push_back({entries[i].tile, entries[i].tile.rect().intersect(area)});
      starts.push_back(i);
    }
  }
  starts.push_back(entries.size());

  const Surface source = input.format().alpha ? input : input.convert(format);
  const Renderer renderer{source, source_rect, vertices, triangles, interp, format.channels(), held};
  const td::Source blank(out);
  auto done = td::run(out, positions, [&](const td::Position& at) {
    // The index is recovered from the element's address, so the callback must be handed a
    // reference into positions itself, not a copy.
    const auto k = static_cast<std::size_t>(&at - positions.data());
    const std::span<const std::uint32_t> list(lists.data() + starts[k], starts[k + 1] - starts[k]);
    return td::edit_samples(blank, at, [&](std::span<float> samples) { return renderer.render(at.rect, list, samples); });
  }, {.prune = true, .weigh = true});
  // The return type has no room for an error, so a failure of the driver is thrown as bad_alloc.
  if (!done) throw std::bad_alloc();
  return out;
}

Surface warp_mesh_surface(const Surface& source, const Rect& source_rect, PointMap map, Interp interp, Edges edges) {
  // Returns before the map is called, giving the same blank surface with alpha that warp_triangles
  // gives for an empty rectangle.
  if (source_rect.is_empty()) {
    const color::PixelFormat format = with_alpha(source.format());
    return Surface::with_default(format, std::vector<float>(format.channels(), 0.0f));
  }
  const Mesh mesh = grid(source_rect, map);
  const HeldSides held = edges == Edges::HoldStill ? still_sides(source_rect, mesh) : HeldSides{};
  return warp_triangles(source, source_rect, mesh.vertices, mesh.triangles, interp, held);
}

// Uses the same grid as warp_mesh_surface, so the box encloses the very vertices that would be
// drawn, but without the clipping to LIMIT. A non-finite vertex gives no bounds, matching the
// blank picture it would produce.
std::optional<std::array<double, 4>> mesh_bounds(const Rect& source_rect, PointMap map) {
  if (source_rect.is_empty()) return std::nullopt;
  const Mesh mesh = grid(source_rect, map);
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  for (const MeshVertex& v : mesh.vertices) {
    if (!std::isfinite(v.dst.x) || !std::isfinite(v.dst.y)) return std::nullopt;
    lo_x = std::min(lo_x, v.dst.x), lo_y = std::min(lo_y, v.dst.y);
    hi_x = std::max(hi_x, v.dst.x), hi_y = std::max(hi_y, v.dst.y);
  }
  return std::array<double, 4>{std::floor(lo_x), std::floor(lo_y), std::ceil(hi_x), std::ceil(hi_y)};
}

// Expects a mask with a single channel and no alpha: one default value is read and samples are
// paired one to one with an alpha.
Surface warp_mesh_gray(const Surface& mask, PointMap map, Interp interp) {
  const color::PixelFormat format = mask.format();
  const float bg = mask.default_pixel().at(0);
  Surface result = Surface::with_default(format, std::span(&bg, 1));
  const Rect content = mask.content_bounds();
  if (content.is_empty()) return result;
  const color::PixelFormat working_format = with_alpha(format);
  Surface working = Surface::with_default(working_format, std::vector<float>(working_format.channels(), 0.0f));
  {
    std::vector<float> values = mask.read_region(content);
    std::vector<float> pairs(values.size() * 2);
    // Full alpha across the content turns the alpha that comes out of the warp into coverage.
    for (std::size_t i = 0; i < values.size(); ++i) pairs[2 * i] = values[i], pairs[2 * i + 1] = 1.0f;
    working.write_region(content, pairs);
  }
  const Surface moved = warp_mesh_surface(working, content, map, interp);
  // Tiles that the moved content does not reach already hold the background and are not visited.
  const Rect reach = moved.content_bounds();
  if (reach.is_empty()) return result;
  auto positions = td::positions(reach);
  if (!positions) throw std::bad_alloc();
  const td::Source blank(result);
  auto done = td::run(result, *positions, [&](const td::Position& at) {
    thread_local std::vector<float> pairs;
    moved.read_region_into(at.rect, pairs);
    return td::edit_samples(blank, at, [&](std::span<float> samples) {
      bool changed = false;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const float v = pairs[2 * i], a = pairs[2 * i + 1];
        if (a <= 0.0f) continue;
        // Lays the moved value over the background by its coverage: a value of 1 at coverage 0.25
        // over a background of 0.5 gives 0.25 + 0.375 = 0.625.
        samples[i] = v * a + bg * (1 - a);
        changed = true;
      }
      return changed;
    });
  }, {.prune = true});
  if (!done) throw std::bad_alloc();
  return result;
}

}  // namespace ostrel::algo::warp
