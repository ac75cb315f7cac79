/*
 * Moves and distorts vector shape layers, keeping their parametric live form where it can survive.
 * An affine map goes through transform_shape, which keeps the live shape under scales and most
 * flips and quarter turns and drops it otherwise. A projective map or a warp goes through
 * map_shape, which takes a new path from map_path and gives up the live shape. Neither function
 * touches the cached pixels, so refresh_shape has to run afterwards, as translate_vectors does
 * while it walks a layer tree.
 */
#include "ostrel/vector/vector_transform.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/map.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::vector {
namespace {

using doc::vector::Knot;
using doc::vector::LiveEllipse;
using doc::vector::LiveLine;
using doc::vector::LivePolygon;
using doc::vector::LiveRect;
using doc::vector::LiveShape;
using doc::vector::Path;
using doc::vector::Segment;
using doc::vector::Subpath;
using geom::Point;

constexpr double AXIS_EPS = 1e-12;

// The frame [x, y, w, h] as the box of the images of two opposite corners.
std::array<double, 4> mapped_box(const geom::Affine& m, const std::array<double, 4>& r) {
  // Two corners are enough just because the caller passes flips and quarter turns; a 45° rotation
  // would give a wrong box. The min and abs undo a flip: x' = −x takes [2, 3, 4, 5] to corners
  // (−2, 3) and (−6, 8), so to [−6, 3, 4, 5].
  const Point p = m.apply({r[0], r[1]});
  const Point q = m.apply({r[0] + r[2], r[1] + r[3]});
  return {std::min(p.x, q.x), std::min(p.y, q.y), std::abs(q.x - p.x), std::abs(q.y - p.y)};
}

// A positive axis-aligned scale and move maps every live shape onto one of its own kind.
LiveShape scale_live(const LiveShape& live, double a, double d, double e, double f) {
  const auto frame = [&](const std::array<double, 4>& r) {
    return std::array<double, 4>{e + a * r[0], f + d * r[1], a * r[2], d * r[3]};
  };
  if (const auto* r = std::get_if<LiveRect>(&live)) {
    LiveRect out{frame(r->rect), r->radii};
    // One radius cannot stretch two ways, so the smaller factor is used: with a = 2 and d = 3 a
    // radius of 5 becomes 10.
    for (double& radius : out.radii) radius *= std::min(a, d);
    return out;
  }
  if (const auto* el = std::get_if<LiveEllipse>(&live)) return LiveEllipse{frame(el->rect)};
  if (const auto* p = std::get_if<LivePolygon>(&live)) return LivePolygon{frame(p->rect), p->sides, p->star_ratio};
  const LiveLine& l = std::get<LiveLine>(live);
  const double dx = l.to[0] - l.from[0];
  const double dy = l.to[1] - l.from[1];
  // A horizontal line of length 10 under a = 2, d = 3 has before = 10 and after = 20, so the
  // factor is 2 · 3 · 10 / 20 = 3, which is d. A line without length has no direction and falls
  // back to the smaller scale.
  const double before = std::hypot(dx, dy);
  const double after = std::hypot(a * dx, d * dy);
  // The weight is measured across the line, so it scales by the factor perpendicular to it.
  const double factor = before > 0 && after > 0 ? a * d * before / after : std::min(a, d);
  return LiveLine{{e + a * l.from[0], f + d * l.from[1]}, {e + a * l.to[0], f + d * l.to[1]}, l.weight * factor};
}

// Flips and quarter turns: rectangles with equal corners, ellipses and lines survive.
std::optional<LiveShape> turn_live(const LiveShape& live, const geom::Affine& m, double s) {
  if (const auto* r = std::get_if<LiveRect>(&live)) {
    const auto [lo, hi] = std::minmax_element(r->radii.begin(), r->radii.end());
    // Unequal radii would have to change corners under the turn. The negated comparison also
    // refuses a NaN difference.
    if (!(*hi - *lo <= 1e-9)) return std::nullopt;
    LiveRect out{mapped_box(m, r->rect), r->radii};
    for (double& radius : out.radii) radius *= s;
    return out;
  }
  if (const auto* el = std::get_if<LiveEllipse>(&live)) return LiveEllipse{mapped_box(m, el->rect)};
  if (std::holds_alternative<LivePolygon>(live)) return std::nullopt;
  const LiveLine& l = std::get<LiveLine>(live);
  const Point from = m.apply({l.from[0], l.from[1]});
  const Point to = m.apply({l.to[0], l.to[1]});
  return LiveLine{{from.x, from.y}, {to.x, to.y}, l.weight * s};
}

Point lerp_point(const Point& a, const Point& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// The depth of halving a warp may use, smaller for larger paths so the pieces stay about a million.
std::uint32_t warp_depth(std::size_t knots) {
  constexpr std::pair<std::size_t, std::uint32_t> steps[] = {{16384, 6}, {32768, 5},  {65536, 4},
                                                             {131072, 3}, {262144, 2}, {524288, 1}};
  // Depth d gives at most 2^d pieces per segment: 16384 · 64 and 524288 · 2 both come to 1048576.
  // The limits must stay in rising order, since the first that fits wins.
  for (const auto& [limit, depth] : steps) {
    if (knots <= limit) return depth;
  }
  return 0;
}

// A straight segment the map keeps within 0.1 px of straight stays one straight piece.
bool stays_straight(const Segment& s, base::FunctionRef<Point(Point)> f, Point m0, Point m1) {
  const double lx = m1.x - m0.x;
  const double ly = m1.y - m0.y;
  const double len = std::hypot(lx, ly);
  for (double t : {0.25, 0.5, 0.75}) {
    const Point p = f(lerp_point(s[0], s[3], t));
    const double dist = len < 1e-12 ? std::hypot(p.x - m0.x, p.y - m0.y)
                                    : std::abs((p.x - m0.x) * ly - (p.y - m0.y) * lx) / len;
    // Written as a negation so that a NaN from the map counts as bent.
    if (!(dist <= 0.1)) return false;
  }
  return true;
}

Subpath warp_subpath(const Subpath& source, base::FunctionRef<Point(Point)> f, std::uint32_t depth) {
  const std::vector<Segment> segments = source.segments();
  // pieces[i] holds the mapped run of segment i, which leaves knot i. The rebuild below reads
  // front() and back(), so no run may be empty.
  std::vector<std::vector<Segment>> pieces(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s[1] == s[0] && s[2] == s[3]) {
      const Point m0 = f(s[0]);
      const Point m1 = f(s[3]);
      if (stays_straight(s, f, m0, m1)) {
        pieces[i].push_back({m0, m0, m1, m1});
        continue;
      }
      // Handles at the thirds of the chord make the cubic run evenly along it; with retracted
      // handles, equal steps of the parameter would bunch up at the ends.
      const Segment as_curve{s[0], lerp_point(s[0], s[3], 1.0 / 3), lerp_point(s[0], s[3], 2.0 / 3), s[3]};
      map::split_mapped(as_curve, f, depth, pieces[i]);
    } else {
      map::split_mapped(s, f, depth, pieces[i]);
    }
  }
  const std::size_t n = source.knots.size();
  Subpath out{source.closed, {}, source.op};
  out.knots.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Knot& knot = source.knots[k];
    // The directly mapped handles are a starting value: where a segment meets the knot, the handle
    // of its nearest piece replaces them. The free ends of an open subpath keep them.
    Knot mapped{f(knot.anchor), f(knot.in_ctrl), f(knot.out_ctrl), knot.smooth};
    // The segment arriving at knot k is segment k − 1, or the closing one for the first knot.
    if (k > 0 && k - 1 < pieces.size()) {
      mapped.in_ctrl = pieces[k - 1].back()[2];
    } else if (k == 0 && source.closed && n >= 2) {
      // The closing segment is the last in the list. The n >= 2 test keeps back() off the empty
      // list of a lone knot.
      mapped.in_ctrl = pieces.back().back()[2];
    }
    if (k < pieces.size()) mapped.out_ctrl = pieces[k].front()[1];
    out.knots.push_back(mapped);
    if (k < pieces.size()) {
      const std::vector<Segment>& run = pieces[k];
      // A run of four pieces adds three knots: j starts at 1 because piece 0 begins at the mapped
      // source knot.
      for (std::size_t j = 1; j < run.size(); ++j) {
        out.knots.push_back(Knot{run[j][0], run[j - 1][2], run[j][1], true});
      }
    }
  }
  return out;
}

