// The Liquify displacement field and what every tool's stroke does to it.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "../warp_support/kernels.hpp"
#include "ostrel/algo/liquify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::liquify {
namespace {

using geom::Rect;
using Tool = LiquifyTool;

using warp_support::whole;

// Brush centres and lasso points can lie far beyond the 32-bit range, where a plain cast from
// double is undefined, so every such conversion here saturates.
std::int32_t to_i32(double v) {
  return base::saturating_cast<std::int32_t>(v);
}

// The smaller rectangle holding both; an empty one adds nothing.
Rect join(const Rect& a, const Rect& b) {
  if (a.is_empty()) return b.is_empty() ? Rect{} : b;
  if (b.is_empty()) return a;
  return a.union_with(b);
}

// Turns any empty rectangle into the default one, so "nothing changed" has a single form for the
// caller.
Rect clean(const Rect& r) {
  return r.is_empty() ? Rect{} : r;
}

// True for tools that act without pointer movement. ForwardWarp and PushLeft get their effect from
// the motion vector of a dab, so a dab with zero motion would leave the field as it is.
bool stationary(Tool t) {
  return t != Tool::ForwardWarp && t != Tool::PushLeft;
}

struct Point3 {
  double x, y, p;
};

}  // namespace

std::optional<std::string> LiquifyStroke::validate() const {
  // The finite test has to be there: NaN fails both comparisons and would otherwise pass as a size
  // in range.
  if (!std::isfinite(size) || size < 1 || size > 15000) {
    return fmt::format("brush size {} out of range 1..15000", base::format_number(size));
  }
  // An empty point list is valid. Pressure, density and rate are not checked here; dab() clamps
  // them to 0..100 percent when it uses them.
  for (const auto& p : points) {
    if (p.size() < 2 || p.size() > 3 || !std::ranges::all_of(p, [](double v) { return std::isfinite(v); })) {
      return std::string("stroke points are [x, y] or [x, y, pressure]");
    }
  }
  return std::nullopt;
}

// Repeats the constructor's arithmetic without allocating, so the two must change together. A
// width of 100 at spacing 8 gives ceil(12.5) + 2 = 15 columns, the last one at 112.5, past the far
// edge.
std::uint64_t LiquifyField::node_count(const Rect& area, double spacing) {
  const double s = std::isfinite(spacing) ? std::clamp(spacing, 1.0, 64.0) : 1.0;
  const std::uint64_t cols = static_cast<std::uint64_t>(std::ceil(double(area.width()) / s)) + 2;
  const std::uint64_t rows = static_cast<std::uint64_t>(std::ceil(double(area.height()) / s)) + 2;
  return cols * rows;
}

// A non-finite spacing falls back to 1, the finest grid. Nodes are stored row by row, index j *
// cols_ + i, and start with no displacement and fully unfrozen.
LiquifyField::LiquifyField(const Rect& area, double spacing)
    : area_(area), spacing_(std::isfinite(spacing) ? std::clamp(spacing, 1.0, 64.0) : 1.0) {
  cols_ = static_cast<std::size_t>(std::ceil(double(area.width()) / spacing_)) + 2;
  rows_ = static_cast<std::size_t>(std::ceil(double(area.height()) / spacing_)) + 2;
  displacement_.assign(cols_ * rows_, Vec{});
  frozen_.assign(cols_ * rows_, 0.0f);
}

// Replays the strokes in the given order. The order matters, because each dab reads the field the
// earlier ones left behind.
LiquifyField LiquifyField::from_strokes(const Rect& area, const std::vector<LiquifyStroke>& strokes,
                                        double spacing) {
  LiquifyField field(area, spacing);
  for (const LiquifyStroke& s : strokes) field.apply_stroke(s);
  return field;
}

// The renderer derives its source margin from this length. An empty field gives 0, and a NaN
// length fails the comparison and is passed over.
float LiquifyField::max_displacement() const {
  float m = 0;
  for (const Vec& v : displacement_) {
    const float len = std::sqrt(v.dx * v.dx + v.dy * v.dy);
    if (len > m) m = len;
  }
  return m;
}

