// Vanishing Point: planes from drawn quads through a pinhole camera, tear-offs and editing through
// the planes.

#include "ostrel/algo/vanishing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::algo::vanishing {

namespace {

using geom::Point;
using transform::Homography;

Vec3 sub(const Vec3& a, const Vec3& b) noexcept {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 add(const Vec3& a, const Vec3& b) noexcept {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 scale(const Vec3& a, double s) noexcept {
  return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const Vec3& a, const Vec3& b) noexcept {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) noexcept {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) noexcept {
  return std::sqrt(dot(a, a));
}
// The floor on the length turns a zero vector into a zero vector instead of NaN.
Vec3 normalised(const Vec3& a) noexcept {
  return scale(a, 1.0 / std::max(length(a), 1e-300));
}

// The meeting point of the lines ab and cd in homogeneous form: (tx / m, ty / m), m the cross product
// of the two directions.
struct Meet {
  double tx, ty, m;
  // The test is relative: once the coordinates exceed 1 in sum, lines count as parallel when they
  // meet more than about 1e9 pixels away. (tx, ty) then still holds their common direction, which
  // lift uses.
  bool parallel() const noexcept { return std::abs(m) < std::max(std::abs(tx) + std::abs(ty), 1.0) * 1e-9; }
};

// The cross product of two homogeneous points is the line through them, and that of two lines is
// their common point. For the top and bottom of a unit square it gives (-1, 0, 0): m is 0 and the
// direction is horizontal.
Meet meet(Point a, Point b, Point c, Point d) noexcept {
  const Vec3 l1 = cross({a.x, a.y, 1}, {b.x, b.y, 1});
  const Vec3 l2 = cross({c.x, c.y, 1}, {d.x, d.y, 1});
  const Vec3 p = cross(l1, l2);
  return {p[0], p[1], p[2]};
}

// Top with bottom, then left with right.
std::array<Meet, 2> vanishing_points(const std::array<Point, 4>& p) noexcept {
  return {meet(p[0], p[1], p[3], p[2]), meet(p[0], p[3], p[1], p[2])};
}

// Corners run top left, top right, bottom right, bottom left, matching (0,0), (1,0), (1,1), (0,1)
// of the unit square.
std::optional<Homography> plane_map(const VpPlane& plane) noexcept {
  return Homography::rect_to_quad(0, 0, 1, 1, plane.corners);
}

Vec3 ray(Point p, double cx, double cy, double f) noexcept {
  return {(p.x - cx) / f, (p.y - cy) / f, 1};
}

double distance(const Vec3& a, const Vec3& b) noexcept {
  return length(sub(a, b));
}

// A plane's frame with the inverse of its map, for the per-pixel mapping of the clone.
struct Mapped {
  Frame frame;
  Homography inverse;

  Point metric(Point image) const noexcept {
    const Point uv = inverse.apply(image);
    return {uv.x * frame.width, uv.y * frame.height};
  }
  Point image(Point metric) const noexcept {
    return frame.h.apply({metric.x / frame.width, metric.y / frame.height});
  }
};

std::optional<Mapped> mapped(const Scene& scene, std::size_t plane) {
  const auto frame = scene.frame(plane);
  // A nearly singular map is refused, as its inverse would blow up rounding errors.
  if (!frame || std::abs(frame->h.det()) < 1e-12) return std::nullopt;
  const auto inverse = frame->h.inverse();
  if (!inverse) return std::nullopt;
  return Mapped{*frame, *inverse};
}

}  // namespace

// Rebuilds the quad in camera space, with the camera at the origin looking along +z. Each pair of
// opposite sides gives a 3D direction through its vanishing point, and their cross product is the
// plane's normal. The quad fixes no absolute size, so the plane is put at distance 1. A face-on
// side of 200 pixels at focal 1000 comes out 0.2 long.
Lifted VpPlane::lift(Point principal, double focal) const noexcept {
  const double cx = principal.x, cy = principal.y, f = focal;
  std::array<Vec3, 2> dirs;
  const auto vps = vanishing_points(corners);
  for (std::size_t k = 0; k < 2; ++k) {
    const Meet& v = vps[k];
    // Parallel sides have no finite vanishing point; they run parallel to the image, hence z = 0.
    dirs[k] = v.parallel() ? normalised({v.tx, v.ty, 0})
                           : normalised({(v.tx / v.m - cx) / f, (v.ty / v.m - cy) / f, 1});
  }
  Vec3 n = normalised(cross(dirs[0], dirs[1]));
  if (n[2] < 0) n = scale(n, -1);
  Lifted out;
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec3 r = ray(corners[i], cx, cy, f);
    // Scaling the ray by 1 / |n·r| puts the corner at distance 1 along the normal. The factor is
    // positive, so the depth is too, and the floor bounds it when the ray nearly grazes the plane.
    out.corners[i] = scale(r, 1.0 / std::max(std::abs(dot(n, r)), 1e-9));
  }
  out.cx = cx, out.cy = cy, out.focal = f;
  return out;
}

// Vanishing points a and b of perpendicular directions, taken from the principal point, satisfy
// a·b + f² = 0. With a = (1000, 0) and b = (-640, 0), m is -640000 and the focal length 800.
// Without two finite vanishing points, or with m not below -1, there is no answer.
std::optional<double> VpPlane::focal(Point principal) const noexcept {
  const auto vps = vanishing_points(corners);
  if (std::abs(vps[0].m) < 1e-9 || std::abs(vps[1].m) < 1e-9) return std::nullopt;
  const double ax = vps[0].tx / vps[0].m - principal.x, ay = vps[0].ty / vps[0].m - principal.y;
  const double bx = vps[1].tx / vps[1].m - principal.x, by = vps[1].ty / vps[1].m - principal.y;
  const double m = ax * bx + ay * by;
  if (m < -1) return std::sqrt(-m);
  return std::nullopt;
}

Status VpPlane::check(Point principal) const noexcept {
  for (const Point& p : corners) {
    // Written as a negated comparison so that NaN is refused too; the edge length test below does
    // the same.
    if (!(std::abs(p.x) <= 1e9 && std::abs(p.y) <= 1e9)) return Status::Invalid;
  }
  std::array<Point, 4> edge;
  std::array<double, 4> len;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 4];
    edge[i] = {b.x - a.x, b.y - a.y};
    len[i] = std::hypot(edge[i].x, edge[i].y);
    if (!(len[i] >= 1.0)) return Status::Invalid;
  }
  int positive = 0, negative = 0;
  double smallest = 1.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point in = edge[(i + 3) % 4], out = edge[i];
    // Cross product over both lengths is the sine of the turn at corner i: ±1 at a right angle,
    // near 0 where the corner is almost straight.
    const double s = (in.x * out.y - in.y * out.x) / (len[(i + 3) % 4] * len[i]);
    if (s > 0) ++positive;
    if (s < 0) ++negative;
    smallest = std::min(smallest, std::abs(s));
  }
  // Turns of one sign mean a convex quad, in either winding. A bow tie mixes signs and fails.
  if (positive != 4 && negative != 4) return Status::Invalid;
  // The sine of 1 degree; flatter corners are refused, and those under 10 degrees are merely
  // doubtful below.
  if (smallest < 0.01745240643728351) return Status::Invalid;
  if (!plane_map(*this)) return Status::Invalid;
  if (smallest < 0.17364817766693033) return Status::Doubtful;
  const auto vps = vanishing_points(corners);
  // Two finite vanishing points must also agree with some real focal length. If either pair is
  // parallel there is nothing to test, and the quad passes.
  if (!vps[0].parallel() && !vps[1].parallel()) return focal(principal) ? Status::Sound : Status::Doubtful;
  return Status::Sound;
}

