/*
 * Turns a parametric shape object into closed cubic outlines. The entry point at the end wraps the
 * box in a Frame, picks a generator by the object's class tag, and the generator reads its
 * parameters with fallbacks and ranges before emitting points through a Builder. Angles come in
 * two senses: polar points add the sine to y and so run clockwise on screen, arc points subtract
 * it and run counter-clockwise. Damaged or missing parameters fall back to defaults rather than
 * failing, and shapes that can't be reproduced exactly are approximated with a warning on the
 * Reader.
 */
#include "shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::affinity::shapes {
namespace {

using model::Point;
using model::Segment;
using model::SubPath;
using stream::Value;

constexpr double K = 0.5522847498307935;  // control-point ratio of a quarter ellipse
// Measured from the box corner instead of from the axis: a rounded corner's control point lies
// this share of the radius away from the sharp corner.
constexpr double ONE_MINUS_K = 0.44771525016920655;
constexpr double PI = std::numbers::pi;

// The box and what every generator derives from it.
struct Frame {
  // The corners are taken as given: with x1 < x0, w and rx turn negative and the shape comes out
  // mirrored, so a generator that needs a positive size has to guard for itself.
  double x0, y0, x1, y1, w, h, cx, cy, rx, ry;
  explicit Frame(const Box& b)
      : x0(b[0]), y0(b[1]), x1(b[2]), y1(b[3]), w(b[2] - b[0]), h(b[3] - b[1]), cx((b[0] + b[2]) / 2),
        cy((b[1] + b[3]) / 2), rx((b[2] - b[0]) / 2), ry((b[3] - b[1]) / 2) {}
  // A box fraction (fx, fy).
  Point at(double fx, double fy) const { return {x0 + fx * w, y0 + fy * h}; }
  // A polar point of the polygon-like shapes.
  Point polar(double theta, double f) const { return {cx + f * rx * std::cos(theta), cy + f * ry * std::sin(theta)}; }
};

// A number parameter: the last field with the tag, when it is a finite float or an integer.
double num(const stream::Object& o, Tag t, double fallback) {
  // The last field wins here, unlike the Reader's usual first-field rule. A boolean, string or
  // non-finite float gives the fallback.
  const Value* v = o.last_field(t);
  if (!v) return fallback;
  if (const auto* d = v->as<double>()) return std::isfinite(*d) ? *d : fallback;
  if (const auto* u = v->as<std::uint64_t>()) return static_cast<double>(*u);
  if (const auto* i = v->as<std::int64_t>()) return static_cast<double>(*i);
  return fallback;
}

// The fallback is clamped too, so it has to lie within lo..hi to survive unchanged.
double num(const stream::Object& o, Tag t, double fallback, double lo, double hi) {
  return std::clamp(num(o, t, fallback), lo, hi);
}

int sides(const stream::Object& o, Tag t, int fallback) {
  const double v = std::round(num(o, t, fallback));
  // Clamped while still a double, so that a huge value can't overflow the int: 1e12 becomes 10000,
  // and 2.4 rounds to 2 and becomes 3. The upper bound also limits how many points a generator
  // emits.
  return static_cast<int>(std::clamp(v, 3.0, 10000.0));
}

// Collects one subpath. Each segment holds two control points and an end, and begins where the
// previous one ended, so `start` has to be set to the true first point. `finish` moves the subpath
// out, which makes it the last call on a builder.
class Builder {
 public:
  SubPath sub;
  void start(Point p) { sub.start = p; }
  // Both control points on the end point give a straight cubic, so lines and curves share one
  // segment type.
  void line(Point p) { sub.segments.push_back({p, p, p}); }
  void curve(Point a, Point b, Point e) { sub.segments.push_back({a, b, e}); }
  SubPath finish() {
    sub.closed = true;
    return std::move(sub);
  }
};

// Needs at least one point, as `front` is read unchecked. The edge back to the first point isn't
// emitted; the closed flag stands for it.
SubPath polygon(const std::vector<Point>& points) {
  Builder b;
  b.start(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) b.line(points[i]);
  return b.finish();
}

// Begins at the right-hand end and goes down first, clockwise on screen, the same direction as
// polygons built from rising polar angles. The cog's hole depends on that.
SubPath ellipse(double cx, double cy, double rx, double ry) {
  Builder b;
  b.start({cx + rx, cy});
  b.curve({cx + rx, cy + K * ry}, {cx + K * rx, cy + ry}, {cx, cy + ry});
  b.curve({cx - K * rx, cy + ry}, {cx - rx, cy + K * ry}, {cx - rx, cy});
  b.curve({cx - rx, cy - K * ry}, {cx - K * rx, cy - ry}, {cx, cy - ry});
  b.curve({cx + K * rx, cy - ry}, {cx + rx, cy - K * ry}, {cx + rx, cy});
  return b.finish();
}

// Arc points run counter-clockwise on screen: A(θ) = (cx + rx·cos θ, cy − ry·sin θ).
Point arc_point(double cx, double cy, double rx, double ry, double t) { return {cx + rx * std::cos(t), cy - ry * std::sin(t)}; }

// Appends to a builder whose current point must already be the arc point at a0; only the curves
// are added. a1 < a0 is allowed: the step and handle length turn negative together and the arc
// runs backwards.
void arc(Builder& b, double cx, double cy, double rx, double ry, double a0, double a1) {
  // Pieces of at most a quarter turn keep the cubic close to the ellipse: a half turn gives n = 2.
  // The lower bound of 1 keeps a zero sweep from dividing by zero.
  int n = static_cast<int>(std::ceil(std::abs(a1 - a0) / (PI / 2)));
  n = std::clamp(n, 1, 8);
  const double d = (a1 - a0) / n;
  // Handle length for a piece of angle d, as a factor on the tangent; for d = π/2 it is 0.5523,
  // the same as K.
  const double t = 4.0 / 3.0 * std::tan(d / 4);
  for (int i = 0; i < n; ++i) {
    const double t0 = a0 + i * d, t1 = t0 + d;
    const Point p0 = arc_point(cx, cy, rx, ry, t0), p1 = arc_point(cx, cy, rx, ry, t1);
    // Derivatives of the arc point by angle. The y part is −ry·cos because y falls as the angle
    // rises.
    const Point d0{-rx * std::sin(t0), -ry * std::cos(t0)}, d1{-rx * std::sin(t1), -ry * std::cos(t1)};
    b.curve({p0.x + t * d0.x, p0.y + t * d0.y}, {p1.x - t * d1.x, p1.y - t * d1.y}, p1);
  }
}

// Into 0 ≤ a < 2π.
double reduce(double a) {
  // fmod keeps the sign of its input, hence the added turn: −π/2 becomes 3π/2.
  double r = std::fmod(a, 2 * PI);
  if (r < 0) r += 2 * PI;
  return r;
}

// rx is the length taken off the horizontal edge and ry off the vertical one. `straight` cuts the
// corner with a line in place of a quarter ellipse.
struct Corner {
  double rx = 0, ry = 0;
  bool straight = false;
};

// Corners come in the order top left, top right, bottom right, bottom left. The array is a copy,
// so shrinking the radii here leaves the caller's values alone.
SubPath cornered_rect(const Frame& f, std::array<Corner, 4> c) {
  auto fit = [](double& a, double& b, double room) {
    // Two corners that share an edge shrink by the same factor when they don't fit: 80 and 40 on
    // an edge of 100 become 66.7 and 33.3. Without this the edge between them would run backwards.
    if (a + b > room) {
      const double s = room / (a + b);
      a *= s;
      b *= s;
    }
  };
  Corner &tl = c[0], &tr = c[1], &br = c[2], &bl = c[3];
  fit(tl.rx, tr.rx, f.w);
  fit(bl.rx, br.rx, f.w);
  fit(tl.ry, bl.ry, f.h);
  fit(tr.ry, br.ry, f.h);
  const double q = ONE_MINUS_K;
  Builder b;
  auto corner = [&](const Corner& k, Point c1, Point c2, Point e) {
    // With no radius the preceding line already ended on the sharp corner, so a segment here would
    // have no length.
    if (k.rx == 0 && k.ry == 0) return;
    if (k.straight) {
      b.line(e);
    } else {
      b.curve(c1, c2, e);
    }
  };
  // Starts just past the top-left corner and goes clockwise, so that the top-left corner, drawn
  // last, ends on the start point.
  b.start({f.x0 + tl.rx, f.y0});
  b.line({f.x1 - tr.rx, f.y0});
  corner(tr, {f.x1 - q * tr.rx, f.y0}, {f.x1, f.y0 + q * tr.ry}, {f.x1, f.y0 + tr.ry});
  b.line({f.x1, f.y1 - br.ry});
  corner(br, {f.x1, f.y1 - q * br.ry}, {f.x1 - q * br.rx, f.y1}, {f.x1 - br.rx, f.y1});
  b.line({f.x0 + bl.rx, f.y1});
  corner(bl, {f.x0 + q * bl.rx, f.y1}, {f.x0, f.y1 - q * bl.ry}, {f.x0, f.y1 - bl.ry});
  b.line({f.x0, f.y0 + tl.ry});
  corner(tl, {f.x0, f.y0 + q * tl.ry}, {f.x0 + q * tl.rx, f.y0}, {f.x0 + tl.rx, f.y0});
  return b.finish();
}

SubPath rectangle(Reader& r, std::uint32_t index, const stream::Object& o, const Frame& f,
                  const model::Affine& transform) {
  std::vector<std::optional<std::uint16_t>> types;
  if (const Value* v = o.last_field(tag("CTyp")))
    if (const auto* a = v->as<stream::Array>())
      for (const Value& item : a->items) {
        // An item that isn't a pair still takes a slot, which keeps later types lined up with
        // their corners. Sizes below do the same by storing 0 for a negative or non-finite value.
        const auto* p = item.as<stream::Pair>();
        types.push_back(p ? std::optional<std::uint16_t>(p->first) : std::nullopt);
      }
  std::vector<double> sizes;
  if (const Value* v = o.last_field(tag("ShCR")))
    if (const auto* fl = v->as<stream::Floats>())
      for (double d : fl->values) sizes.push_back(std::isfinite(d) && d > 0 ? d : 0);
  const Value* lock = o.last_field(tag("Lock"));
  // Corners differ only when the field is present and false; absent or of another type, entry 0
  // serves all four.
  const bool each = lock && lock->as<bool>() && !*lock->as<bool>();
  std::array<double, 4> size{};
  std::array<std::optional<std::uint16_t>, 4> type{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t k = each ? i : 0;
    size[i] = k < sizes.size() ? sizes[k] : 0;
    type[i] = k < types.size() ? types[k] : std::nullopt;
  }
  const std::vector<Point> plain{{f.x0, f.y0}, {f.x1, f.y0}, {f.x1, f.y1}, {f.x0, f.y1}};
  // Without any type entry the corners stay sharp even if sizes are given.
  if (types.empty() || std::all_of(size.begin(), size.end(), [](double s) { return s == 0; })) return polygon(plain);
  // A corner of size 0 can't trigger the warning, whatever its type. A sized corner with no type
  // does, and is drawn round.
  bool odd = false;
  for (std::size_t i = 0; i < 4; ++i)
    if (size[i] > 0 && !(type[i] && (*type[i] == 0 || *type[i] == 1 || *type[i] == 4))) odd = true;
  if (odd) r.warn("rectangles with concave or other corner types (imported with round corners)");
  const bool absolute = r.stream.boolean(index, tag("AbSz")).value_or(false);
  // Lengths of the transformed unit vectors, that is, how much the shape's own matrix stretches
  // each axis. Dividing an absolute size by them cancels the stretch: size 10 under a horizontal
  // scale of 2 is stored as 5 and appears as 10. A collapsed axis leaves the corner sharp rather
  // than dividing by zero.
  const double sx = std::sqrt(transform.a * transform.a + transform.b * transform.b);
  const double sy = std::sqrt(transform.c * transform.c + transform.d * transform.d);
  std::array<Corner, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (absolute) {
      if (sx > 0 && sy > 0) corners[i] = {size[i] / sx, size[i] / sy};
    } else {
      // A relative size is a fraction of the shorter side: 0.25 in a 200 by 100 box gives a radius
      // of 25 on both axes.
      corners[i].rx = corners[i].ry = size[i] * std::min(f.w, f.h);
    }
    corners[i].straight = type[i] && *type[i] == 1;
  }
  return cornered_rect(f, corners);
}

