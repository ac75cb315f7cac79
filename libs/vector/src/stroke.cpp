/*
 * Turns a path into the coverage of its stroke. The path is flattened and, if the style has
 * dashes, cut into pieces; each piece becomes separate polygons for its smooth runs, joins and
 * caps. These all go into one rasteriser component under the non-zero rule. One PieceStroker
 * handles the pieces of a call in turn and reuses its buffers between them.
 */
#include "ostrel/vector/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "ostrel/base/saturating.hpp"
#include "stroke_dash.hpp"
#include "stroke_geometry.hpp"

namespace ostrel::vector::stroke {
namespace {

using detail::kPi;
using flatten::Polyline;
using geom::Point;

constexpr std::uint64_t kDashStepBudget = 100000;
constexpr std::uint64_t kRoundPointBudget = 1048576;
constexpr double kMaxMiterLimit = 500;
// Inside a flattened curve a turn of up to 25 degrees continues the run instead of taking a join.
constexpr double kCurveRunCosine = 0.9063077870366499;
// At an anchor, only a turn below about 1.4e-6 radians passes as straight; a larger one gets a
// join.
constexpr double kStraightCosine = 0.999999999999;

struct Vec {
  double x = 0;
  double y = 0;
};

Point offset(Point p, Vec v, double k) {
  return {p.x + v.x * k, p.y + v.y * k};
}

// A vector without length stays zero instead of becoming NaN.
Vec unit(double x, double y) {
  const double len = std::sqrt(x * x + y * y);
  return len > 0 ? Vec{x / len, y / len} : Vec{};
}

// Settings and scratch space for stroking the pieces of one call.
class PieceStroker {
 public:
  PieceStroker(const StrokeStyle& style, RoundBudget budget, double miter_limit, double tolerance,
               std::vector<Polygon>& out)
      : style_(style),
        budget_(budget),
        miter_limit_(miter_limit),
        tol_(tolerance),
        hw_(style.width / 2),
        round_step_(detail::angle_step(hw_, tolerance)),
        out_(out) {}

  void stroke(const Polyline& piece);

 private:
  void join(Point v, Vec a, Vec b, bool anchor);
  void bevel(Point v, Vec n_in, Vec n_out) { emit(out_, {v, offset(v, n_in, 1), offset(v, n_out, 1)}); }
  void round_join(Point v, Vec n_in, Vec n_out, double cross, double s);
  void end_run(Point v, Vec o);

