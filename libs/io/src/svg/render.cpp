/*
 * Draws render tree nodes onto a pixel target. The entry points check the target and build a
 * Renderer, whose node_onto splits plain groups into their children and gives each other node a
 * float layer that is composited onto the target in document order. Within a layer, geometry
 * becomes coverage through a Rasterizer, a Shader supplies premultiplied colours, and the two are
 * blended source-over. Patterns, clip paths and masks draw their content through a copied Renderer
 * one nesting level deeper. Where memory or a usable transform is lacking, the part concerned is
 * left out and no error is reported.
 */
#include "render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/raster.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/stroke.hpp"
#include "render_canvas.hpp"
#include "render_filter.hpp"

namespace ostrel::io::svg::render {
namespace detail {
namespace {

namespace dv = doc::vector;
using geom::Affine;
using geom::Point;
using vector::raster::Polygon;
using vector::raster::Rasterizer;

// How far patterns, clip paths and masks may nest inside each other's content.
constexpr int MAX_NESTING = 24;
// Flattening tolerance in pixels.
constexpr double TOLERANCE = 0.1;
// The most pixels a pattern tile may have per side, besides the working area's own sides: a tile
// larger than what it can show is drawn at a lower resolution.
constexpr std::int64_t MAX_TILE_SIDE = 4096;

// The path data as cubic knots: one component per path under `rule`, every subpath after the first
// joining it. Segments that run past the point list are dropped.
dv::Path to_path(const tree::PathData& data, dv::FillRule rule) {
  dv::Path out;
  out.fill_rule = rule;
  const std::vector<float>& pts = data.points;
  // Counts floats, not points: a Line moves it by 2, a Quad by 4 and a Cubic by 6. Each branch
  // that reads points must advance it, or later segments would read the wrong ones.
  std::size_t at = 0;
  bool open = false;
  Point start;
  const auto point = [&](std::size_t i) { return Point{pts[at + 2 * i], pts[at + 2 * i + 1]}; };
  const auto begin = [&](Point p) {
    dv::Subpath s;
    s.op = out.subpaths.empty() ? dv::PathOp::Combine : dv::PathOp::Join;
    s.knots.push_back(dv::Knot::corner(p));
    out.subpaths.push_back(std::move(s));
    open = true;
    start = p;
  };
  for (const tree::Segment seg : data.segments) {
    const std::size_t need = seg == tree::Segment::Move || seg == tree::Segment::Line ? 1
                             : seg == tree::Segment::Quad                             ? 2
                             : seg == tree::Segment::Cubic                            ? 3
                                                                                      : 0;
    if (at + 2 * need > pts.size()) break;
    if (seg == tree::Segment::Move) {
      begin(point(0));
      at += 2;
      continue;
    }
    if (seg == tree::Segment::Close) {
      if (open) {
        dv::Subpath& s = out.subpaths.back();
        if (s.knots.size() >= 2) {
          const Point a = s.knots.front().anchor, b = s.knots.back().anchor;
          // A path that returns to its start before closing would have two knots on one spot and a
          // zero-length closing edge. The last knot gives its incoming handle to the first and
          // goes, so a square written with five points keeps four knots.
          if (std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6) {
            s.knots.front().in_ctrl = s.knots.back().in_ctrl;
            s.knots.pop_back();
          }
        }
        s.closed = true;
        open = false;
      }
      continue;
    }
    // Drawing on after a close starts again where the closed subpath began.
    if (!open) {
      // A segment before the first Move has no point to start from. It is skipped, but its points
      // are still consumed so that the following segments stay in step.
      if (out.subpaths.empty()) {
        at += 2 * need;
        continue;
      }
      begin(start);
    }
    dv::Subpath& s = out.subpaths.back();
    dv::Knot& prev = s.knots.back();
    if (seg == tree::Segment::Line) {
      s.knots.push_back(dv::Knot::corner(point(0)));
    } else if (seg == tree::Segment::Quad) {
      const Point c = point(0), p = point(1);
      // Raises the quadratic to the same curve as a cubic, with each handle two thirds of the way
      // from its end to the control point. From (0,0) over (3,3) to (6,0), the handles are (2,2)
      // and (4,2).
      prev.out_ctrl = {prev.anchor.x + (c.x - prev.anchor.x) * 2 / 3,
                       prev.anchor.y + (c.y - prev.anchor.y) * 2 / 3};
      s.knots.push_back({p, {p.x + (c.x - p.x) * 2 / 3, p.y + (c.y - p.y) * 2 / 3}, p, false});
    } else {
      prev.out_ctrl = point(0);
      // The outgoing handle rests on the anchor until a following curve moves it through prev, so
      // a Line after this one stays straight.
      s.knots.push_back({point(2), point(1), point(2), false});
    }
    at += 2 * need;
  }
  return out;
}

dv::FillRule rule_of(tree::FillRule r) {
  return r == tree::FillRule::EvenOdd ? dv::FillRule::EvenOdd : dv::FillRule::NonZero;
}

// The larger of the two axis scales, so that a tolerance divided by it holds along the more
// enlarged axis too.
double max_scale(const Affine& t) {
  return std::max(scale_x(t), scale_y(t));
}

bool finite(const Affine& t) {
  return std::ranges::all_of(t.m, [](double v) { return std::isfinite(v); });
}

IRect rect_of(const Rasterizer& r) {
  const auto& b = r.bounds();
  if (!b) return {};
  // Rounds outwards, with one spare pixel on the far sides, into a rectangle whose far edges are
  // exclusive: x from 2.3 to 5.7 becomes 2 to 7. The result may reach far beyond any layer, so
  // callers intersect it before allocating.
  return {static_cast<std::int64_t>(std::floor((*b)[0])), static_cast<std::int64_t>(std::floor((*b)[1])),
          static_cast<std::int64_t>(std::ceil((*b)[2])) + 1,
          static_cast<std::int64_t>(std::ceil((*b)[3])) + 1};
}

// Narrows to 32 bits without a check; coverage() passes rectangles that its callers have already
// cut to a layer.
geom::Rect grect(const IRect& r) {
  return {static_cast<std::int32_t>(r.x0), static_cast<std::int32_t>(r.y0), static_cast<std::int32_t>(r.x1),
          static_cast<std::int32_t>(r.y1)};
}

Polygon box_polygon(const tree::Box& b, const Affine& t) {
  // Maps all four corners rather than two, so that a rotated or skewed box keeps its true outline.
  // The sums are made in double because a small width added to a large float could be lost.
  return {t.apply({b.x, b.y}), t.apply({double{b.x} + b.width, b.y}),
          t.apply({double{b.x} + b.width, double{b.y} + b.height}), t.apply({b.x, double{b.y} + b.height})};
}

// Coverage of a rasteriser over `rect`, or nothing when memory runs out.
std::optional<std::vector<float>> coverage(const Rasterizer& r, const IRect& rect) {
  try {
    std::vector<float> cov(static_cast<std::size_t>(rect.area()));
    r.render_into(grect(rect), cov);
    return cov;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

float spread(tree::Spread s, float t) {
  switch (s) {
    case tree::Spread::Repeat:
      // Repeat takes 1.25 to 0.25 and -0.25 to 0.75, as floor rounds down for negatives too.
      // Reflect folds a period of 2, so 1.25 becomes 0.75 and -0.25 becomes 0.25.
      return t - std::floor(t);
    case tree::Spread::Reflect: {
      const float m = std::fmod(std::fabs(t), 2.0f);
      return m > 1 ? 2 - m : m;
    }
    default:
      return unit(t);
  }
}

// Miter joins past the limit, clipped where the limit reaches instead of falling back to a bevel:
// the polygon from the join point over both outer corners to the clip line. Joins inside curves
// and dashed strokes keep the stroker's bevel.
void add_miter_clips(const std::vector<vector::flatten::Polyline>& lines,
                     const vector::stroke::StrokeStyle& style, std::vector<Polygon>& out) {
  if (!style.dashes.empty()) return;
  const double hw = style.width / 2;
  // How far from the join, along the bisector of the corner, the clip line lies. With a width of 4
  // and a limit of 3 that is 6.
  const double reach = style.miter_limit * hw;
  const auto unit = [](double x, double y) {
    const double l = std::hypot(x, y);
    return l > 0 ? Point{x / l, y / l} : Point{0, 0};
  };
  for (const auto& line : lines) {
    const std::size_t n = line.points.size();
    if (n < 3 && !(line.closed && n >= 3)) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (!line.closed && (i == 0 || i + 1 == n)) continue;
      if (i < line.anchors.size() && !line.anchors[i]) continue;
      const Point v = line.points[i];
      const Point pv = line.points[(i + n - 1) % n], nx = line.points[(i + 1) % n];
      const Point a = unit(v.x - pv.x, v.y - pv.y), b = unit(nx.x - v.x, nx.y - v.y);
      const double cross = a.x * b.y - a.y * b.x, dot = a.x * b.x + a.y * b.y;
      // The cosine of half the turning angle, by the half-angle identity; a full miter is 1 / t
      // times the stroke width. A right-angled turn has dot 0 and t 0.707, so it is clipped just
      // for limits under 1.414. Nearly straight joins and full reversals have no usable miter
      // point and are skipped.
      const double t = std::sqrt(std::max((dot + 1) / 2, 0.0));
      if (std::fabs(cross) < 1e-12 || t < 1e-9 || !(style.miter_limit < 1 / t)) continue;
      // Picks the side away from the turn. Going along (1,0) and then (0,1), cross is 1 and the
      // incoming offset is (0,-hw), which is the outer side.
      const double s = cross > 0 ? hw : -hw;
      const Point n_in{s * a.y, -s * a.x}, n_out{s * b.y, -s * b.x};
      const Point m = unit(n_in.x + n_out.x, n_in.y + n_out.y);
      const double along_in = a.x * m.x + a.y * m.y, along_out = -(b.x * m.x + b.y * m.y);
      if (!(along_in > 1e-12 && along_out > 1e-12)) continue;
      // The outer corners already lie hw * t along the bisector, so each edge is extended by what
      // remains, divided by its progress along the bisector. For a right angle with hw 2 and a
      // limit of 1.2, that is (2.4 - 1.414) / 0.707, about 1.39, where the full miter would need
      // 2. draw_path keeps the limit at 1 or more, so the extension isn't negative.
      const double k_in = (reach - hw * t) / along_in, k_out = (reach - hw * t) / along_out;
      const Point p1{v.x + n_in.x, v.y + n_in.y}, p2{v.x + n_out.x, v.y + n_out.y};
      vector::stroke::emit(
          out, {v, p1, {p1.x + a.x * k_in, p1.y + a.y * k_in}, {p2.x - b.x * k_out, p2.y - b.y * k_out}, p2});
    }
  }
}

class Renderer;

// The colour source of one fill or stroke, ready to give premultiplied rows.
class Shader {
 public:
  enum class Kind : std::uint8_t { None, Solid, Linear, Radial, Pattern };

  // Premultiplied colours of n pixels of row y from x0, sampled at pixel centres.
  void row(std::int64_t x0, std::int64_t y, std::size_t n, float* out) const;
  // Stays None when the paint has nothing to show or can't be built, and paint_coverage then
  // returns before rasterising.
  Kind kind = Kind::None;

  // Premultiplied, with the paint's opacity already in it.
  std::array<float, 4> solid{};
  static constexpr int STEPS = 1024;
  // Premultiplied gradient colours at STEPS even positions of t from 0 to 1. Filled for the two
  // gradient kinds alone, so at_t must not be called for others.
  std::vector<std::array<float, 4>> lut;
  tree::Spread spread_mode = tree::Spread::Pad;
  Affine inv;  // pixels to the paint's own space
  // Linear: start and direction over its squared length.
  double lx = 0, ly = 0, ldx = 0, ldy = 0;
  // Radial: focal circle (fx, fy, fr), from it to the end circle (cdx, cdy, dr).
  double fx = 0, fy = 0, fr = 0, cdx = 0, cdy = 0, dr = 0;
  // Pattern: the tile, its rectangle in pattern space and its pixel size.
  std::optional<Layer> tile;
  // Not zero by default, since row() divides by tw and th.
  double tx = 0, ty = 0, tw = 1, th = 1;

  std::array<float, 4> at_t(float t) const {
    const float s = unit(spread(spread_mode, t));
    // Takes the nearest entry without blending between two: s = 0.25 gives 255.75 and so entry
    // 256.
    return lut[static_cast<std::size_t>(std::lround(s * (STEPS - 1)))];
  }
};

// Fills the table for a gradient. Needs at least one stop, with the offsets in ascending order;
// positions before the first or after the last stop take that stop's colour.
void build_lut(Shader& sh, const std::vector<tree::Stop>& stops, float opacity) {
  sh.lut.resize(Shader::STEPS);
  for (int i = 0; i < Shader::STEPS; ++i) {
    const float t = static_cast<float>(i) / (Shader::STEPS - 1);
    std::array<float, 4> c{};
    const auto straight = [](const tree::Stop& s) {
      return std::array<float, 4>{s.color.r / 255.0f, s.color.g / 255.0f, s.color.b / 255.0f,
                                  unit(s.opacity)};
    };
    if (t <= stops.front().offset) {
      c = straight(stops.front());
    } else if (t >= stops.back().offset) {
      c = straight(stops.back());
    } else {
      // Finds the span that holds t. Two stops at one offset make a hard edge: with offsets 0,
      // 0.5, 0.5 and 1, t = 0.5 ends the first span, while anything just above it passes the empty
      // span and lands in the last.
      std::size_t k = 0;
      while (k + 2 < stops.size() && t > stops[k + 1].offset) ++k;
      const auto a = straight(stops[k]), b = straight(stops[k + 1]);
      const float span = stops[k + 1].offset - stops[k].offset;
      const float f = span > 0 ? (t - stops[k].offset) / span : 1.0f;
      for (int j = 0; j < 4; ++j) c[j] = a[j] + (b[j] - a[j]) * f;
    }
    // Colours are interpolated straight and premultiplied afterwards. Opacity goes into the table
    // here, so row() needs no further multiplication.
    const float alpha = c[3] * opacity;
    sh.lut[i] = {c[0] * alpha, c[1] * alpha, c[2] * alpha, alpha};
  }
}

void Shader::row(std::int64_t x0, std::int64_t y, std::size_t n, float* out) const {
  switch (kind) {
    case Kind::None:
      std::fill(out, out + n * 4, 0.0f);
      return;
    case Kind::Solid:
      for (std::size_t i = 0; i < n; ++i) std::copy_n(solid.data(), 4, out + i * 4);
      return;
    default:
      break;
  }
  const Point p0 = inv.apply({static_cast<double>(x0) + 0.5, static_cast<double>(y) + 0.5});
  // Under an affine map, one pixel to the right is a constant step in paint space. Each position
  // is computed from p0 rather than added up, so rounding errors don't build along a long row.
  const double sx = inv.m[0], sy = inv.m[1];
  for (std::size_t i = 0; i < n; ++i) {
    const double u = p0.x + sx * static_cast<double>(i), v = p0.y + sy * static_cast<double>(i);
    float* o = out + i * 4;
    if (kind == Kind::Linear) {
      // Projects the point on the gradient line; the squared length is already divided out. From x
      // = 10 to x = 30, ldx is 20 / 400 = 0.05, so u = 15 gives t = 0.25.
      const auto c = at_t(static_cast<float>((u - lx) * ldx + (v - ly) * ldy));
      std::copy_n(c.data(), 4, o);
    } else if (kind == Kind::Radial) {
      // The largest t whose circle, between the focal circle and the end circle, passes through
      // the point with a radius that is not negative.
      const double pdx = u - fx, pdy = v - fy;
      // The condition that the point lies on circle t gives a*t*t - 2*b*t + c = 0. For concentric
      // circles with fr 0 and an end radius of 10, a point at distance 5 has a = -100, b = 0 and c
      // = 25, hence roots -0.5 and 0.5, and 0.5 is used.
      const double a = cdx * cdx + cdy * cdy - dr * dr;
      const double b = pdx * cdx + pdy * cdy + fr * dr;
      const double c = pdx * pdx + pdy * pdy - fr * fr;
      double t = std::numeric_limits<double>::quiet_NaN();
      // With no quadratic term the equation has the single root c / 2b, and dividing by a would
      // blow up.
      if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) t = c / (2 * b);
        if (fr + t * dr < 0) t = std::numeric_limits<double>::quiet_NaN();
      } else {
        const double disc = b * b - a * c;
        if (disc >= 0) {
          const double r = std::sqrt(disc);
          const double t1 = (b + r) / a, t2 = (b - r) / a;
          // Sorted after the division, because a negative a swaps which root is larger.
          const double hi = std::max(t1, t2), lo = std::min(t1, t2);
          if (fr + hi * dr >= 0)
            t = hi;
          else if (fr + lo * dr >= 0)
            t = lo;
        }
      }
      // No circle of the gradient reaches this point, as happens outside the cone when the focal
      // circle lies outside the end circle, so the pixel stays transparent.
      if (std::isnan(t)) {
        std::fill(o, o + 4, 0.0f);
      } else {
        const auto col = at_t(static_cast<float>(t));
        std::copy_n(col.data(), 4, o);
      }
    } else {
      // Pattern: bilinear over the tile, wrapping at its edges.
      const Layer& l = *tile;
      const auto w = l.rect.width(), h = l.rect.height();
      // The half pixel makes whole numbers fall on the centres of tile pixels. With tw 2 and a
      // tile 4 pixels wide, 0.25 into the pattern gives 0, the first column exactly; 0 gives -0.5,
      // an even mix of the last and first columns.
      double s = (u - tx) / tw * static_cast<double>(w) - 0.5;
      double q = (v - ty) / th * static_cast<double>(h) - 0.5;
      if (!std::isfinite(s) || !std::isfinite(q)) {
        std::fill(o, o + 4, 0.0f);
        continue;
      }
      const double fs = std::floor(s), fq = std::floor(q);
      const float ws = static_cast<float>(s - fs), wq = static_cast<float>(q - fq);
      const auto wrap = [](double v, std::int64_t m) {
        // fmod runs before the cast, so that a position far away can't overflow the integer. It
        // keeps the sign of its input, so -1 in a tile of 4 stays -1 and is moved to 3.
        auto k = static_cast<std::int64_t>(std::fmod(v, static_cast<double>(m)));
        return k < 0 ? k + m : k;
      };
      const std::int64_t xa = wrap(fs, w), xb = (xa + 1) % w, ya = wrap(fq, h), yb = (ya + 1) % h;
      const float* p00 = l.px.data() + (ya * w + xa) * 4;
      const float* p10 = l.px.data() + (ya * w + xb) * 4;
      const float* p01 = l.px.data() + (yb * w + xa) * 4;
      const float* p11 = l.px.data() + (yb * w + xb) * 4;
      for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * ws;
        const float bottom = p01[c] + (p11[c] - p01[c]) * ws;
        o[c] = top + (bottom - top) * wq;
      }
    }
  }
}

// Draws nodes into layers that the caller owns. The methods are const and keep no pixels, so the
// state is just the working area, the mode and the depth. A transform argument maps the node's
// parent space to pixels, and each group multiplies its own onto it; passing one that already
// includes the group's would apply it twice.
class Renderer {
 public:
  explicit Renderer(const IRect& work) : work_(work) {}