// Opposite lifted sides are averaged, since they differ in length when the scene's focal length
// does not fit the quad exactly. An index out of range throws from at().
std::optional<Frame> Scene::frame(std::size_t plane) const {
  const VpPlane& p = planes.at(plane);
  const auto h = plane_map(p);
  if (!h) return std::nullopt;
  const Lifted l = p.lift(principal, focal);
  const auto& P = l.corners;
  return Frame{*h, (distance(P[0], P[1]) + distance(P[3], P[2])) / 2,
               (distance(P[0], P[3]) + distance(P[1], P[2])) / 2};
}

std::optional<std::size_t> Scene::plane_at(Point p) const {
  // Runs from the last plane to the first, so where planes overlap the one added later wins.
  // Points on the border count as inside.
  for (std::size_t i = planes.size(); i-- > 0;) {
    const auto h = plane_map(planes[i]);
    if (!h || std::abs(h->det()) < 1e-12) continue;
    const auto inverse = h->inverse();
    if (!inverse) continue;
    const Point uv = inverse->apply(p);
    if (uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1) return i;
  }
  return std::nullopt;
}

// Hinges a new plane on one edge of an existing one, working on the lifted corners, then projects
// it back and appends it. An angle of 180 continues the plane flat, 90 stands square to it, and 0
// folds back over it. Failure returns before the append, so the scene stays unchanged.
std::optional<std::size_t> Scene::tear_off(std::size_t plane, int edge, double angle, double depth) {
  const Lifted l = planes.at(plane).lift(principal, focal);
  const auto& P = l.corners;
  // Hinge ends A and B, then C, the corner next to A on the old plane, for each edge from the top
  // clockwise.
  static constexpr std::array<std::array<int, 3>, 4> HINGES{{{0, 1, 3}, {1, 2, 0}, {2, 3, 1}, {3, 0, 2}}};
  const auto& [ia, ib, ic] = HINGES.at(static_cast<std::size_t>(std::clamp(edge, 0, 3)));
  const Vec3 A = P[static_cast<std::size_t>(ia)], B = P[static_cast<std::size_t>(ib)],
             C = P[static_cast<std::size_t>(ic)];
  const Vec3 e = normalised(sub(B, A));
  const double w = length(sub(C, A));
  // Points from the hinge away from the old plane, so a turn of zero extends it.
  const Vec3 v = scale(sub(C, A), -1.0 / std::max(w, 1e-300));
  const double reach = std::max(depth, 0.05) * w;
  const double theta = (180.0 - angle) * std::numbers::pi / 180.0;
  // Rodrigues' rotation of v about the hinge direction e, which must have unit length.
  const auto rotate = [&](double t) {
    return add(add(scale(v, std::cos(t)), scale(cross(e, v), std::sin(t))),
               scale(e, dot(e, v) * (1 - std::cos(t))));
  };
  struct Candidate {
    Vec3 a2, b2;
    bool usable;
  };
  const auto make = [&](double t) {
    const Vec3 d = rotate(t);
    Candidate c{add(A, scale(d, reach)), add(B, scale(d, reach)), false};
    // Projection divides by depth, so corners at or behind the camera rule a candidate out.
    c.usable = A[2] > 1e-9 && B[2] > 1e-9 && c.a2[2] > 1e-9 && c.b2[2] > 1e-9;
    return c;
  };
  if (!(A[2] > 1e-9 && B[2] > 1e-9)) return std::nullopt;
  const Candidate plus = make(theta), minus = make(-theta);
  if (!plus.usable && !minus.usable) return std::nullopt;
  const Candidate* chosen = plus.usable ? &plus : &minus;
  if (plus.usable && minus.usable) {
    // Turns the candidate's normal towards the camera, then measures how far the old plane lies on
    // that side. The larger value wins, so the old plane sits before the new one's visible face; a
    // tie goes to plus.
    const auto facing = [&](const Candidate& c) {
      Vec3 n = normalised(cross(sub(B, A), sub(c.a2, A)));
      if (dot(n, A) > 0) n = scale(n, -1);
      return dot(n, sub(C, A));
    };
    chosen = facing(minus) > facing(plus) ? &minus : &plus;
  }
  const auto project = [&](const Vec3& q) {
    return Point{principal.x + focal * q[0] / q[2], principal.y + focal * q[1] / q[2]};
  };
  const Point a = project(A), b = project(B), a2 = project(chosen->a2), b2 = project(chosen->b2);
  VpPlane next;
  // Keeps the top-left-first corner order: tearing off the top makes the hinge the new plane's
  // bottom, so a and b land in slots 3 and 2.
  switch (std::clamp(edge, 0, 3)) {
    case 0:
      next.corners = {a2, b2, b, a};
      break;
    case 1:
      next.corners = {a, a2, b2, b};
      break;
    case 2:
      next.corners = {b, a, a2, b2};
      break;
    default:
      next.corners = {b2, b, a, a2};
      break;
  }
  planes.push_back(next);
  return planes.size() - 1;
}