  // Held by reference, like out_, so both must outlive the stroker.
  const StrokeStyle& style_;
  RoundBudget budget_;
  double miter_limit_;
  double tol_;
  double hw_;
  // Initialised from hw_, so it must stay declared after it: members are initialised in
  // declaration order.
  double round_step_;
  std::vector<Polygon>& out_;
  // The current piece without repeated points; flags_ runs parallel to it and is true for anchors,
  // where the style's join applies.
  std::vector<Point> pts_;
  std::vector<bool> flags_;
  std::vector<Vec> dirs_;
  std::vector<double> lens_;
  // The two sides of the run being built, which end_run turns into a polygon.
  std::vector<Point> left_;
  std::vector<Point> right_;
};

// Closes the run at v: forward along the left side, back along the right. Both sides are left
// empty, so the caller must seed them before the next run.
void PieceStroker::end_run(Point v, Vec o) {
  left_.push_back(offset(v, o, 1));
  right_.push_back(offset(v, o, -1));
  Polygon poly;
  poly.reserve(left_.size() + right_.size());
  poly.insert(poly.end(), left_.begin(), left_.end());
  poly.insert(poly.end(), right_.rbegin(), right_.rend());
  emit(out_, std::move(poly));
  left_.clear();
  right_.clear();
}

void PieceStroker::stroke(const Polyline& piece) {
  pts_.clear();
  flags_.clear();
  for (std::size_t i = 0; i < piece.points.size(); ++i) {
    const Point p = piece.points[i];
    if (!pts_.empty()) {
      const double dx = p.x - pts_.back().x, dy = p.y - pts_.back().y;
      // A point this close to the last kept one gives no usable direction. The flag of the first
      // point is the one that stays.
      if (std::sqrt(dx * dx + dy * dy) <= 1e-9) continue;
    }
    pts_.push_back(p);
    flags_.push_back(i < piece.anchors.size() ? bool(piece.anchors[i]) : true);
  }
  // A closed piece that repeats its start would otherwise get a closing edge of no length.
  if (piece.closed && pts_.size() >= 2) {
    const double dx = pts_.back().x - pts_.front().x, dy = pts_.back().y - pts_.front().y;
    if (std::sqrt(dx * dx + dy * dy) <= 1e-9) {
      pts_.pop_back();
      flags_.pop_back();
    }
  }
  const std::size_t n = pts_.size();
  // Two points enclose nothing, so they are stroked as an open line with caps.
  const bool closed = piece.closed && n >= 3;
  if (n == 0) return;
  // A single point has no direction: it becomes a circle or an upright square, and with another
  // cap nothing.
  if (n == 1) {
    const Point p = pts_[0];
    if (style_.cap == LineCap::Round) {
      emit(out_, circle(budget_, p.x, p.y, hw_, tol_));
    } else if (style_.cap == LineCap::Square) {
      emit(out_,
           {{p.x - hw_, p.y - hw_}, {p.x + hw_, p.y - hw_}, {p.x + hw_, p.y + hw_}, {p.x - hw_, p.y + hw_}});
    }
    return;
  }

  // A closed piece has an extra edge from the last point back to the first: four points give 4
  // edges, or 3 when open.
  const std::size_t m = closed ? n : n - 1;
  dirs_.resize(m);
  lens_.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    const Point a = pts_[i];
    const Point b = pts_[i + 1 == n ? 0 : i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    lens_[i] = std::sqrt(dx * dx + dy * dy);
    dirs_[i] = lens_[i] > 0 ? Vec{dx / lens_[i], dy / lens_[i]} : Vec{};
  }
  // The edge direction turned a quarter and scaled to half the width: direction (1, 0) with hw_ =
  // 2 gives (0, -2).
  auto off = [&](std::size_t i) { return Vec{hw_ * dirs_[i].y, -hw_ * dirs_[i].x}; };

  left_.clear();
  right_.clear();
  left_.push_back(offset(pts_[0], off(0), 1));
  right_.push_back(offset(pts_[0], off(0), -1));
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const Point v = pts_[j];
    const bool last = closed ? j == 0 : j == n - 1;
    if (!last) {
      const Vec a = dirs_[i], b = dirs_[i + 1];
      const double c = a.x * b.x + a.y * b.y;
      bool through;
      if (flags_[j]) {
        through = c > kStraightCosine;
      } else {
        // The square root is the tangent of half the turn, so the left side is how far the corner
        // reaches back along an edge. It must stay below half the shorter edge, or neighbouring
        // corners could cross. For c = 0.95 and hw_ = 10 it is about 1.6, so both edges must be
        // longer than 3.2.
        through = c >= kCurveRunCosine &&
                  hw_ * std::sqrt(std::max((1 - c) / (1 + c), 0.0)) < 0.5 * std::min(lens_[i], lens_[i + 1]);
      }
      if (through) {
        const Vec oa = off(i), ob = off(i + 1);
        const Vec u = unit(oa.x + ob.x, oa.y + ob.y);
        // The root is the cosine of half the turn; dividing by it puts the corner where both edges
        // keep their full half width.
        const double k = hw_ / std::sqrt(std::max((1 + c) / 2, 1e-9));
        left_.push_back(offset(v, u, k));
        right_.push_back(offset(v, u, -k));
        continue;
      }
    }
    // The run ends square across v and the next one starts there with its own offset; the join
    // fills the wedge between them.
    end_run(v, off(i));
    if (!last) {
      left_.push_back(offset(v, off(i + 1), 1));
      right_.push_back(offset(v, off(i + 1), -1));
      join(v, dirs_[i], dirs_[i + 1], flags_[j]);
    } else if (closed) {
      // The first run began at this point, so even a smooth closed curve needs a join here to
      // close the seam.
      join(v, dirs_[m - 1], dirs_[0], flags_[0]);
    }
  }
  if (!closed) {
    const Vec d0 = dirs_[0], d1 = dirs_[m - 1];
    // The start direction is negated so that both caps face away from the line.
    cap_piece(style_.cap, budget_, out_, pts_[0].x, pts_[0].y, -d0.x, -d0.y, hw_, tol_);
    cap_piece(style_.cap, budget_, out_, pts_[n - 1].x, pts_[n - 1].y, d1.x, d1.y, hw_, tol_);
  }
}

void PieceStroker::join(Point v, Vec a, Vec b, bool anchor) {
  const double cross = a.x * b.y - a.y * b.x;
  const double dot = a.x * b.x + a.y * b.y;
  // Going straight on leaves no wedge. A full reversal also has a cross product near 0, but its
  // negative dot lets it through.
  if (dot > 0 && std::fabs(cross) < 1e-12) return;
  // The sign selects the outer side of the turn, where the wedge opens; n_in and n_out both point
  // there.
  const double s = cross > 0 ? hw_ : -hw_;
  const Vec n_in{s * a.y, -s * a.x};
  const Vec n_out{s * b.y, -s * b.x};
  LineJoin kind = style_.join;
  // Points inside a flattened curve are not real corners, so a bevel there would cut visible
  // facets into it.
  if (kind != LineJoin::Round && !anchor) kind = LineJoin::Miter;
  switch (kind) {
    case LineJoin::Bevel:
      bevel(v, n_in, n_out);
      return;
    case LineJoin::Miter: {
      // t is the cosine of half the turn and 1 / t the mitre length in half widths. A right angle
      // has dot = 0, t = 0.707 and a ratio of 1.41, which a limit of 4 allows. The 1e-9 test keeps
      // a reversal from dividing by 0.
      const double t = std::sqrt(std::max((dot + 1) / 2, 0.0));
      // The limit holds inside flattened curves too: a near-cusp would otherwise grow a spike many
      // widths long.
      if (t < 1e-9 || miter_limit_ < 1 / t) {
        bevel(v, n_in, n_out);
        return;
      }
      const Vec mdir = unit(n_in.x + n_out.x, n_in.y + n_out.y);
      emit(out_, {v, offset(v, n_in, 1), offset(v, mdir, hw_ / t), offset(v, n_out, 1)});
      return;
    }
    case LineJoin::Round:
      round_join(v, n_in, n_out, cross, s);
      return;
  }
}

void PieceStroker::round_join(Point v, Vec n_in, Vec n_out, double cross, double s) {
  const double alpha = std::atan2(n_in.y, n_in.x);
  double sweep;
  if (std::fabs(cross) < 1e-12) {
    // A full reversal: go round the far side, ahead of the incoming direction.
    sweep = s > 0 ? kPi : -kPi;
  } else {
    sweep = std::atan2(n_out.y, n_out.x) - alpha;
    // Takes the short way round: from 170 to -170 degrees the difference of -340 becomes 20.
    if (sweep > kPi) sweep -= 2 * kPi;
    if (sweep < -kPi) sweep += 2 * kPi;
  }
  const double abs_sweep = std::fabs(sweep);
  double steps = std::ceil(abs_sweep / round_step_);
  // The budget counts points per full circle, so half a turn with a budget of 16 gets at most 8
  // steps.
  if (budget_) steps = std::min(steps, std::ceil(abs_sweep * static_cast<double>(*budget_) / (2 * kPi)));
  const std::uint64_t n = std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(steps), 1);
  const double q = abs_sweep / static_cast<double>(n);
  // Points on the true circle would make the fan too small. With this radius a slice between two
  // inner points has the area of the real sector, as r * r * sin(q) equals hw_ * hw_ * q. With a
  // single step no inner point is added and r goes unused.
  const double r = q < 1e-9 ? hw_ : hw_ * std::sqrt(q / std::sin(q));
  Polygon poly;
  poly.reserve(n + 2);
  poly.push_back(v);
  poly.push_back(offset(v, n_in, 1));
  for (std::uint64_t k = 1; k < n; ++k) {
    const double ang = alpha + sweep * static_cast<double>(k) / static_cast<double>(n);
    poly.push_back({v.x + r * std::cos(ang), v.y + r * std::sin(ang)});
  }
  poly.push_back(offset(v, n_out, 1));
  emit(out_, std::move(poly));
}