SubPath star(Reader& r, const stream::Object& o, const Frame& f) {
  const int n = sides(o, tag("Pnts"), 5);
  const double inner = num(o, tag("IRad"), 0.382, 0, 1);
  for (const Tag t : {tag("CrcI"), tag("CrcO"), tag("CrvL"), tag("CrvR")})
    if (std::abs(num(o, t, 0)) > 1e-9) {
      // One warning per star is enough, however many of the four fields are set.
      r.warn("stars with rounded or curved points (imported with sharp points)");
      break;
    }
  std::vector<Point> pts;
  // Tips and dents alternate at half the tip spacing, 36° for five points. The −π/2 puts the first
  // tip at the top, since y grows downward.
  for (int j = 0; j < 2 * n; ++j) pts.push_back(f.polar(j * PI / n - PI / 2, j % 2 == 0 ? 1 : inner));
  return polygon(pts);
}

SubPath double_star(const stream::Object& o, const Frame& f) {
  const int p = sides(o, tag("Pnts"), 6);
  const double inner = num(o, tag("IRad"), 0.6, 0.05, 0.95);
  const double outer = num(o, tag("PRad"), 0.9, 0.2, 1);
  // Twice as many tips as the parameter says, within 8 to 64: the default 6 gives 12 tips and 24
  // points.
  const int m = std::clamp(2 * p, 8, 64);
  std::vector<Point> pts;
  // The inner radius is a fraction of the outer one, not of the box: 0.6 and 0.9 put the dents at
  // 0.54.
  for (int j = 0; j < 2 * m; ++j) pts.push_back(f.polar(j * PI / m - PI / 2, j % 2 == 0 ? outer : inner * outer));
  return polygon(pts);
}