  void draw_node(const tree::Node& node, const Affine& t, Layer& dst) const;
  void draw_group(const tree::Group& g, const Affine& t, Layer& dst) const;
  // The group's own layer: its children after its filters, clip path and mask, before its opacity.
  std::optional<Layer> group_layer(const tree::Group& g, const Affine& t, const IRect& visible) const;
  // The pixels of one node drawn over `visible` as its own layer, and how it composites.
  void node_onto(const tree::Node& node, const Affine& t, const Target& target) const;
  // The pixels a node can reach under `t`, or nothing when it cannot say.
  std::optional<IRect> node_bounds(const tree::Node& node, const Affine& t) const;

 private:
  // A copy for the content of a pattern, clip path or mask. The raised depth is what ends content
  // that refers back to itself, since shader, clip_mask and mask_values stop at MAX_NESTING.
  // Ordinary nested groups don't raise it.
  Renderer nested(bool clip_mode) const {
    Renderer r = *this;
    r.clip_mode_ = clip_mode;
    r.depth_ = depth_ + 1;
    return r;
  }
  void draw_path(const tree::Path& p, const Affine& t, Layer& dst) const;
  void draw_image(const tree::Image& img, const Affine& t, Layer& dst) const;
  void paint_coverage(const Rasterizer& r, const Shader& sh, bool anti_alias, Layer& dst) const;
  Shader shader(const tree::Paint& paint, const Affine& t, float opacity) const;
  // Returns nothing on failure, and the callers then leave the clipped group out rather than draw
  // it unclipped.
  std::optional<Mask> clip_mask(const tree::ClipPath& cp, const Affine& t, const IRect& rect) const;
  // The result may cover a smaller rectangle than the one asked for, so index it by its own rect.
  std::optional<Mask> mask_values(const tree::Mask& m, const Affine& t, const IRect& rect) const;
  // A text's own transform is the absolute one of the element, which the groups above it already
  // apply: its outlines draw in the space of its parent.
  static const Affine& text_transform(const tree::Text&, const Affine& t) { return t; }