bool LiquifyField::all_zero() const {
  return std::ranges::all_of(displacement_, [](const Vec& v) { return v.dx == 0 && v.dy == 0; });
}

// Node i sits at the pixel centre x0 + 0.5 + i * spacing, hence the 0.5 taken off. With x0 = 0 and
// spacing 8, x = 20.5 gives 2.5, halfway between nodes 2 and 3.
Vec LiquifyField::bilinear(double x, double y) const {
  const double gx = (x - area_.x0 - 0.5) / spacing_, gy = (y - area_.y0 - 0.5) / spacing_;
  const double cols = double(cols_), rows = double(rows_);
  // A point one whole cell or more outside the grid has no displacement; closer than that it takes
  // the edge value through the clamp below. The negated form also sends NaN here.
  if (!(gx > -1 && gx < cols && gy > -1 && gy < rows)) return {};
  const double cx = std::clamp(gx, 0.0, cols - 1), cy = std::clamp(gy, 0.0, rows - 1);
  // On the last node the cell index is held one back, so the fraction becomes 1 and the right-hand
  // neighbour stays inside the grid.
  const std::size_t i = std::min(static_cast<std::size_t>(cx), cols_ >= 2 ? cols_ - 2 : 0);
  const std::size_t j = std::min(static_cast<std::size_t>(cy), rows_ >= 2 ? rows_ - 2 : 0);
  const std::size_t i1 = std::min(i + 1, cols_ - 1), j1 = std::min(j + 1, rows_ - 1);
  const double fx = cx - double(i), fy = cy - double(j);
  const Vec& a = displacement_[j * cols_ + i];
  const Vec& b = displacement_[j * cols_ + i1];
  const Vec& c = displacement_[j1 * cols_ + i];
  const Vec& d = displacement_[j1 * cols_ + i1];
  const double dx = (a.dx * (1 - fx) + b.dx * fx) * (1 - fy) + (c.dx * (1 - fx) + d.dx * fx) * fy;
  const double dy = (a.dy * (1 - fx) + b.dy * fx) * (1 - fy) + (c.dy * (1 - fx) + d.dy * fx) * fy;
  return {static_cast<float>(dx), static_cast<float>(dy)};
}

// Runs a whole stroke and returns the pixels it may have changed. Tools that act on the whole
// field or on a polygon return from the switch; the others are laid as dabs along the points.
Rect LiquifyField::apply_stroke(const LiquifyStroke& stroke) {
  // A new stroke must not continue the dab spacing of the one before it.
  has_last_ = false;
  switch (stroke.tool) {
    case Tool::ReconstructAll: {
      // The amount is a percentage, and a missing one means a full reset.
      const double a = stroke.amount ? std::clamp(*stroke.amount / 100, 0.0, 1.0) : 1.0;
      for (std::size_t i = 0; i < displacement_.size(); ++i) {
        // Frozen nodes resist in proportion: amount 50 on a half-frozen node gives 1 - 0.5 * 0.5 =
        // 0.75, so a quarter of its displacement goes.
        const double k = 1 - (1 - double(frozen_[i])) * a;
        displacement_[i].dx = static_cast<float>(displacement_[i].dx * k);
        displacement_[i].dy = static_cast<float>(displacement_[i].dy * k);
      }
      return clean(area_);
    }
    case Tool::FreezeAll:
      std::ranges::fill(frozen_, 1.0f);
      return clean(area_);
    case Tool::ThawAll:
      std::ranges::fill(frozen_, 0.0f);
      return clean(area_);
    case Tool::InvertFreeze:
      for (float& f : frozen_) f = 1 - f;
      return clean(area_);
    case Tool::LassoMask:
      return lasso(stroke);
    default:
      break;
  }
  std::vector<Point3> pts;
  for (const auto& p : stroke.points) {
    // A point without a pressure value counts as full pressure.
    if (p.size() >= 2) pts.push_back({p[0], p[1], p.size() >= 3 ? p[2] : 1.0});
  }
  if (pts.empty()) return {};
  has_last_ = true;
  // Seeding the state with the first point makes the first segment continue from it, with its
  // first dab one full step further on.
  last_x_ = last_dab_x_ = pts[0].x;
  last_y_ = last_dab_y_ = pts[0].y;
  carry_ = 0;
  Rect damage;
  // The segments lay nothing at their own start, so stationary tools get the first point's dab
  // here, at full strength. Motion tools have no direction yet.
  if (stationary(stroke.tool))
    damage = dab(stroke, pts[0].x, pts[0].y, 0, 0, std::clamp(pts[0].p, 0.0, 1.0), 1);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Point3& a = pts[i - 1];
    const Point3& b = pts[i];
    damage = join(damage, stroke_segment(stroke, a.x, a.y, a.p, b.x, b.y, b.p));
  }
  return damage;
}