// A regular polygon whose corners are notched. Each side is worked out in its own frame, a
// pointing outward to the middle of the side and b along it, then rotated by phi. cos(h) is the
// distance to the side and sin(h) half its length. The middle part of the side stays, `cut` of its
// length, and the outline steps in to the polygon scaled by `cut`. Four sides with 0.5 make a plus
// sign; a cut of 1 gives back the full polygon.
SubPath cut_polygon(const stream::Object& o, const Frame& f) {
  const int n = sides(o, tag("Side"), 5);
  const double cut = num(o, tag("COut"), 0.5, 0, 1);
  const double h = PI / n, C = std::cos(h) * cut, S = std::sin(h) * cut;
  std::vector<Point> pts;
  for (int s = 0; s < n; ++s) {
    // The half step h turns the first side's middle away from the top, so the uncut polygon has a
    // corner there.
    const double phi = h - PI / 2 + 2 * PI * s / n;
    for (const auto& [a, b] : {std::pair{C, -S}, {std::cos(h), -S}, {std::cos(h), S}, {C, S}})
      pts.push_back({f.cx + f.rx * (a * std::cos(phi) - b * std::sin(phi)),
                     f.cy + f.ry * (a * std::sin(phi) + b * std::cos(phi))});
  }
  return polygon(pts);
}