  // Bounds what filters may pull in from outside the target, and caps the sides of pattern tiles.
  IRect work_;
  // While set, each fill paints opaque black whatever its paint, and strokes and images add
  // nothing, so the layer's alpha is the clip geometry.
  bool clip_mode_ = false;
  int depth_ = 0;
};

Shader Renderer::shader(const tree::Paint& paint, const Affine& t, float opacity) const {
  Shader sh;
  opacity = unit(opacity);
  if (clip_mode_) {
    sh.kind = Shader::Kind::Solid;
    sh.solid = {0, 0, 0, 1};
    return sh;
  }
  if (const auto* c = std::get_if<tree::Color>(&paint)) {
    sh.kind = Shader::Kind::Solid;
    sh.solid = {c->r / 255.0f * opacity, c->g / 255.0f * opacity, c->b / 255.0f * opacity, opacity};
    return sh;
  }
  const auto solid_of = [&](const tree::Stop& s) {
    const float a = unit(s.opacity) * opacity;
    sh.kind = Shader::Kind::Solid;
    sh.solid = {s.color.r / 255.0f * a, s.color.g / 255.0f * a, s.color.b / 255.0f * a, a};
  };
  // What both gradients share: nothing without stops, the last stop's colour where the geometry
  // is degenerate, nothing under a transform that cannot be inverted.
  const auto gradient = [&](const auto& g, bool degenerate, Shader::Kind kind) {
    // False means that sh is already final, as None or as a solid colour, and the caller returns
    // it without setting geometry.
    if (g.stops.empty()) return false;
    if (g.stops.size() == 1 || degenerate) {
      solid_of(g.stops.back());
      return false;
    }
    // Rows are shaded from pixels back to gradient space, so the inverse covers both the node's
    // transform and the gradient's own.
    const auto inv = invert(t.mul(g.transform));
    if (!inv) return false;
    build_lut(sh, g.stops, opacity);
    sh.kind = kind;
    sh.inv = *inv;
    sh.spread_mode = g.spread;
    return true;
  };
  if (const auto* lg = std::get_if<std::shared_ptr<const tree::LinearGradient>>(&paint)) {
    const tree::LinearGradient& g = **lg;
    const double dx = double{g.x2} - g.x1, dy = double{g.y2} - g.y1;
    // The negated test below also catches NaN, which a plain len2 <= 0 would let through.
    const double len2 = dx * dx + dy * dy;
    if (!gradient(g, !(len2 > 0) || !std::isfinite(len2), Shader::Kind::Linear)) return sh;
    sh.lx = g.x1;
    sh.ly = g.y1;
    sh.ldx = dx / len2;
    sh.ldy = dy / len2;
    return sh;
  }
  if (const auto* rg = std::get_if<std::shared_ptr<const tree::RadialGradient>>(&paint)) {
    const tree::RadialGradient& g = **rg;
    if (!gradient(g, !(g.r > 0), Shader::Kind::Radial)) return sh;
    sh.fx = g.fx;
    sh.fy = g.fy;
    sh.fr = std::max(0.0f, g.fr);
    sh.cdx = double{g.cx} - g.fx;
    sh.cdy = double{g.cy} - g.fy;
    // Uses the clamped focal radius, so that fr + dr is still the end radius at t = 1.
    sh.dr = double{g.r} - sh.fr;
    return sh;
  }
  const auto& pp = std::get<std::shared_ptr<const tree::Pattern>>(paint);
  if (!pp || !pp->root || depth_ >= MAX_NESTING) return sh;
  const tree::Pattern& pat = *pp;
  if (!(pat.rect.width > 0 && pat.rect.height > 0)) return sh;
  const Affine pt = t.mul(pat.transform);
  const auto inv = invert(pt);
  if (!inv) return sh;
  // The tile is drawn at the resolution it shows at, whole pixels a side.
  const double pw = std::ceil(pat.rect.width * scale_x(pt)), ph = std::ceil(pat.rect.height * scale_y(pt));
  if (!(pw >= 1 && ph >= 1)) return sh;
  // Each side is capped on its own. A 100 by 50 pattern shown at 60 times its size wants 6000 by
  // 3000 pixels; with a large enough working area it gets 4096 by 3000 and is drawn at scales
  // 40.96 and 60. Lookups go by the fraction of tw and th, so a coarser tile still lands in the
  // right place.
  const double side = static_cast<double>(std::min({MAX_TILE_SIDE, work_.width(), work_.height()}));
  const auto w = static_cast<std::int64_t>(std::min(pw, side));
  const auto h = static_cast<std::int64_t>(std::min(ph, side));
  auto tile = Layer::make({0, 0, w, h});
  if (!tile) return sh;
  const Renderer inner = nested(false);
  inner.draw_group(
      *pat.root,
      Affine::scale(static_cast<double>(w) / pat.rect.width, static_cast<double>(h) / pat.rect.height),
      *tile);
  if (opacity < 1) {
    // The tile is premultiplied, so colour and alpha are scaled alike.
    for (float& v : tile->px) v *= opacity;
  }
  sh.kind = Shader::Kind::Pattern;
  sh.tile = std::move(tile);
  sh.inv = *inv;
  sh.tx = pat.rect.x;
  sh.ty = pat.rect.y;
  sh.tw = pat.rect.width;
  sh.th = pat.rect.height;
  return sh;
}

void Renderer::paint_coverage(const Rasterizer& r, const Shader& sh, bool anti_alias, Layer& dst) const {
  if (sh.kind == Shader::Kind::None) return;
  const IRect rect = rect_of(r).intersect(dst.rect);
  if (rect.empty()) return;
  auto cov = coverage(r, rect);
  if (!cov) return;
  std::vector<float> colours(static_cast<std::size_t>(rect.width()) * 4);
  const auto n = static_cast<std::size_t>(rect.width());
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    const float* c = cov->data() + static_cast<std::size_t>(y - rect.y0) * n;
    // Rows without coverage are passed over before shading, which is the costly part for gradients
    // and patterns.
    if (std::all_of(c, c + n, [](float v) { return v <= 0; })) continue;
    sh.row(rect.x0, y, n, colours.data());
    float* d = dst.at(rect.x0, y);
    for (std::size_t i = 0; i < n; ++i, d += 4) {
      float k = unit(c[i]);
      // Without anti-aliasing a pixel is painted fully or not at all, with half coverage as the
      // threshold.
      if (!anti_alias) k = k >= 0.5f ? 1.0f : 0.0f;
      if (k <= 0) continue;
      const float* s = colours.data() + i * 4;
      const float inv_a = 1 - s[3] * k;
      // Source-over on premultiplied values, where coverage scales colour and alpha together.
      // Half-transparent red (0.5, 0, 0, 0.5) at coverage 0.5 over opaque white keeps 0.75 of the
      // white and gives (1, 0.75, 0.75, 1). The min catches rounding above 1.
      for (int j = 0; j < 4; ++j) d[j] = std::min(1.0f, s[j] * k + d[j] * inv_a);
    }
  }
}