bool all_finite(const Polyline& pl) {
  return std::all_of(pl.points.begin(), pl.points.end(),
                     [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Keeps the round caps and joins of a huge stroke near 2^20 points in total by coarsening every circle.
RoundBudget round_budget(const std::vector<const Polyline*>& pieces, const StrokeStyle& style,
                         double tolerance) {
  const bool round_caps = style.cap == LineCap::Round;
  const bool round_joins = style.join == LineJoin::Round;
  if (!round_caps && !round_joins) return std::nullopt;
  using base::sat_add, base::sat_mul;
  std::uint64_t base_points = 0, caps = 0, joints = 0;
  for (const Polyline* p : pieces) {
    const std::uint64_t count = p->points.size();
    if (count == 0) continue;
    base_points = sat_add(base_points, sat_add<std::uint64_t>(sat_mul<std::uint64_t>(6, count), 8));
    // A lone point is one circle, a closed piece has no ends, and an open one has two caps, each
    // counted as a whole circle.
    if (round_caps) caps += count == 1 ? 1 : (p->closed && count >= 3 ? 0 : 2);
    if (round_joins) joints = sat_add(joints, count);
  }
  const std::uint64_t c = detail::circle_count(detail::angle_step(style.width / 2, tolerance));
  const std::uint64_t estimate = sat_add(sat_add(base_points, sat_mul(caps, c)), sat_mul(joints, c / 2 + 3));
  if (estimate <= kRoundPointBudget) return std::nullopt;
  // Solves the estimate for the points per circle. One closed piece with 50000 round joints has
  // base_points = 300008, so spare is 598568, share is 25000 and each circle gets 23 points.
  const std::uint64_t spare =
      base::sat_sub(base::sat_sub(kRoundPointBudget, base_points), sat_mul<std::uint64_t>(3, joints));
  const std::uint64_t share = std::max<std::uint64_t>(sat_add(joints / 2, caps), 1);
  // std::clamp requires c to be at least 4 here.
  return std::clamp<std::uint64_t>(spare / share, 4, c);
}

}  // namespace

std::vector<Polygon> stroke_polygons(std::span<const Polyline> polylines, const StrokeStyle& style,
                                     double tolerance) {
  std::vector<Polygon> out;
  if (!std::isfinite(style.width) || !(style.width > 0)) return out;
  if (!std::isfinite(style.miter_limit) || style.miter_limit < 1) return out;

  // pieces keeps pointers into this container. Appending to a deque leaves its elements in place,
  // whereas a growing vector would move them.
  std::deque<Polyline> dashed;
  std::vector<const Polyline*> pieces;
  std::uint64_t steps = kDashStepBudget;
  for (const Polyline& pl : polylines) {
    // One bad point drops its whole polyline; the others are still stroked.
    if (!all_finite(pl)) continue;
    if (style.dashes.empty()) {
      pieces.push_back(&pl);
      continue;
    }
    const std::size_t before = dashed.size();
    detail::dash_polyline(pl, style, steps, dashed);
    for (std::size_t i = before; i < dashed.size(); ++i) pieces.push_back(&dashed[i]);
  }

  // The budget depends on the total over all pieces, so dashing has to finish before the first
  // piece is stroked.
  const RoundBudget budget = round_budget(pieces, style, tolerance);
  PieceStroker stroker(style, budget, std::min(style.miter_limit, kMaxMiterLimit), tolerance, out);
  for (const Polyline* p : pieces) stroker.stroke(*p);
  return out;
}

raster::Rasterizer stroke_rasterizer(const doc::vector::Path& path, const StrokeStyle& style,
                                     double tolerance) {
  // A tenth of the width, capped at 4 * tolerance and at least 0.001. With tolerance 0.01, width 1
  // gives 0.04 and width 0.2 gives 0.02, so thin strokes follow the curve more closely.
  const double flat_tol = std::fmax(std::fmin(4 * tolerance, std::fmax(style.width, 0.01) * 0.1), 0.001);
  const std::vector<Polyline> polylines = flatten::flatten_path(path, flat_tol);
  const std::vector<Polygon> polygons = stroke_polygons(polylines, style, tolerance);
  raster::Rasterizer r(false);
  r.push_component(polygons, doc::vector::PathOp::Combine, doc::vector::FillRule::NonZero);
  r.sort_edges();
  return r;
}

}  // namespace ostrel::vector::stroke