SubPath regular_polygon(const stream::Object& o, const Frame& f) {
  const int n = sides(o, tag("Side"), 5);
  const Value* smooth_v = o.last_field(tag("Smth"));
  const bool smooth = smooth_v && smooth_v->as<bool>() && *smooth_v->as<bool>();
  const auto theta = [&](int j) { return 2 * PI * j / n - PI / 2; };
  if (!smooth) {
    std::vector<Point> pts;
    for (int j = 0; j < n; ++j) pts.push_back(f.polar(theta(j), 1));
    return polygon(pts);
  }
  // Handle length along the tangent at each corner. A curvature of 0 puts the controls on the
  // corners and the sides stay straight; 1 gives the circular-arc value, 0.5523 for four sides, so
  // the outline becomes practically an ellipse.
  const double D = 4.0 / 3.0 * num(o, tag("Curv"), 0) * std::tan(PI / (2 * n));
  // The index wraps so that the last curve ends on exactly the start point.
  const auto vertex = [&](int j) { return f.polar(theta(j % n), 1); };
  const auto normal = [&](int j) { return Point{-f.rx * std::sin(theta(j)), f.ry * std::cos(theta(j))}; };
  Builder b;
  b.start(vertex(0));
  for (int j = 0; j < n; ++j) {
    const Point p = vertex(j), q = vertex(j + 1), nj = normal(j), nk = normal(j + 1);
    b.curve({p.x + D * nj.x, p.y + D * nj.y}, {q.x - D * nk.x, q.y - D * nk.y}, q);
  }
  return b.finish();
}