// Clones along a stroke in plane coordinates, so dabs and copied content follow the perspective.
// The planes under the source and under the first dab serve the whole stroke. Returns how many
// dabs were written, 0 when either point lies on no usable plane.
std::size_t clone_stroke(const Scene& scene, raster::Surface& target, Point source,
                         std::span<const Point> dabs, double size, double hardness, double opacity) {
  if (dabs.empty()) return 0;
  const auto from = scene.plane_at(source), to = scene.plane_at(dabs.front());
  if (!from || !to) return 0;
  const auto src = mapped(scene, *from), dst = mapped(scene, *to);
  if (!src || !dst) return 0;
  const Point first = dst->metric(dabs.front());
  // The brush size in pixels is turned into plane units at the first dab, so later dabs shrink on
  // screen as the plane recedes.
  const Point edge = dst->metric({dabs.front().x + size * 0.5, dabs.front().y});
  const double radius = std::max(std::hypot(edge.x - first.x, edge.y - first.y), 1e-9);
  const Point s0 = src->metric(source);
  // A fixed offset in plane units: source (0.5, 0.2) and first dab (0.1, 0.1) give (0.4, 0.1), so
  // a dab at (0.3, 0.1) reads around (0.7, 0.2).
  const Point delta{s0.x - first.x, s0.y - first.y};
  // Every sample comes from the stroke's start: a dab never picks up what an earlier one laid.
  const raster::Surface copy = target;
  // Staying below 1 keeps the falloff's division by 1 - h finite.
  const double h = std::clamp(hardness, 0.0, 0.99);
  const std::size_t channels = target.format().channels();
  std::vector<float> pixels, corner(channels), block(4 * channels);
  std::size_t count = 0;
  for (const Point& d : dabs) {
    const Point q = dst->metric(d);
    double lx = INFINITY, ly = INFINITY, gx = -INFINITY, gy = -INFINITY;
    for (int k = 0; k < 16; ++k) {
      const double a = k * 2 * std::numbers::pi / 16;
      const Point p = dst->image({q.x + radius * std::cos(a), q.y + radius * std::sin(a)});
      lx = std::min(lx, p.x), ly = std::min(ly, p.y), gx = std::max(gx, p.x), gy = std::max(gy, p.y);
    }
    // std::min and std::max keep the running value when given NaN, so if all points are NaN the
    // starting infinities remain and the dab is skipped.
    if (!(std::isfinite(lx) && std::isfinite(ly) && std::isfinite(gx) && std::isfinite(gy))) continue;
    const double x0 = std::floor(lx), y0 = std::floor(ly), x1 = std::ceil(gx) + 1, y1 = std::ceil(gy) + 1;
    // Bounds the buffer for one dab and keeps the casts below within int32, beyond which they
    // would be undefined.
    if (!(x1 > x0 && y1 > y0) || x1 - x0 > 4096 || y1 - y0 > 4096 || x0 < -2147483648.0 ||
        y0 < -2147483648.0 || x1 > 2147483647.0 || y1 > 2147483647.0)
      continue;
    const geom::Rect rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                          static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
    // Read from the target, not the copy, so overlapping dabs build up.
    target.read_region_into(rect, pixels);
    bool touched = false;
    const std::size_t rw = rect.width();
    for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
      for (std::int32_t x = rect.x0; x < rect.x1; ++x) {
        const Point m = dst->metric({x + 0.5, y + 0.5});
        const double t = std::hypot(m.x - q.x, m.y - q.y) / radius;
        if (!(t < 1)) continue;
        touched = true;
        const Point sp = src->image({m.x + delta.x, m.y + delta.y});
        // Pixel centres lie at half coordinates. A sample at 10.75 becomes 10.25: pixel 10 weighs
        // 0.75 and pixel 11 weighs 0.25.
        const double sx = sp.x - 0.5, sy = sp.y - 0.5;
        if (!(std::abs(sx) < 2e9 && std::abs(sy) < 2e9)) continue;
        const double fx = std::floor(sx), fy = std::floor(sy);
        const auto bx = static_cast<std::int32_t>(fx), by = static_cast<std::int32_t>(fy);
        const float ax = static_cast<float>(sx - fx), ay = static_cast<float>(sy - fy);
        // Bit 0 of j picks the column and bit 1 the row; the blend below relies on this order.
        for (int j = 0; j < 4; ++j) {
          copy.read_pixel(bx + (j & 1), by + (j >> 1),
                          std::span<float>(block).subspan(j * channels, channels));
        }
        // Full strength up to h, then a smooth fall to 0 at the rim. With h = 0.5 and t = 0.75, c
        // is 0.5 and the weight half the opacity.
        const double c = t <= h ? 1.0 : 1.0 - (t - h) / (1.0 - h);
        const auto weight = static_cast<float>(opacity * c * c * (3 - 2 * c));
        float* px =
            pixels.data() +
            ((static_cast<std::size_t>(y - rect.y0)) * rw + static_cast<std::size_t>(x - rect.x0)) * channels;
        for (std::size_t ch = 0; ch < channels; ++ch) {
          const float top = block[ch] + (block[channels + ch] - block[ch]) * ax;
          const float bottom =
              block[2 * channels + ch] + (block[3 * channels + ch] - block[2 * channels + ch]) * ax;
          const float sample = top + (bottom - top) * ay;
          px[ch] += weight * (sample - px[ch]);
        }
      }
    }
    if (!touched) continue;
    target.write_region(rect, pixels);
    ++count;
  }
  return count;
}