void Renderer::draw_path(const tree::Path& p, const Affine& t, Layer& dst) const {
  if (!p.visible || !finite(t)) return;
  const auto fill = [&] {
    // A path without a fill still counts as geometry inside a clip path, under the non-zero rule.
    if (!p.fill && !clip_mode_) return;
    const dv::FillRule rule = rule_of(p.fill ? p.fill->rule : tree::FillRule::NonZero);
    // Fills are transformed before they are flattened, so the tolerance is in pixels here, unlike
    // for strokes.
    const dv::Path path = to_path(p.data, rule).transform(t);
    const Rasterizer r = vector::fill_rasterizer(path, TOLERANCE);
    const tree::Paint black = tree::Color{};
    paint_coverage(r, shader(p.fill ? p.fill->paint : black, t, p.fill ? p.fill->opacity : 1), p.anti_alias,
                   dst);
  };
  const auto stroke = [&] {
    if (!p.stroke || clip_mode_) return;
    const tree::Stroke& s = *p.stroke;
    if (!(s.width > 0)) return;
    // Stroked in user space and then mapped, so that a skewed or uneven scale bends the outline
    // the way it bends the path.
    const double scale = max_scale(t);
    if (!(scale > 0) || !std::isfinite(scale)) return;
    // Flattening happens before the transform, so the pixel tolerance is brought into user units:
    // at scale 4 it is 0.025.
    const double tol = TOLERANCE / scale;
    vector::stroke::StrokeStyle style;
    style.width = s.width;
    // A ratio under 1 has no meaning for a miter, and add_miter_clips relies on this minimum.
    style.miter_limit = std::max(1.0f, s.miterlimit);
    style.dash_offset = s.dashoffset;
    style.dashes.assign(s.dasharray.begin(), s.dasharray.end());
    style.cap = s.cap == tree::LineCap::Round    ? dv::LineCap::Round
                : s.cap == tree::LineCap::Square ? dv::LineCap::Square
                                                 : dv::LineCap::Butt;
    style.join = s.join == tree::LineJoin::Round   ? dv::LineJoin::Round
                 : s.join == tree::LineJoin::Bevel ? dv::LineJoin::Bevel
                                                   : dv::LineJoin::Miter;
    const dv::Path path = to_path(p.data, dv::FillRule::NonZero);
    const auto lines = vector::flatten::flatten_path(path, tol);
    std::vector<Polygon> polys = vector::stroke::stroke_polygons(lines, style, tol);
    // The stroker was given MiterClip as a plain miter, so joins past the limit came back
    // bevelled; these pieces are added on top.
    if (s.join == tree::LineJoin::MiterClip) add_miter_clips(lines, style, polys);
    for (Polygon& poly : polys) {
      for (Point& q : poly) q = t.apply(q);
    }
    Rasterizer r(false);
    // One component under the non-zero rule, so that overlapping pieces of the outline merge and a
    // translucent stroke isn't blended twice where they meet.
    r.push_component(polys, dv::PathOp::Combine, dv::FillRule::NonZero);
    r.sort_edges();
    paint_coverage(r, shader(s.paint, t, s.opacity), p.anti_alias, dst);
  };
  if (p.stroke_first) {
    stroke();
    fill();
  } else {
    fill();
    stroke();
  }
}