SubPath pie(const stream::Object& o, const Frame& f) {
  const double start = num(o, tag("AngS"), 0), end = num(o, tag("AngE"), 2 * PI);
  const double inner = num(o, tag("IRad"), 0, 0, 1);
  const double a0 = reduce(start);
  // With start ≤ end the sweep is their difference, at most a full turn. Otherwise it wraps past
  // zero: from 3π/2 to π/2 is reduce(−π) = π.
  double sweep = start <= end ? std::min(end - start, 2 * PI) : reduce(end - start);
  // Two finite angles can still differ by more than a double holds. Reducing each one first then
  // yields a usable sweep.
  if (!std::isfinite(end - start)) sweep = reduce(reduce(end) - a0);
  const double a1 = a0 + sweep;
  Builder b;
  b.start(arc_point(f.cx, f.cy, f.rx, f.ry, a0));
  arc(b, f.cx, f.cy, f.rx, f.ry, a0, a1);
  // A ring sector steps in at the end angle and runs the inner arc backwards to the start angle,
  // so that the closing edge joins both arcs at a0. Without an inner radius the wedge goes through
  // the centre.
  if (inner > 0) {
    b.line({f.cx + inner * f.rx * std::cos(a1), f.cy - inner * f.ry * std::sin(a1)});
    arc(b, f.cx, f.cy, inner * f.rx, inner * f.ry, a1, a0);
  } else {
    b.line({f.cx, f.cy});
  }
  return b.finish();
}

SubPath segment(const stream::Object& o, const Frame& f) {
  const double a = reduce(num(o, tag("Angl"), 0));
  const double p0 = num(o, tag("Pos0"), 0.25, 0, 1), p1 = num(o, tag("Pos1"), 0.75, 0, 1);
  // Positions are fractions of a turn, with 0.5 lying at the shape's angle. The defaults 0.25 and
  // 0.75 at angle 0 run from −π/2 to π/2, the right half of the ellipse.
  const double s = a + (p0 - 0.5) * 2 * PI;
  double e = a + (p1 - 0.5) * 2 * PI;
  while (e < s) e += 2 * PI;
  // By now e has been raised to at least s, so positions 0.75 and 0.25 sweep from π/2 to 3π/2
  // instead of running backwards. The bound keeps the arc within one turn.
  e = std::min(e, s + 2 * PI);
  Builder b;
  const Point first = arc_point(f.cx, f.cy, f.rx, f.ry, s), last = arc_point(f.cx, f.cy, f.rx, f.ry, e);
  b.start(first);
  arc(b, f.cx, f.cy, f.rx, f.ry, s, e);
  // The chord: with both controls on its start point the cubic is straight.
  b.curve(last, last, first);
  return b.finish();
}