// Sets the frozen value of the nodes inside the closed polygon by an even-odd scanline fill, one
// grid row at a time. Displacement is not touched.
Rect LiquifyField::lasso(const LiquifyStroke& stroke) {
  std::vector<std::pair<double, double>> v;
  for (const auto& p : stroke.points) {
    if (p.size() >= 2 && std::isfinite(p[0]) && std::isfinite(p[1])) v.emplace_back(p[0], p[1]);
  }
  if (v.size() < 3 || displacement_.empty()) return {};
  // An amount of 0.5 or less thaws; a larger or missing one freezes.
  const float value = stroke.amount && *stroke.amount <= 0.5 ? 0.0f : 1.0f;
  double xmin = v[0].first, xmax = xmin, ymin = v[0].second, ymax = ymin;
  for (const auto& [x, y] : v) {
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
  }
  const double s = spacing_, x0 = area_.x0, y0 = area_.y0;
  // Only rows whose node centres lie within the polygon's height are visited. With y0 = 0 and
  // spacing 8, a polygon from y = 10 to 30 covers rows 2 and 3, at 16.5 and 24.5.
  const std::int64_t j0 = std::max<std::int64_t>(whole(std::ceil((ymin - y0 - 0.5) / s)), 0);
  const std::int64_t j1 =
      std::min<std::int64_t>(whole(std::floor((ymax - y0 - 0.5) / s)), std::int64_t(rows_) - 1);
  if (j0 > j1) return {};
  std::vector<double> crossings;
  for (std::int64_t j = j0; j <= j1; ++j) {
    const double y = y0 + 0.5 + double(j) * s;
    crossings.clear();
    for (std::size_t e = 0; e < v.size(); ++e) {
      const auto& a = v[e];
      const auto& b = v[(e + 1) % v.size()];
      // The strict test on both ends counts a vertex lying on the scanline consistently, which
      // keeps the crossings in pairs. It also drops horizontal edges, so the division below never
      // has a zero divisor.
      if ((y < b.second) != (y < a.second)) {
        crossings.push_back(b.first + (a.first - b.first) * (y - b.second) / (a.second - b.second));
      }
    }
    // A total order over doubles keeps the sort well defined even if a crossing came out as NaN.
    std::ranges::sort(crossings, [](double p, double q) { return std::strong_order(p, q) < 0; });
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const std::int64_t i0 = std::max<std::int64_t>(whole(std::ceil((crossings[k] - x0 - 0.5) / s)), 0);
      // The right end is exclusive and the left inclusive. Crossings at 10 and 24.5 with spacing 8
      // set only node 2, as node 3 lies exactly on the right edge.
      const std::int64_t i1 = std::min<std::int64_t>(whole(std::ceil((crossings[k + 1] - x0 - 0.5) / s)) - 1,
                                                     std::int64_t(cols_) - 1);
      for (std::int64_t i = i0; i <= i1; ++i) frozen_[std::size_t(j) * cols_ + std::size_t(i)] = value;
    }
  }
  // The damage is the polygon's bounding box rounded outward to whole pixels and cut to the area.
  const Rect r{std::max(to_i32(std::floor(xmin)), area_.x0), std::max(to_i32(std::floor(ymin)), area_.y0),
               std::min(to_i32(std::ceil(xmax)), area_.x1), std::min(to_i32(std::ceil(ymax)), area_.y1)};
  return clean(r);
}