bool finite_path(const Path& path) {
  for (const Subpath& s : path.subpaths) {
    for (const Knot& k : s.knots) {
      for (const Point& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      }
    }
  }
  return true;
}

}  // namespace

void refresh_shape(const doc::Document& document, doc::vector::ShapeLayer& shape) {
  const color::PixelFormat format = layer_format(document);
  const pattern::PreparedPatterns patterns(document);
  shape.cache = render_shape(shape, format, geom::Rect::from_size(document.size.width, document.size.height),
                             &patterns, doc::color_intake(document));
}

void transform_shape(doc::vector::ShapeLayer& shape, const geom::Affine& m) {
  shape.path = shape.path.transform(m);
  shape.psd_raw.reset();
  // The live shape is taken out first, so a map that neither branch below accepts, such as a 30°
  // turn, leaves the layer with a plain path.
  std::optional<LiveShape> live = std::move(shape.live);
  shape.live.reset();
  if (!live) return;
  const auto [a, b, c, d, e, f] = m.m;
  const bool axis_aligned = std::abs(b) < AXIS_EPS && std::abs(c) < AXIS_EPS;
  if (axis_aligned && a > 0 && d > 0) {
    shape.live = scale_live(*live, a, d, e, f);
  } else if (axis_aligned || (std::abs(a) < AXIS_EPS && std::abs(d) < AXIS_EPS)) {
    // In both sums one term is near zero, so this is the smaller of the two axis scales: a quarter
    // turn with b = 2 and c = −3 gives min(2, 3) = 2.
    shape.live = turn_live(*live, m, std::min(std::abs(a) + std::abs(b), std::abs(c) + std::abs(d)));
  }
}