model::Path cog(const stream::Object& o, const Frame& f) {
  const int n = sides(o, tag("Teth"), 12);
  const double tooth = num(o, tag("TtSz"), 0.3, 0.05, 0.9);
  const double notch = num(o, tag("NtSz"), 0.45, 0.05, 0.95);
  const double hole = num(o, tag("Hole"), 0.3, 0, 0.9);
  // Radius of the gaps between teeth. Both sizes act only on this depth, not on the tooth width:
  // the defaults give 1 − 0.06 − 0.036 = 0.904.
  const double q = std::clamp(1 - 0.2 * tooth - 0.08 * notch, 0.55, 0.95);
  // u is half the tooth spacing, so one tooth's last point meets the next one's first. e makes the
  // flat top 64% of that spacing wide.
  const double u = PI / n, e = 0.64 * PI / n;
  std::vector<Point> pts;
  for (int i = 0; i < n; ++i) {
    const double v = 2 * PI * i / n - PI / 2;
    pts.push_back(f.polar(v - u, q));
    pts.push_back(f.polar(v - e, 1));
    pts.push_back(f.polar(v + e, 1));
    pts.push_back(f.polar(v + u, q));
  }
  model::Path out{polygon(pts)};
  // The hole runs in the same direction as the teeth, so it is cut out only under the even-odd
  // rule that `shape` sets for this class.
  if (hole > 0) out.push_back(ellipse(f.cx, f.cy, hole * f.rx, hole * f.ry));
  return out;
}

SubPath cloud(const stream::Object& o, const Frame& f) {
  // Four samples are taken per bubble, so the cap keeps the outline to 512 curves.
  const int b = std::min(sides(o, tag("Bubl"), 12), 128);
  const int N = 4 * b;
  std::vector<Point> p;
  for (int j = 0; j < N; ++j) {
    // Over each group of four samples c goes 0, 0.5, 1, 0.5, which gives radii of 0.78, 0.835, 1
    // and 0.835: from a dent out to the crest and back. The outline starts in a dent at the top.
    const double c = 0.5 - 0.5 * std::cos(j * PI / 2);
    p.push_back(f.polar(2 * PI * j / N - PI / 2, 0.78 + 0.22 * c * c));
  }
  // Wraps in both directions, as `%` keeps a negative sign: at(−1) is the last point.
  const auto at = [&](int j) { return p[static_cast<std::size_t>(((j % N) + N) % N)]; };
  Builder path;
  path.start(p[0]);
  for (int j = 0; j < N; ++j) {
    const Point a = at(j), next = at(j + 1), prev = at(j - 1), after = at(j + 2);
    // A closed Catmull-Rom spline written as cubics: the tangent at a sample is half the
    // difference of its neighbours, and a third of that makes the handle, hence the 6. Adjacent
    // curves share tangents, so the joins are smooth.
    path.curve({a.x + (next.x - prev.x) / 6, a.y + (next.y - prev.y) / 6},
               {next.x - (after.x - a.x) / 6, next.y - (after.y - a.y) / 6}, next);
  }
  return path.finish();
}

SubPath callout_ellipse(const stream::Object& o, const Frame& f) {
  const double height = num(o, tag("TlHg"), 0.2, 0, 0.8);
  const double position = num(o, tag("TlEP"), 0.25, 0, 1);
  const double angle = num(o, tag("TlAn"), 0);
  // Where the tail's gap begins: the default position 0.25 gives π/2, the top of the ellipse. The
  // gap spans 0.35 radians from here and the tip sits near its middle, at 0.18. The tip lies
  // outside the ellipse and may leave the box.
  const double t = position * 2 * PI - angle;
  const Point tip{f.cx + 1.08 * f.rx * std::cos(t + 0.18), f.cy - (1 + height) * f.ry * std::sin(t + 0.18)};
  const Point base = arc_point(f.cx, f.cy, f.rx, f.ry, t), first = arc_point(f.cx, f.cy, f.rx, f.ry, t + 0.35);
  Builder b;
  b.start(first);
  // Goes the long way round from the far edge of the gap back to its near edge, `base`; two
  // straight cubics then lead out to the tip and back to the start.
  arc(b, f.cx, f.cy, f.rx, f.ry, t + 0.35, t + 2 * PI);
  b.curve(base, base, tip);
  b.curve(tip, tip, first);
  return b.finish();
}