// Lays dabs at an even step from one point to the next. The distance left over since the last dab
// is carried in members, so the spacing does not depend on how the path is cut into segments.
Rect LiquifyField::stroke_segment(const LiquifyStroke& stroke, double x0, double y0, double p0, double x1,
                                  double y1, double p1) {
  p0 = std::clamp(p0, 0.0, 1.0);
  p1 = std::clamp(p1, 0.0, 1.0);
  double px, py, c;
  // Only a segment starting exactly where the last one ended continues it; any other starts afresh
  // with nothing carried.
  if (has_last_ && last_x_ == x0 && last_y_ == y0) {
    px = last_dab_x_;
    py = last_dab_y_;
    c = carry_;
  } else {
    px = x0;
    py = y0;
    c = 0;
  }
  const double L = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
  const bool still = stationary(stroke.tool);
  // A zero-length segment has no direction and would divide by L below. It keeps the carried
  // state, and a stationary tool still gets one full dab.
  if (L == 0) {
    has_last_ = true;
    last_x_ = x0;
    last_y_ = y0;
    last_dab_x_ = px;
    last_dab_y_ = py;
    carry_ = c;
    return still ? dab(stroke, x1, y1, 0, 0, p1, 1) : Rect{};
  }
  // Coordinates far enough apart overflow the length, so the segment is dropped and the next one
  // starts afresh.
  if (!std::isfinite(L)) {
    has_last_ = false;
    return {};
  }
  const double R = std::max(stroke.size * 0.5, 0.5);
  const double E = std::max(0.05 * R, 0.5);
  // Stationary dabs are weakened to match their tight spacing. For size 100, R is 50, the step E
  // is 2.5 and the reference step is 10, so each dab has a quarter of the strength.
  const double k = still ? E / std::max(0.2 * R, 0.5) : 1.0;
  // Distance from the segment's start to its first dab: a full step less what was already
  // travelled.
  const double F = std::clamp(E - c, 0.0, E);
  const double tol = E * 1e-6;
  has_last_ = true;
  // Too short to reach the next dab, so only the distance adds up. With E = 2.5, a carry of 1 and
  // L = 1, the carry becomes 2. The tolerance keeps rounding from losing a dab due right at the
  // end.
  if (F > L + tol) {
    last_x_ = x1;
    last_y_ = y1;
    last_dab_x_ = px;
    last_dab_y_ = py;
    carry_ = c + L;
    return {};
  }
  const double dx = x1 - x0, dy = y1 - y0;
  // Dabs are numbered 0 to N. With nothing carried, L = 10 and E = 2.5, N is 3 and the dabs fall
  // at 2.5, 5, 7.5 and 10.
  const std::int64_t N = std::max<std::int64_t>(whole(std::floor((L - F + tol) / E)), 0);
  const auto at = [&](double d) { return std::pair{x0 + dx * d / L, y0 + dy * d / L}; };
  Rect damage;

  // Only the dabs that can reach the grid are laid.
  const double s = spacing_, M = R + 2 * s;
  const double lo_x = area_.x0 + 0.5 - M, hi_x = area_.x0 + 0.5 + double(cols_ - 1) * s + M;
  const double lo_y = area_.y0 + 0.5 - M, hi_y = area_.y0 + 0.5 + double(rows_ - 1) * s + M;
  double t0 = 0, t1 = 1;
  bool hit = !displacement_.empty();
  // Narrows t0..t1, the part of the segment inside the widened grid box, one axis at a time. A
  // segment parallel to the axis is either wholly within its bounds or misses the box.
  const auto clip = [&](double start, double dir, double lo, double hi) {
    if (dir == 0) {
      if (!(start >= lo && start <= hi)) hit = false;
      return;
    }
    const double a = (lo - start) / dir, b = (hi - start) / dir;
    t0 = std::max(t0, std::min(a, b));
    t1 = std::min(t1, std::max(a, b));
  };
  clip(x0, dx, lo_x, hi_x);
  clip(y0, dy, lo_y, hi_y);
  if (hit && t0 <= t1) {
    // The range is widened by extra dabs at both ends, for rounding and because motion tools are
    // centred on the previous dab's position.
    const std::int64_t first = std::max<std::int64_t>(whole(std::floor((L * t0 - E - F) / E)) - 1, 0);
    const std::int64_t last = std::min<std::int64_t>(N, whole(std::ceil((E + L * t1 - F) / E)) + 1);
    if (first <= last) {
      // After skipped dabs the previous position is worked out again; otherwise the first motion
      // vector would span the whole skipped stretch.
      if (first > 0) std::tie(px, py) = at(F + E * double(first - 1));
      for (std::int64_t j = first; j <= last; ++j) {
        const double d = std::min(F + E * double(j), L);
        const auto [qx, qy] = at(d);
        const double pressure = p0 + (p1 - p0) * d / L;
        const double mx = qx - px, my = qy - py;
        // Stationary tools are centred on the new position; motion tools on the old one, with the
        // vector leading to the new.
        damage = join(damage, still ? dab(stroke, qx, qy, mx, my, pressure, k)
                                    : dab(stroke, px, py, mx, my, pressure, k));
        px = qx;
        py = qy;
      }
    }
  }
  // The end state comes from N, not from the last dab laid, so clipping does not shift later dabs.
  // With L = 9 and E = 2.5 the last dab is at 7.5 and 1.5 is carried.
  const double e = std::min(F + E * double(N), L);
  last_x_ = x1;
  last_y_ = y1;
  std::tie(last_dab_x_, last_dab_y_) = at(e);
  carry_ = std::clamp(L - e, 0.0, E);
  return damage;
}