void Renderer::draw_image(const tree::Image& img, const Affine& t, Layer& dst) const {
  if (!img.visible || img.width == 0 || img.height == 0 || !finite(t)) return;
  // texel() indexes the data by width and height without a further check, so the size has to match
  // exactly.
  if (img.rgba.size() != std::size_t{img.width} * img.height * 4) return;
  if (!(img.view.width > 0 && img.view.height > 0)) return;
  if (clip_mode_) return;
  // Maps image pixel indices through the view box to the target. A 100 pixel wide image in a view
  // 200 units wide gets 2 units per image pixel before t applies.
  const Affine to_px = t.mul(Affine::translate(img.view.x, img.view.y))
                           .mul(Affine::scale(img.view.width / img.width, img.view.height / img.height));
  const auto inv = invert(to_px);
  if (!inv) return;
  Rasterizer area(false);
  const std::vector<Polygon> view{box_polygon(img.view, t)};
  area.push_component(view, dv::PathOp::Combine, dv::FillRule::NonZero);
  if (img.clip) {
    const std::vector<Polygon> clip{box_polygon(*img.clip, t)};
    // The clip box intersects the view as geometry, so both edges are anti-aliased in one coverage
    // pass.
    area.push_component(clip, dv::PathOp::Intersect, dv::FillRule::NonZero);
  }
  area.sort_edges();
  const IRect rect = rect_of(area).intersect(dst.rect);
  if (rect.empty()) return;
  auto cov = coverage(area, rect);
  if (!cov) return;
  const auto w = static_cast<std::int64_t>(img.width), h = static_cast<std::int64_t>(img.height);
  const auto texel = [&](std::int64_t x, std::int64_t y, float* out) {
    // Positions outside repeat the edge pixel, so a smoothed image doesn't fade at its border; the
    // coverage cuts the outline. Premultiplying before blending keeps the colour of transparent
    // pixels from bleeding in.
    x = std::clamp<std::int64_t>(x, 0, w - 1);
    y = std::clamp<std::int64_t>(y, 0, h - 1);
    const std::uint8_t* q = img.rgba.data() + (y * w + x) * 4;
    const float a = q[3] / 255.0f;
    out[0] = q[0] / 255.0f * a;
    out[1] = q[1] / 255.0f * a;
    out[2] = q[2] / 255.0f * a;
    out[3] = a;
  };
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    const float* c = cov->data() + static_cast<std::size_t>((y - rect.y0) * rect.width());
    float* d = dst.at(rect.x0, y);
    for (std::int64_t x = rect.x0; x < rect.x1; ++x, ++c, d += 4) {
      const float k = unit(*c);
      if (k <= 0) continue;
      const Point u = inv->apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      if (!std::isfinite(u.x) || !std::isfinite(u.y)) continue;
      float s[4];
      if (img.smooth) {
        const double sx = u.x - 0.5, sy = u.y - 0.5;
        const double fx = std::floor(sx), fy = std::floor(sy);
        // Clamped before the cast, since a double beyond the integer range has no defined
        // conversion. At -1 and at w both neighbours clamp to the same edge pixel, so the weights
        // no longer matter there.
        const auto ix = static_cast<std::int64_t>(std::clamp(fx, -1.0, static_cast<double>(w)));
        const auto iy = static_cast<std::int64_t>(std::clamp(fy, -1.0, static_cast<double>(h)));
        const float wx = static_cast<float>(sx - fx), wy = static_cast<float>(sy - fy);
        float a[4], b[4], e[4], f[4];
        texel(ix, iy, a);
        texel(ix + 1, iy, b);
        texel(ix, iy + 1, e);
        texel(ix + 1, iy + 1, f);
        for (int j = 0; j < 4; ++j) {
          const float top = a[j] + (b[j] - a[j]) * wx, bottom = e[j] + (f[j] - e[j]) * wx;
          s[j] = top + (bottom - top) * wy;
        }
      } else {
        texel(static_cast<std::int64_t>(std::floor(std::clamp(u.x, -1.0, static_cast<double>(w)))),
              static_cast<std::int64_t>(std::floor(std::clamp(u.y, -1.0, static_cast<double>(h)))), s);
      }
      const float inv_a = 1 - s[3] * k;
      for (int j = 0; j < 4; ++j) d[j] = std::min(1.0f, s[j] * k + d[j] * inv_a);
    }
  }
}