SubPath callout_rect(const stream::Object& o, const Frame& f) {
  const double tail = f.h * num(o, tag("TlHg"), 0.2, 0, 0.8);
  const double width = num(o, tag("TlWd"), 0.1, 0.02, 0.8);
  const double tip_pos = num(o, tag("TlRP"), 0.5, 0, 1);
  const double base_pos = num(o, tag("TlEP"), 0.4, 0, 1);
  // The body ends here and the tail takes the rest of the box: a height of 100 with the default
  // 0.2 leaves a body of 80.
  const double yb = f.y1 - tail;
  // The outer max guards against a box of negative size, which would otherwise give a negative
  // radius.
  const double r = std::max(0.12 * std::min(f.w, yb - f.y0), 0.0);
  const double rp = ONE_MINUS_K * r;
  const double xc = f.x0 + f.w * base_pos, hw = 0.5 * f.w * width;
  // Lower bound first, then the upper: a box with x1 < x0 (or NaN) still gives a defined value.
  const auto clamp_x = [&](double v) { return std::min(std::max(v, f.x0), f.x1); };
  const double bl = clamp_x(xc - hw), br = clamp_x(xc + hw);
  const double xt = f.x0 + f.w * tip_pos, yc = f.y1 - 0.15 * tail;
  Builder b;
  b.start({f.x0 + r, f.y0});
  b.line({f.x1 - r, f.y0});
  b.curve({f.x1 - rp, f.y0}, {f.x1, f.y0 + rp}, {f.x1, f.y0 + r});
  b.line({f.x1, yb - r});
  b.curve({f.x1, yb}, {f.x1, yb}, {f.x1 - r, yb});
  // One curve from the bottom-right corner to the tip: it leaves along the bottom edge and,
  // because the second control sits straight above the tip, arrives vertically. The curve after
  // the tip mirrors this on the way back to the body.
  b.curve({br + 0.2 * r, yb}, {xt, yc}, {xt, f.y1});
  b.curve({xt, f.y1}, {xt, f.y1}, {xt, f.y1});
  b.curve({xt, yc}, {bl - 0.2 * r, yb}, {bl, yb});
  b.curve({f.x0 + r, yb}, {f.x0, yb}, {f.x0, yb - r});
  b.line({f.x0, f.y0 + r});
  b.curve({f.x0, f.y0 + rp}, {f.x0 + rp, f.y0}, {f.x0 + r, f.y0});
  return b.finish();
}

SubPath crescent(const Frame& f) {
  Builder b;
  b.start(arc_point(f.cx, f.cy, f.rx, f.ry, -PI / 2));
  arc(b, f.cx, f.cy, f.rx, f.ry, -PI / 2, -3 * PI / 2);
  b.line({f.cx + 0.72 * f.rx, f.cy - 0.82 * f.ry});
  arc(b, f.cx + 0.72 * f.rx, f.cy, 0.86 * f.rx, 0.82 * f.ry, PI / 2, -PI / 2);
  return b.finish();
}

// Control points are box fractions mirrored about 0.5, from the lower tip over the left lobe to
// the dent and back over the right. A change on one side needs its counterpart on the other to
// keep the heart symmetric.
SubPath heart(const Frame& f) {
  Builder b;
  b.start(f.at(0.5, 0.92));
  b.curve(f.at(0.38, 0.85), f.at(0.04, 0.67), f.at(0.04, 0.37));
  b.curve(f.at(0.04, 0.02), f.at(0.39, 0), f.at(0.5, 0.27));
  b.curve(f.at(0.61, 0), f.at(0.96, 0.02), f.at(0.96, 0.37));
  b.curve(f.at(0.96, 0.67), f.at(0.62, 0.85), f.at(0.5, 0.92));
  return b.finish();
}

SubPath arrow(const stream::Object& o, const Frame& f) {
  const double t = f.h * num(o, tag("Thck"), 0.35, 0.05, 0.9);
  // The head's length follows the height, so a wider box lengthens only the shaft: a 200 by 100
  // box starts the head 155 from the left edge.
  const double g = f.x1 - 0.45 * f.h;
  const double yt = (f.y0 + f.y1 - t) / 2, yb = yt + t;
  return polygon({{f.x0, yt}, {g, yt}, {g, f.y0}, {f.x1, f.cy}, {g, f.y1}, {g, yb}, {f.x0, yb}});
}