Rect LiquifyField::dab(const LiquifyStroke& stroke, double cx, double cy, double mx, double my,
                       double pressure, double factor) {
  if (stroke.tool == Tool::LassoMask) return {};
  const double S = factor * pressure * std::clamp(stroke.pressure / 100, 0.0, 1.0);
  // Written so that a NaN strength also ends here.
  if (!(S > 0)) return {};
  const double R = std::max(stroke.size * 0.5, 0.5);
  const double d = std::clamp(stroke.density / 100, 0.0, 1.0);
  const double r = std::clamp(stroke.rate / 100, 0.0, 1.0);
  const double s = spacing_, x0 = area_.x0, y0 = area_.y0;
  const std::int64_t i0 = std::max<std::int64_t>(whole(std::floor((cx - R - x0 - 0.5) / s)), 0);
  const std::int64_t i1 =
      std::min<std::int64_t>(whole(std::ceil((cx + R - x0 - 0.5) / s)), std::int64_t(cols_) - 1);
  const std::int64_t j0 = std::max<std::int64_t>(whole(std::floor((cy - R - y0 - 0.5) / s)), 0);
  const std::int64_t j1 =
      std::min<std::int64_t>(whole(std::ceil((cy + R - y0 - 0.5) / s)), std::int64_t(rows_) - 1);
  if (i0 > i1 || j0 > j1) return {};

  // Every new value is worked out from the field as it was before the dab, and written after.
  struct Change {
    std::size_t index;
    Vec displacement;
    float frozen;
  };
  std::vector<Change> changes;
  const bool freeze = stroke.tool == Tool::Freeze, thaw = stroke.tool == Tool::Thaw;
  const double inv_r2 = 1 / (R * R);
  for (std::int64_t j = j0; j <= j1; ++j) {
    const double ny = y0 + 0.5 + double(j) * s;
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double nx = x0 + 0.5 + double(i) * s;
      const double ddx = nx - cx, ddy = ny - cy;
      const double q = (ddx * ddx + ddy * ddy) * inv_r2;
      if (!(q < 1)) continue;
      // Two falloffs, both 1 at the centre and 0 at the rim, mixed by density. At q = 0.25 the
      // soft one gives 0.42 and the full one 0.88, so density 50 gives about 0.65.
      const double a = (1 - q) * (1 - q) * (1 - q);
      const double b = (1 - q * q) * (1 - q * q);
      const double phi = a + d * (b - a);
      const std::size_t index = std::size_t(j) * cols_ + std::size_t(i);
      const Vec old = displacement_[index];
      const float f0 = frozen_[index];
      if (freeze || thaw) {
        const double f = freeze ? std::min(f0 + S * phi, 1.0) : std::max(f0 - S * phi, 0.0);
        changes.push_back({index, old, static_cast<float>(f)});
        continue;
      }
      // Freezing scales the effect down, and a fully frozen node is skipped.
      const double w = S * phi * (1 - double(f0));
      if (!(w > 0)) continue;
      double qx = nx, qy = ny;
      bool warp = true;
      Vec next = old;
      switch (stroke.tool) {
        case Tool::ForwardWarp:
          // A displacement points from an output pixel to its source, so pushing the picture
          // forward means reading from behind.
          qx = nx - w * mx;
          qy = ny - w * my;
          break;
        case Tool::PushLeft:
          // The offset is the motion turned by a quarter: a stroke toward larger x reads from
          // larger y, which moves the picture toward smaller y.
          qx = nx + w * -my;
          qy = ny + w * mx;
          break;
        case Tool::TwirlCw:
        case Tool::TwirlCcw: {
          // One dab turns by at most 0.12 radians, reached at the centre with full rate and
          // strength.
          const double theta = (stroke.tool == Tool::TwirlCw ? 0.12 : -0.12) * r * w;
          const double cs = std::cos(theta), sn = std::sin(theta);
          qx = cx + (ddx * cs + ddy * sn);
          qy = cy + (-ddx * sn + ddy * cs);
          break;
        }
        case Tool::Pucker:
          // Reading from further out shrinks the picture toward the centre; Bloat reads from
          // nearer in and enlarges it.
          qx = cx + ddx * (1 + 0.06 * r * w);
          qy = cy + ddy * (1 + 0.06 * r * w);
          break;
        case Tool::Bloat:
          qx = cx + ddx * (1 - 0.06 * r * w);
          qy = cy + ddy * (1 - 0.06 * r * w);
          break;
        case Tool::Reconstruct: {
          warp = false;
          // At full weight a dab removes from 10 percent of the displacement at rate 0 to 50
          // percent at rate 100.
          const double k = 1 - (0.1 + 0.4 * r) * w;
          next = {static_cast<float>(old.dx * k), static_cast<float>(old.dy * k)};
          break;
        }
        case Tool::Smooth: {
          warp = false;
          double ax = 0, ay = 0;
          for (std::int64_t v = -1; v <= 1; ++v) {
            for (std::int64_t u = -1; u <= 1; ++u) {
              if (u == 0 && v == 0) continue;
              // At the border a missing neighbour is replaced by the nearest node in the grid, so
              // the divisor stays 8.
              const auto ii = std::size_t(std::clamp<std::int64_t>(i + u, 0, std::int64_t(cols_) - 1));
              const auto jj = std::size_t(std::clamp<std::int64_t>(j + v, 0, std::int64_t(rows_) - 1));
              const Vec& n = displacement_[jj * cols_ + ii];
              ax += n.dx;
              ay += n.dy;
            }
          }
          ax /= 8;
          ay /= 8;
          const double k = (0.1 + 0.4 * r) * w;
          next = {static_cast<float>(old.dx + (ax - old.dx) * k),
                  static_cast<float>(old.dy + (ay - old.dy) * k)};
          break;
        }
        default:
          warp = false;
          break;
      }
      if (warp) {
        // The new warp is composed with the old one, not added to it. If node x = 10 now reads
        // from 8 and the field at 8 holds -3, the source is 5 and the new value -5.
        const Vec at = bilinear(qx, qy);
        next = {static_cast<float>(qx + at.dx - nx), static_cast<float>(qy + at.dy - ny)};
      }
      changes.push_back({index, next, f0});
    }
  }
  for (const Change& c : changes) {
    displacement_[c.index] = c.displacement;
    frozen_[c.index] = c.frozen;
  }
  const std::int32_t m = base::sat_add(to_i32(std::ceil(R)), 2);
  const Rect box{base::sat_sub(to_i32(std::floor(cx)), m), base::sat_sub(to_i32(std::floor(cy)), m),
                 base::sat_add(to_i32(std::ceil(cx)), m), base::sat_add(to_i32(std::ceil(cy)), m)};
  return clean(box.intersect(area_));
}

}  // namespace ostrel::algo::liquify

namespace ostrel::base::json {
// Explicit instantiation, which emits the codec's members for LiquifyStroke in this translation
// unit.
template struct RecordCodec<algo::liquify::LiquifyStroke>;
}  // namespace ostrel::base::json