std::expected<Path, std::string> map_path(const Path& path, const std::optional<Projective>& projective,
                                          const geom::Warp* warp) {
  Path out;
  if (projective) {
    const Projective& h = *projective;
    const auto f = [&h](Point p) {
      // With h[6] = 0.1 and the rest the identity, (10, 0) has w = 2 and lands on (5, 0), while
      // (−10, 0) has w = 0 and turns non-finite, which the check at the end catches.
      const double w = h[6] * p.x + h[7] * p.y + h[8];
      return Point{(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
    };
    out = path;
    for (Subpath& s : out.subpaths) {
      for (Knot& k : s.knots) k = Knot{f(k.anchor), f(k.in_ctrl), f(k.out_ctrl), k.smooth};
    }
  } else if (warp) {
    std::size_t knots = 0;
    for (const Subpath& s : path.subpaths) knots += s.knots.size();
    const std::uint32_t depth = warp_depth(knots);
    const auto f = [warp](Point p) { return warp->map(p.x, p.y); };
    out.fill_rule = path.fill_rule;
    out.inverted = path.inverted;
    out.subpaths.reserve(path.subpaths.size());
    for (const Subpath& s : path.subpaths) out.subpaths.push_back(warp_subpath(s, f, depth));
  } else {
    out = path;
  }
  if (!finite_path(out)) return std::unexpected(std::string("the distortion sends part of the path out of bounds"));
  return out;
}

std::expected<void, std::string> map_shape(doc::vector::ShapeLayer& shape, const std::optional<Projective>& projective,
                                           const geom::Warp* warp) {
  auto mapped = map_path(shape.path, projective, warp);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // Nothing in the layer is written before the mapping has succeeded, so on an error it stays as
  // it was.
  shape.path = std::move(*mapped);
  shape.live.reset();
  shape.psd_raw.reset();
  return {};
}

void translate_vectors(const doc::Document& document, doc::Layer& layer, double dx, double dy) {
  const geom::Affine by = geom::Affine::translate(dx, dy);
  // An unlinked mask stays in place while the layer's content moves. The same test applies to a
  // group's own mask and, through the recursion, to those of its children.
  if (layer.vector_mask && layer.vector_mask->linked) layer.vector_mask->path = layer.vector_mask->path.transform(by);
  if (auto* shape = layer.content.shape()) {
    transform_shape(*shape, by);
    refresh_shape(document, *shape);
  } else if (auto* group = layer.content.group()) {
    for (doc::Layer& child : group->children) translate_vectors(document, child, dx, dy);
  }
}

}  // namespace ostrel::vector