SubPath tear(const stream::Object& o, const Frame& f) {
  const double ball = num(o, tag("Ball"), 0.25, 0, 0.5), bend = num(o, tag("Bend"), 0, -0.5, 0.5);
  // A larger ball moves the lower controls outward: at 0.5 they reach the box sides, at 0 they
  // meet in the middle. The bend shifts the bottom point sideways by at most an eighth of the
  // width.
  const double l = f.w * (0.5 - ball), m = (f.x0 + f.x1) / 2;
  Builder b;
  b.start({m, f.y0});
  b.curve({f.x0 + 0.25 * f.w, f.y0 + 0.42 * f.h}, {f.x0 + l, f.y1 - 0.03 * f.h}, {m + 0.25 * f.w * bend, f.y1});
  b.curve({f.x1 - l, f.y1 - 0.03 * f.h}, {f.x1 - 0.25 * f.w, f.y0 + 0.42 * f.h}, {m, f.y0});
  return b.finish();
}

}  // namespace

std::optional<Outline> shape(Reader& r, std::uint32_t index, const Box& box, const model::Affine& transform) {
  const stream::Object* o = r.stream.at(index);
  if (!o) return std::nullopt;
  const Frame f(box);
  const Tag cls = o->cls;
  Outline out;
  // Copies the outline into the result, so each call of `shape` uses it once, as its return value.
  const auto one = [&](SubPath s) {
    out.path.push_back(std::move(s));
    return out;
  };
  if (tag_char(cls, 0) == 'S' && tag_char(cls, 1) == 'h') {
    switch (cls) {
      case tag("ShpE"): return one(ellipse(f.cx, f.cy, f.rx, f.ry));
      case tag("ShpD"): return one(polygon({{f.cx, f.y0}, {f.x1, f.cy}, {f.cx, f.y1}, {f.x0, f.cy}}));
      case tag("ShpT"): return one(polygon({{f.x0 + f.w * num(*o, tag("Pos "), 0.5), f.y0}, {f.x1, f.y1}, {f.x0, f.y1}}));
      case tag("ShTz"):
        return one(polygon({{f.x0 + f.w * num(*o, tag("PosL"), 0.25), f.y0},
                            {f.x0 + f.w * num(*o, tag("PosR"), 0.75), f.y0},
                            {f.x1, f.y1},
                            {f.x0, f.y1}}));
      case tag("ShRR"):
      case tag("ShNR"): return one(rectangle(r, index, *o, f, transform));
      case tag("ShSt"): return one(star(r, *o, f));
      case tag("ShDS"): return one(double_star(*o, f));
      case tag("ShSS"): return one(cut_polygon(*o, f));
      case tag("ShPy"): return one(regular_polygon(*o, f));
      case tag("ShPi"): return one(pie(*o, f));
      case tag("ShSg"): return one(segment(*o, f));
      case tag("ShCg"):
        out.path = cog(*o, f);
        // Needed for the hole, which winds the same way as the teeth and would be filled under a
        // non-zero rule.
        out.even_odd = true;
        return out;
      case tag("ShCl"): return one(cloud(*o, f));
      case tag("ShCr"): return one(crescent(f));
      case tag("ShCE"): return one(callout_ellipse(*o, f));
      case tag("ShCR"): return one(callout_rect(*o, f));
      case tag("ShHt"): return one(heart(f));
      case tag("ShDA"): return one(arrow(*o, f));
      case tag("ShTr"): return one(tear(*o, f));
      default: break;
    }
  }
  // Reached both by classes outside the 'Sh' family and by 'Sh' classes without a case, so an
  // object with a valid index still gets an outline.
  r.warn("an unrecognized parametric shape (imported as its bounding ellipse)");
  return one(ellipse(f.cx, f.cy, f.rx, f.ry));
}

}  // namespace ostrel::affinity::shapes