void Renderer::draw_node(const tree::Node& node, const Affine& t, Layer& dst) const {
  if (const auto* g = std::get_if<tree::Group>(&node.value)) {
    draw_group(*g, t, dst);
  } else if (const auto* p = std::get_if<tree::Path>(&node.value)) {
    draw_path(*p, t, dst);
  } else if (const auto* img = std::get_if<tree::Image>(&node.value)) {
    draw_image(*img, t, dst);
  } else if (const auto* text = std::get_if<tree::Text>(&node.value)) {
    if (text->outlines) draw_group(*text->outlines, text_transform(*text, t), dst);
  }
}

// Tells whether the children must be combined first. Two overlapping opaque shapes in a group at
// opacity 0.5 would show through each other if each were faded by itself.
bool needs_layer(const tree::Group& g) {
  return g.opacity < 1 || g.blend != tree::BlendMode::Normal || g.isolate || g.clip || g.mask ||
         !g.filters.empty();
}

void Renderer::draw_group(const tree::Group& g, const Affine& t, Layer& dst) const {
  const Affine gt = t.mul(g.transform);
  if (!finite(gt)) return;
  if (clip_mode_) {
    // Inside a clip path only geometry counts, cut by the clip paths of the elements.
    if (!g.clip) {
      for (const tree::Node& child : g.children) draw_node(child, gt, dst);
      return;
    }
    // The children get their own layer because the clip may cut them alone, not the geometry
    // already in dst.
    auto layer = Layer::make(dst.rect);
    if (!layer) return;
    for (const tree::Node& child : g.children) draw_node(child, gt, *layer);
    const auto m = clip_mask(*g.clip, gt, layer->rect);
    if (!m) return;
    apply_mask(*layer, *m);
    composite(*layer, dst, 1, tree::BlendMode::Normal);
    return;
  }
  if (g.opacity <= 0) return;
  if (!needs_layer(g)) {
    for (const tree::Node& child : g.children) draw_node(child, gt, dst);
    return;
  }
  const auto layer = group_layer(g, t, dst.rect);
  if (layer) composite(*layer, dst, std::min(1.0f, g.opacity), g.blend);
}