// Places the source on the plane with its top left at uv position at, its width a fraction of the
// plane's. An empty optional means no frame or an empty rectangle; an error means the warp failed.
std::expected<std::optional<raster::Surface>, raster::AllocationError> paste(const Scene& scene,
                                                                             std::size_t plane,
                                                                             const raster::Surface& source,
                                                                             const geom::Rect& source_rect,
                                                                             Point at, double width) {
  const auto frame = scene.frame(plane);
  if (!frame || source_rect.is_empty()) return std::optional<raster::Surface>{};
  const double sw = source_rect.width();
  const double su = width / sw;
  // The side ratio keeps the source's proportions on the plane. For a 2 by 1 frame, a 100 by 50
  // source and width 0.5, su is 0.005 and sv 0.01, so it covers half of each axis, 1 by 0.5 in
  // plane units.
  const double sv = width * (frame->width / frame->height) / sw;
  Homography place;
  place.h = {su, 0, at.x - su * source_rect.x0, 0, sv, at.y - sv * source_rect.y0, 0, 0, 1};
  auto warped =
      transform::warp(source, source_rect, frame->h.mul(place), transform::Interp::Bicubic, std::nullopt);
  if (!warped) return std::unexpected(warped.error());
  raster::Surface out = std::move(*warped);
  const geom::Rect bounds = out.content_bounds();
  if (!bounds.is_empty()) {
    const std::size_t channels = out.format().channels();
    const std::size_t alpha = channels - 1;
    std::vector<float> pixels = out.read_region(bounds);
    const std::optional<Homography> inverse =
        std::abs(frame->h.det()) < 1e-12 ? std::nullopt : frame->h.inverse();
    const std::size_t bw = bounds.width();
    for (std::int32_t y = bounds.y0; y < bounds.y1; ++y) {
      for (std::int32_t x = bounds.x0; x < bounds.x1; ++x) {
        // Pixels whose centre falls outside the unit square lose their alpha, which clips the
        // paste to the plane. Without an inverse, keep stays false and the whole result turns
        // transparent.
        bool keep = false;
        if (inverse) {
          const Point uv = inverse->apply({x + 0.5, y + 0.5});
          keep = uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1;
        }
        if (!keep)
          pixels[(static_cast<std::size_t>(y - bounds.y0) * bw + static_cast<std::size_t>(x - bounds.x0)) *
                     channels +
                 alpha] = 0.0f;
      }
    }
    out.write_region(bounds, pixels);
    out.prune();
  }
  return std::optional<raster::Surface>(std::move(out));
}

}  // namespace ostrel::algo::vanishing