std::optional<Layer> Renderer::group_layer(const tree::Group& g, const Affine& t,
                                           const IRect& visible) const {
  const Affine gt = t.mul(g.transform);
  if (!finite(gt)) return std::nullopt;
  IRect rect;
  if (!g.filters.empty()) {
    // Effects may pull in what lies outside the target, as far as the working area.
    rect = pixel_bounds(g.filters.front()->rect, gt).intersect(work_);
  } else {
    // Without a known box the whole visible area is used, which costs memory but loses nothing.
    rect = g.layer_bbox ? pixel_bounds(*g.layer_bbox, gt, 2).intersect(visible) : visible;
  }
  auto layer = Layer::make(rect);
  if (!layer) return std::nullopt;
  for (const tree::Node& child : g.children) draw_node(child, gt, *layer);
  // Each filter takes the previous one's output. The clip and mask below use layer->rect, not the
  // rect computed above, because the filters' output replaces the layer.
  for (const auto& f : g.filters) {
    if (!f) continue;
    auto out = apply_filter(*f, *layer, gt, work_);
    if (!out) return std::nullopt;
    layer = std::move(out);
  }
  if (g.clip) {
    const auto m = clip_mask(*g.clip, gt, layer->rect);
    if (!m) return std::nullopt;
    apply_mask(*layer, *m);
  }
  if (g.mask) {
    const auto m = mask_values(*g.mask, gt, layer->rect);
    if (!m) return std::nullopt;
    apply_mask(*layer, *m);
  }
  return layer;
}

std::optional<Mask> Renderer::clip_mask(const tree::ClipPath& cp, const Affine& t, const IRect& rect) const {
  if (!cp.root || depth_ >= MAX_NESTING) return std::nullopt;
  auto layer = Layer::make(rect);
  if (!layer) return std::nullopt;
  nested(true).draw_group(*cp.root, t.mul(cp.transform), *layer);
  auto m = Mask::make(rect, 0);
  if (!m) return std::nullopt;
  // The content was drawn in clip mode, so alpha alone carries the coverage.
  for (std::size_t i = 0; i < m->v.size(); ++i) m->v[i] = layer->px[i * 4 + 3];
  if (cp.clip) {
    // The clip path's own clip is placed with t, without cp.transform. Coverages multiply, so two
    // edges at 0.5 leave 0.25.
    const auto outer = clip_mask(*cp.clip, t, rect);
    if (!outer) return std::nullopt;
    for (std::size_t i = 0; i < m->v.size(); ++i) m->v[i] *= outer->v[i];
  }
  return m;
}

std::optional<Mask> Renderer::mask_values(const tree::Mask& mk, const Affine& t, const IRect& rect) const {
  if (!mk.root || depth_ >= MAX_NESTING) return std::nullopt;
  Rasterizer region(false);
  const std::vector<Polygon> box{box_polygon(mk.rect, t)};
  region.push_component(box, dv::PathOp::Combine, dv::FillRule::NonZero);
  region.sort_edges();
  const IRect area = rect_of(region).intersect(rect);
  // An empty mask is a valid result, meaning that the mask region misses the layer; nothing at all
  // would mean failure.
  if (area.empty()) return Mask{};
  auto layer = Layer::make(area);
  auto m = Mask::make(area, 0);
  if (!layer || !m) return std::nullopt;
  nested(false).draw_group(*mk.root, t, *layer);
  const auto cov = coverage(region, area);
  if (!cov) return std::nullopt;
  for (std::size_t i = 0; i < m->v.size(); ++i) {
    const float* p = layer->px.data() + i * 4;
    // Luminance of the premultiplied colour is the straight colour's luminance times its alpha.
    const float v =
        mk.kind == tree::MaskKind::Alpha ? p[3] : 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
    // White has luminance 1, so at half alpha it lets 0.5 through. The region's coverage then cuts
    // it softly at the edge of the mask's box.
    m->v[i] = unit(v) * unit((*cov)[i]);
  }
  if (mk.mask) {
    const auto inner = mask_values(*mk.mask, t, area);
    if (!inner) return std::nullopt;
    const IRect& ir = inner->rect;
    for (std::int64_t y = area.y0; y < area.y1; ++y) {
      float* row = m->row(y);
      for (std::int64_t x = area.x0; x < area.x1; ++x) {
        // The inner mask may cover less than area, and pixels outside it count as fully masked.
        row[x - area.x0] *= ir.contains(x, y) ? inner->row(y)[x - ir.x0] : 0.0f;
      }
    }
  }
  return m;
}

std::optional<IRect> Renderer::node_bounds(const tree::Node& node, const Affine& t) const {
  if (const auto* g = std::get_if<tree::Group>(&node.value)) {
    // A filter may paint outside the box of the content, so no bound is given and node_onto uses
    // the whole target.
    if (!g->filters.empty() || !g->layer_bbox) return std::nullopt;
    return pixel_bounds(*g->layer_bbox, t.mul(g->transform), 2);
  }
  if (const auto* p = std::get_if<tree::Path>(&node.value)) {
    // The geometry's box grown by what a stroke may add: half its width, times the miter limit
    // where miters can reach further.
    double grow = 0;
    if (p->stroke) {
      const tree::Stroke& s = *p->stroke;
      const bool miter = s.join == tree::LineJoin::Miter || s.join == tree::LineJoin::MiterClip;
      // A width of 4 with a miter limit of 4 may reach 8 beyond the path. A square cap's corner
      // reaches about 1.414 half widths, which 1.5 covers.
      grow = s.width / 2 *
             std::max({miter ? double{s.miterlimit} : 1.0, s.cap == tree::LineCap::Square ? 1.5 : 1.0, 1.0});
    }
    if (!std::isfinite(grow)) return std::nullopt;
    const tree::Box& b = p->bbox;
    const tree::Box grown{static_cast<float>(b.x - grow), static_cast<float>(b.y - grow),
                          static_cast<float>(b.width + 2 * grow), static_cast<float>(b.height + 2 * grow)};
    return pixel_bounds(grown, t, 2);
  }
  if (const auto* img = std::get_if<tree::Image>(&node.value)) return pixel_bounds(img->view, t, 2);
  if (const auto* text = std::get_if<tree::Text>(&node.value)) {
    if (!text->outlines) return IRect{};
    const tree::Group& g = *text->outlines;
    if (!g.filters.empty() || !g.layer_bbox) return std::nullopt;
    return pixel_bounds(*g.layer_bbox, text_transform(*text, t).mul(g.transform), 2);
  }
  return std::nullopt;
}

void Renderer::node_onto(const tree::Node& node, const Affine& t, const Target& target) const {
  const IRect visible{0, 0, target.width, target.height};
  if (const auto* g = std::get_if<tree::Group>(&node.value)) {
    if (g->opacity <= 0) return;
    if (!needs_layer(*g)) {
      // Nothing of the group's own changes how its children composite: each goes onto the target
      // by itself, so that no layer needs to hold more than one child.
      const Affine gt = t.mul(g->transform);
      if (!finite(gt)) return;
      for (const tree::Node& child : g->children) node_onto(child, gt, target);
      return;
    }
    // The transform passed is the parent's, as group_layer multiplies in the group's own.
    const auto layer = group_layer(*g, t, visible);
    if (layer) composite(*layer, target, std::min(1.0f, g->opacity), g->blend);
    return;
  }
  // Keeps the layer to the part of the node that can show, so a small shape on a large target
  // needs little memory.
  const IRect rect = node_bounds(node, t).value_or(visible).intersect(visible);
  auto layer = Layer::make(rect);
  if (!layer) return;
  draw_node(node, t, *layer);
  composite(*layer, target, 1, tree::BlendMode::Normal);
}

// The target and two of its sizes beyond each edge, kept within the range of pixel coordinates.
IRect working_area(const Target& target) {
  constexpr std::int64_t LIMIT = std::int64_t{1} << 30;
  const std::int64_t w = target.width, h = target.height;
  // A 100 by 50 target gives x from -200 to 300 and y from -100 to 150.
  return {std::max(-2 * w, -LIMIT), std::max(-2 * h, -LIMIT), std::min(3 * w, LIMIT), std::min(3 * h, LIMIT)};
}

bool usable(const Target& target) {
  // Zero sides are ruled out before the division. Dividing the size instead of multiplying the
  // sides can't overflow: 400 bytes at width 10 hold 10 rows.
  return target.width > 0 && target.height > 0 && target.rgba.size() / 4 / target.width >= target.height;
}

}  // namespace

// Draws into the caller's layer under the caller's working area, with a new Renderer that starts
// in colour mode at depth 0.
void draw_group_content(const tree::Group& group, const tree::Affine& t, const IRect& work, Layer& dst) {
  Renderer(work).draw_group(group, t, dst);
}

}  // namespace detail

void node(const tree::Node& node, const tree::Affine& transform, const Target& target) {
  if (!detail::usable(target)) return;
  detail::Renderer(detail::working_area(target)).node_onto(node, transform, target);
}

void drawing(const tree::Tree& tree, const tree::Affine& transform, const Target& target) {
  if (!detail::usable(target)) return;
  // The children are drawn straight onto the target, so the root's transform has to be applied
  // here.
  const tree::Affine t = transform.mul(tree.root.transform);
  const detail::Renderer r(detail::working_area(target));
  for (const tree::Node& child : tree.root.children) r.node_onto(child, t, target);
}

}  // namespace ostrel::io::svg::render
