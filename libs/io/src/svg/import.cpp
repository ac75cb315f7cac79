// An SVG drawing opened as a layered document: paths become shape layers with their fills and
// strokes, groups become group layers (or dissolve, or stand as their only child), a group clipped
// by one simple path gets it as a vector mask, text becomes a group of its outlines, and what the
// layer model cannot hold editably is rendered into pixel layers at canvas resolution.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/vector/render.hpp"
#include "readers.hpp"
#include "render.hpp"
#include "render_tree.hpp"
#include "values.hpp"

namespace ostrel::io::svg {
namespace {

using doc::Layer;
using tree::Affine;

// The limit is inclusive: a drawing of 2000 nodes still opens as shapes, one of 2001 becomes a
// single pixel layer.
constexpr std::size_t MAX_ELEMENTS = 2000;
// Bounds each pixel layer that raster_layer makes and the one layer a drawing with too many
// elements falls back on. It is 64 bits wide so that a product of two 32-bit sides can be compared
// with it.
constexpr std::uint64_t MAX_PIXELS = MAX_RENDER_PIXELS;

doc::vector::FillRule rule_of(tree::FillRule r) {
  return r == tree::FillRule::EvenOdd ? doc::vector::FillRule::EvenOdd : doc::vector::FillRule::NonZero;
}

// The switch has no default, so a compiler that checks enum switches can report a mode added to
// the tree but not mapped here. The return after it covers values outside the enumeration.
color::blend::BlendMode blend_of(tree::BlendMode m) {
  using B = color::blend::BlendMode;
  switch (m) {
    case tree::BlendMode::Normal:
      return B::Normal;
    case tree::BlendMode::Multiply:
      return B::Multiply;
    case tree::BlendMode::Screen:
      return B::Screen;
    case tree::BlendMode::Overlay:
      return B::Overlay;
    case tree::BlendMode::Darken:
      return B::Darken;
    case tree::BlendMode::Lighten:
      return B::Lighten;
    case tree::BlendMode::ColorDodge:
      return B::ColorDodge;
    case tree::BlendMode::ColorBurn:
      return B::ColorBurn;
    case tree::BlendMode::HardLight:
      return B::HardLight;
    case tree::BlendMode::SoftLight:
      return B::SoftLight;
    case tree::BlendMode::Difference:
      return B::Difference;
    case tree::BlendMode::Exclusion:
      return B::Exclusion;
    case tree::BlendMode::Hue:
      return B::Hue;
    case tree::BlendMode::Saturation:
      return B::Saturation;
    case tree::BlendMode::Color:
      return B::Color;
    case tree::BlendMode::Luminosity:
      return B::Luminosity;
  }
  return B::Normal;
}

// Channels go from 0..255 to 0..1, so 255 becomes 1 and 51 becomes 0.2; the fourth component stays
// 0 in RGB. Alpha is clamped because callers pass products of opacities.
color::Color rgb(const tree::Color& c, float alpha) {
  return color::Color{
      color::ColorMode::Rgb, {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 0}, std::clamp(alpha, 0.0f, 1.0f)};
}

// Asked by shape_layer before it converts any paint, since Conv::paint has no editable form for a
// pattern.
bool is_pattern(const tree::Paint& p) {
  return std::holds_alternative<std::shared_ptr<const tree::Pattern>>(p);
}

// Strips ASCII white space only, byte by byte. The bytes of a multi-byte UTF-8 character are all
// above 0x7F, so none is ever cut apart here.
std::string trimmed(std::string_view s) {
  const auto white = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && white(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && white(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The state of one import. convert_children and group call each other down the tree, while the
// warnings and name counters are shared by the whole walk. canvas, s and base must be set before
// the first conversion, because every shape and pixel layer is placed with them.
class Conv {
 public:
  // Empty means no limit from the caller; the built-in depth limits in group hold either way.
  std::optional<std::uint32_t> depth_limit;
  std::vector<std::string> warnings;
  std::vector<std::string> noted;
  // In pixels. raster_layer takes x1 and y1 as the width and height, so the rectangle has to start
  // at 0, 0.
  geom::Rect canvas;
  float s = 1;
  // The same scale as `s` in matrix form. The transforms handed down the tree leave it out, so
  // whatever needs canvas pixels has to multiply it in exactly once.
  Affine base;
  std::uint32_t shape_count = 0, group_count = 0, image_count = 0, text_count = 0;
  color::PixelFormat format{color::ColorMode::Rgb, color::SampleType::U8, true};

  // Each key warns once per import: the text of the first call is kept and later ones are
  // discarded, so a drawing with 500 gradients gives one gradient warning.
  void note(std::string_view key, std::string text) {
    if (std::find(noted.begin(), noted.end(), key) != noted.end()) return;
    noted.emplace_back(key);
    warnings.push_back(std::move(text));
  }
  // The key is also the word put into the message, so it has to read well after "a group with a".
  void note_rasterised(std::string_view key) {
    note(key, fmt::format("SVG: a group with a {} was rasterised, so it is not editable as shapes", key));
  }
  // The counter moves only when there is no id, so named elements leave no gaps in "Shape 1",
  // "Shape 2".
  std::string name(const std::string& id, std::string_view kind, std::uint32_t& counter) {
    if (!id.empty()) return id;
    return fmt::format("{} {}", kind, ++counter);
  }

  std::vector<Layer> convert_children(const std::vector<tree::Node>& nodes, std::uint32_t layer_depth,
                                      std::uint32_t nesting_depth, const Affine& transform);
  std::optional<Layer> shape_layer(const tree::Path& path, const Affine& transform);
  std::optional<Layer> raster_layer(const tree::Node& node, std::string name, const Affine& transform);
  doc::Fill paint(const tree::Paint& paint, const Affine& transform, float opacity);

 private:
  void group(const tree::Node& node, std::uint32_t layer_depth, std::uint32_t nesting_depth,
             const Affine& transform, std::vector<Layer>& out);
};

// Returns the layers in the order of the nodes. `transform` maps the nodes' space to the drawing's
// units, without the canvas scale. layer_depth counts the layer groups above, while nesting_depth
// also counts groups that dissolve, so a long chain of those is still bounded.
std::vector<Layer> Conv::convert_children(const std::vector<tree::Node>& nodes, std::uint32_t layer_depth,
                                          std::uint32_t nesting_depth, const Affine& transform) {
  std::vector<Layer> out;
  for (const tree::Node& node : nodes) {
    if (const auto* img = std::get_if<tree::Image>(&node.value)) {
      note("image", "SVG: embedded images are pixel layers");
      // The name is taken before the rendering, so an image that yields no layer still uses up its
      // number.
      if (auto l = raster_layer(node, name(img->id, "Image", image_count), transform))
        out.push_back(std::move(*l));
    } else if (const auto* text = std::get_if<tree::Text>(&node.value)) {
      std::vector<Layer> kids = convert_children(text->outlines->children, layer_depth + 1, nesting_depth + 1,
                                                 text->transform.mul(text->outlines->transform));
      // Text survives only as the outlines laid out for it, so without any layer from them there
      // is nothing to keep and the element is dropped with a warning.
      if (kids.empty()) {
        note("text", "SVG: text needs a font the drawing can use; none matched, so it was dropped");
        continue;
      }
      std::string layer_name = text->id;
      if (layer_name.empty()) {
        std::string all;
        for (const std::string& c : text->chunks) all += c;
        // Trimming comes before the cut, so leading blanks don't use up the prefix. Text of blanks
        // alone ends up empty here and gets a numbered name instead.
        layer_name = std::string(base::utf8_prefix(trimmed(all), 31));
        if (layer_name.empty()) layer_name = fmt::format("Text {}", ++text_count);
      }
      out.emplace_back(std::move(layer_name), doc::GroupContent{std::move(kids), false, std::nullopt});
    } else if (const auto* path = std::get_if<tree::Path>(&node.value)) {
      if (auto l = shape_layer(*path, transform)) out.push_back(std::move(*l));
    } else {
      // Only a Group is left at this point; group() reads the variant with std::get, which throws
      // for any other kind.
      group(node, layer_depth, nesting_depth, transform, out);
    }
  }
  return out;
}

// Appends nothing, one layer, or all of its children's layers to `out`. The order of the steps
// matters: the clip is tried first because its failure is one of the reasons to rasterise, and
// rasterising is settled before any child is converted.
void Conv::group(const tree::Node& node, std::uint32_t layer_depth, std::uint32_t nesting_depth,
                 const Affine& transform, std::vector<Layer>& out) {
  const tree::Group& g = std::get<tree::Group>(node.value);
  // 1. A vector mask from a clip path of one visible path.
  std::optional<doc::vector::VectorMask> vmask;
  bool clip_unconvertible = false;
  if (g.clip) {
    const tree::ClipPath& cp = *g.clip;
    const tree::Path* only = nullptr;
    // A clip path that is itself clipped, or that holds several children, has no equivalent in a
    // single vector mask, so `only` stays null and the group is rasterised.
    if (!cp.clip && cp.root->children.size() == 1)
      only = std::get_if<tree::Path>(&cp.root->children.front().value);
    if (only && only->visible) {
      // Read from right to left: the clip's own transforms, then the group's, then its ancestors',
      // then the canvas scale. The mask's knots therefore end up in canvas pixels, like those of
      // the shapes it cuts.
      const Affine t = base.mul(transform).mul(g.transform).mul(cp.transform).mul(cp.root->transform);
      if (auto data = values::transformed(only->data, t)) {
        auto subs = knots(*data);
        if (!subs.empty()) {
          doc::vector::VectorMask m;
          m.path.subpaths = std::move(subs);
          m.path.fill_rule = only->fill ? rule_of(only->fill->rule) : doc::vector::FillRule::NonZero;
          vmask = std::move(m);
        }
      }
    }
    // Also true when the one path can't be transformed or has no knots. Dropping the clip there
    // would show content that it hides.
    clip_unconvertible = !vmask;
  }
  // 2. Rasterised for what layers cannot hold.
  const bool too_deep = layer_depth > 99 || nesting_depth > 199;
  const bool over_limit = depth_limit && layer_depth >= *depth_limit;
  // The whole group becomes one pixel layer, children included. Several reasons can hold at once,
  // and each leaves its own warning.
  if (!g.filters.empty() || g.mask || clip_unconvertible || too_deep || over_limit) {
    if (!g.filters.empty()) note_rasterised("filter");
    if (clip_unconvertible) note_rasterised("clip-path");
    if (g.mask) note_rasterised("mask");
    if (too_deep || over_limit) note("depth", "SVG: groups nested too deeply were rasterised");
    if (auto l = raster_layer(node, name(g.id, "Group", group_count), transform))
      out.push_back(std::move(*l));
    return;
  }
  // 3. Pass-through, or a layer of its own.
  const bool pass = !vmask && g.id.empty() && g.opacity >= 1 && g.blend == tree::BlendMode::Normal;
  // The group's transform is folded into its children, so it survives even when the group
  // dissolves. A dissolving group adds to the nesting depth but not to the layer depth.
  std::vector<Layer> kids = convert_children(g.children, layer_depth + (pass ? 0 : 1), nesting_depth + 1,
                                             transform.mul(g.transform));
  // Groups without any drawn content vanish, even those with an id, and use up no number.
  if (kids.empty()) return;
  if (pass) {
    for (Layer& l : kids) out.push_back(std::move(l));
    return;
  }
  // A lone child can stand for its group when opacity and blending are neutral. A layer has room
  // for one vector mask, so if both the group and the child have one, the group layer must stay to
  // hold the outer mask.
  if (g.opacity >= 1 && g.blend == tree::BlendMode::Normal && kids.size() == 1 &&
      !(vmask && kids.front().vector_mask)) {
    Layer only = std::move(kids.front());
    // The group's id wins over the child's name, which is kept only when the group has none.
    if (!g.id.empty()) only.name = base::SharedText(g.id);
    if (vmask) only.vector_mask = std::move(vmask);
    out.push_back(std::move(only));
    return;
  }
  // The children were named first, so of two nested unnamed groups the inner one is "Group 1" and
  // the outer one "Group 2".
  Layer layer(name(g.id, "Group", group_count), doc::GroupContent{std::move(kids), false, std::nullopt});
  layer.opacity = g.opacity;
  layer.blend = blend_of(g.blend);
  layer.vector_mask = std::move(vmask);
  out.push_back(std::move(layer));
}

// Gives nothing for a hidden path or one without usable geometry. No number is taken for those,
// since the name is made last.
std::optional<Layer> Conv::shape_layer(const tree::Path& path, const Affine& transform) {
  if (!path.visible) return std::nullopt;
  // One pattern is enough, in the fill or in the stroke: the path becomes pixels as a whole, not
  // half shape and half pixels.
  if ((path.fill && is_pattern(path.fill->paint)) || (path.stroke && is_pattern(path.stroke->paint))) {
    note("pattern", "SVG: pattern paints were rasterised, so those shapes are not editable");
    return raster_layer(tree::Node{path}, name(path.id, "Shape", shape_count), transform);
  }
  // The geometry is moved into canvas pixels here, since the shape layer is given no transform of
  // its own. The stroke and the gradient direction must use this same matrix.
  const Affine t = base.mul(transform);
  auto data = values::transformed(path.data, t);
  if (!data) return std::nullopt;
  auto subs = knots(*data);
  if (subs.empty()) return std::nullopt;
  doc::vector::ShapeLayer shape;
  if (path.fill) shape.fill = paint(path.fill->paint, t, path.fill->opacity);
  if (path.stroke) {
    const tree::Stroke& st = *path.stroke;
    const double sx = t.m[0], ky = t.m[1], kx = t.m[2], sy = t.m[3];
    // The lengths of the matrix rows, which are the scales in x and y when there is no skew. A
    // difference of more than 1% triggers the warning.
    const double r1 = std::sqrt(sx * sx + kx * kx), r2 = std::sqrt(ky * ky + sy * sy);
    if (std::abs(r1 - r2) > 0.01 * std::max(r1, r2))
      note("stroke-scale", "SVG: strokes under a non-uniform scale keep one averaged width");
    // The square root of the determinant is the side of a square with the same area as a
    // transformed unit square. A scale of 2 by 8 gives 4, so a stroke 3 wide becomes 12. The lower
    // bound keeps a collapsed transform from giving 0.
    const double g = std::max(std::sqrt(std::abs(sx * sy - kx * ky)), 0.000001);
    doc::vector::ShapeStroke out;
    // Never 0, because the dashes below are divided by it.
    const double width = std::max(g * st.width, 0.01);
    out.width = static_cast<float>(width);
    // The stroke's opacity has a field of its own, so the paint is made at full opacity; passing
    // it here as well would apply it twice.
    out.paint = paint(st.paint, t, 1.0f);
    out.opacity = st.opacity;
    // Dashes are stored as multiples of the stroke width. At a scale of 2, a dash of 6 on a stroke
    // 3 wide gives 6 * 2 / 6 = 2.
    for (float d : st.dasharray) out.dashes.push_back(static_cast<float>(d * g / width));
    out.dash_offset = static_cast<float>(g * st.dashoffset / width);
    out.miter_limit = st.miterlimit;
    out.cap = st.cap == tree::LineCap::Round    ? doc::vector::LineCap::Round
              : st.cap == tree::LineCap::Square ? doc::vector::LineCap::Square
                                                : doc::vector::LineCap::Butt;
    out.join = st.join == tree::LineJoin::Round   ? doc::vector::LineJoin::Round
               : st.join == tree::LineJoin::Bevel ? doc::vector::LineJoin::Bevel
                                                  : doc::vector::LineJoin::Miter;
    out.align = doc::vector::StrokeAlign::Center;
    shape.stroke = std::move(out);
  }
  shape.path.subpaths = std::move(subs);
  shape.path.fill_rule = path.fill ? rule_of(path.fill->rule) : doc::vector::FillRule::NonZero;
  // Rendered last, because it reads the path, fill and stroke set above.
  shape.cache = vector::render_shape(shape, format, canvas);
  return Layer(name(path.id, "Shape", shape_count), std::move(shape));
}

// `t` must already include the canvas scale; only the direction of a linear gradient depends on
// it. Opacity goes into the alpha of the colour or of every stop, so a stop at 0.5 in a fill at
// 0.5 ends up at 0.25.
doc::Fill Conv::paint(const tree::Paint& p, const Affine& t, float opacity) {
  if (const auto* c = std::get_if<tree::Color>(&p)) return rgb(*c, opacity);
  const auto stops = [&](const std::vector<tree::Stop>& list) {
    std::vector<std::pair<float, color::Color>> out;
    for (const tree::Stop& s : list) out.emplace_back(s.offset, rgb(s.color, s.opacity * opacity));
    return out;
  };
  doc::GradientFill g;
  if (const auto* lin = std::get_if<std::shared_ptr<const tree::LinearGradient>>(&p)) {
    note("gradient", "SVG: gradient paints keep their stops and direction, not their exact geometry");
    const Affine m = t.mul((*lin)->transform);
    const geom::Point a = m.apply({(*lin)->x1, (*lin)->y1}), b = m.apply({(*lin)->x2, (*lin)->y2});
    // The y difference is negated because y grows downwards in the drawing while the angle runs
    // counter-clockwise. A gradient from (0, 0) to (0, 10), straight down, gives -90 degrees.
    double angle = std::atan2(-(b.y - a.y), b.x - a.x) * 180 / std::numbers::pi;
    if (!std::isfinite(angle)) angle = 0;
    g.style = doc::GradientStyle::Linear;
    g.angle = static_cast<float>(angle);
    g.stops = stops((*lin)->stops);
  } else if (const auto* rad = std::get_if<std::shared_ptr<const tree::RadialGradient>>(&p)) {
    note("gradient", "SVG: gradient paints keep their stops and direction, not their exact geometry");
    g.style = doc::GradientStyle::Radial;
    g.angle = 0;
    g.stops = stops((*rad)->stops);
  } else {
    return rgb({}, 0);  // patterns never reach here: their shapes are pixel layers
  }
  g.scale = 1;
  g.reverse = false;
  g.dither = false;
  g.align = true;
  g.offset = {0, 0};
  return g;
}

// Renders one node into a pixel layer just large enough for the part of it on the canvas. Gives
// nothing when the node has no bounds, lies outside the canvas or is too large.
std::optional<Layer> Conv::raster_layer(const tree::Node& node, std::string layer_name,
                                        const Affine& transform) {
  std::optional<tree::Box> box;
  if (const auto* g = std::get_if<tree::Group>(&node.value)) {
    if (g->layer_bbox) box = values::map_box(*g->layer_bbox, transform.mul(g->transform));
  } else if (const auto* p = std::get_if<tree::Path>(&node.value)) {
    // A pattern-painted shape keeps its whole stroke: its layer covers the stroke-inclusive bounds.
    box = values::map_box(p->stroke_bbox ? *p->stroke_bbox : p->bbox, transform);
  } else if (const auto* t = std::get_if<tree::Text>(&node.value)) {
    if (t->bbox) box = values::map_box(*t->bbox, transform);
  } else if (const auto* i = std::get_if<tree::Image>(&node.value)) {
    // The rectangle the image is drawn in, in its parent's space.
    box = values::map_box(i->clip ? *i->clip : i->view, transform);
  }
  // Written as negated comparisons so that NaN sizes are turned away too.
  if (!box || !(box->width > 0) || !(box->height > 0)) return std::nullopt;
  const double W = canvas.x1, H = canvas.y1;
  // Rounded outwards so that partly covered edge pixels are kept, then cut to the canvas. At a
  // scale of 2, a box from x 1.25 to 3.25 covers 2.5 to 6.5 and takes the columns from 2 up to 7,
  // five in all.
  const double x0 = std::max(0.0, std::floor(s * static_cast<double>(box->x)));
  const double y0 = std::max(0.0, std::floor(s * static_cast<double>(box->y)));
  const double x1 = std::min(W, std::ceil(s * (static_cast<double>(box->x) + box->width)));
  const double y1 = std::min(H, std::ceil(s * (static_cast<double>(box->y) + box->height)));
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const double w = x1 - x0, h = y1 - y0;
  // Tested while the sizes are still doubles, before they are narrowed to 32 bits and the buffer
  // is allocated.
  if (w * h > static_cast<double>(MAX_PIXELS) || w >= static_cast<double>(MAX_RENDER_WIDTH)) {
    note("raster-size", "SVG: an element too large to rasterise was dropped");
    return std::nullopt;
  }
  const auto pw = static_cast<std::uint32_t>(w), ph = static_cast<std::uint32_t>(h);
  std::vector<std::uint8_t> pixels(std::size_t{pw} * ph * 4, 0);
  // Applied from right to left: into the drawing's units, up to canvas pixels, then shifted so
  // that the layer's top left corner is pixel 0, 0 of the buffer.
  const Affine to_pixels = Affine::translate(-x0, -y0).mul(Affine::scale(s, s)).mul(transform);
  render::node(node, to_pixels, render::Target{pixels, pw, ph});
  const geom::Rect rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                        static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
  return Layer(std::move(layer_name), surface(pixels, rect, pack(format)));
}

// Every node counts once, groups' children too; the count stops once past the limit.
std::size_t count_nodes(const tree::Group& g, std::size_t limit) {
  std::size_t n = 0;
  // An explicit stack instead of recursion, so deep nesting costs heap and not call stack. Text
  // counts as one node, as its outlines are not entered.
  std::vector<const tree::Group*> todo{&g};
  while (!todo.empty() && n <= limit) {
    const tree::Group* at = todo.back();
    todo.pop_back();
    for (const tree::Node& c : at->children) {
      ++n;
      if (const auto* sub = std::get_if<tree::Group>(&c.value)) todo.push_back(sub);
    }
  }
  return n;
}

}  // namespace

// Turns segments and their flat list of coordinates into subpaths of knots with control points.
// `at` is the position in that list and must advance by the size of every segment, even one that
// adds no knot, or all later points would be misread.
std::vector<doc::vector::Subpath> knots(const tree::PathData& d) {
  using doc::vector::Knot;
  using doc::vector::Subpath;
  std::vector<Subpath> out;
  std::optional<Subpath> cur;
  const auto finish = [&](bool closed) {
    if (cur && !cur->knots.empty()) {
      cur->closed = closed;
      // Only the first subpath kept is a Combine; the others are joined to it.
      cur->op = out.empty() ? doc::vector::PathOp::Combine : doc::vector::PathOp::Join;
      out.push_back(std::move(*cur));
    }
    cur.reset();
  };
  std::size_t at = 0;
  const auto pt = [&](std::size_t i) { return geom::Point{d.points[at + 2 * i], d.points[at + 2 * i + 1]}; };
  for (tree::Segment seg : d.segments) {
    switch (seg) {
      case tree::Segment::Move: {
        // A Move while a subpath is still open ends that one as an open contour.
        finish(false);
        const geom::Point p = pt(0);
        cur = Subpath{};
        cur->knots.push_back(Knot::corner(p));
        at += 2;
        break;
      }
      case tree::Segment::Line:
        if (cur) cur->knots.push_back(Knot::corner(pt(0)));
        at += 2;
        break;
      case tree::Segment::Quad:
        if (cur && !cur->knots.empty()) {
          const geom::Point c = pt(0), p = pt(1);
          Knot& prev = cur->knots.back();
          // A quadratic curve raised to a cubic one: each control point lies two thirds of the way
          // from its end to the quadratic control. From (0, 0) by (3, 3) to (6, 0) they are (2, 2)
          // and (4, 2), and the curve is exactly the same.
          prev.out_ctrl = {prev.anchor.x + (c.x - prev.anchor.x) * 2 / 3,
                           prev.anchor.y + (c.y - prev.anchor.y) * 2 / 3};
          cur->knots.push_back(Knot{p, {p.x + (c.x - p.x) * 2 / 3, p.y + (c.y - p.y) * 2 / 3}, p, false});
        }
        at += 4;
        break;
      case tree::Segment::Cubic:
        if (cur && !cur->knots.empty()) {
          // A cubic's first control point belongs to the knot before it, the second to the new
          // knot. The new knot's outgoing control rests on its anchor until a following curve
          // moves it.
          cur->knots.back().out_ctrl = pt(0);
          cur->knots.push_back(Knot{pt(2), pt(1), pt(2), false});
        }
        at += 6;
        break;
      case tree::Segment::Close:
        if (cur) {
          auto& k = cur->knots;
          // A contour drawn back to its start before closing has that point twice. The two are
          // merged, and the first knot takes over the incoming control so the last curve keeps its
          // shape. A triangle written with four points ends up with three knots.
          if (k.size() >= 2 && std::abs(k.front().anchor.x - k.back().anchor.x) < 0.000001 &&
              std::abs(k.front().anchor.y - k.back().anchor.y) < 0.000001) {
            k.front().in_ctrl = k.back().in_ctrl;
            k.pop_back();
          }
          finish(true);
        }
        break;
    }
  }
  finish(false);
  return out;
}

// Fails only when the drawing can't be parsed; whatever is lost after that becomes a warning
// beside the document. The canvas size is settled first, since all the conversion depends on its
// scale.
std::expected<ImportResult, IoError> import_svg_with_group_depth(std::string_view name,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::uint32_t group_depth) {
  auto drawing = parse(bytes);
  if (!drawing) return std::unexpected(std::move(drawing.error()));
  Conv conv;
  if (drawing->no_font())
    conv.warnings.emplace_back("SVG: the text needs a font and none is installed, so it was dropped");
  const Canvas fit = canvas(drawing->width(), drawing->height(), conv.warnings);
  doc::Document document(std::string(name), fit.width, fit.height, color::ColorMode::Rgb,
                         color::SampleType::U8);
  // 0 means no limit. Larger values are capped at 100, the layer depth at which group() rasterises
  // anyway.
  if (group_depth != 0) conv.depth_limit = std::min<std::uint32_t>(group_depth, 100);
  conv.canvas = geom::Rect::from_size(fit.width, fit.height);
  conv.s = fit.scale;
  conv.base = Affine::scale(fit.scale, fit.scale);
  const tree::Tree& t = drawing->tree();
  if (count_nodes(t.root, MAX_ELEMENTS) <= MAX_ELEMENTS) {
    document.layers = conv.convert_children(t.root.children, 0, 0, t.root.transform);
  } else {
    conv.warnings.push_back(
        fmt::format("SVG: more than {} elements; opened as one pixel layer instead of shapes", MAX_ELEMENTS));
    if (std::uint64_t{fit.width} * fit.height <= MAX_PIXELS) {
      std::vector<std::uint8_t> pixels(std::size_t{fit.width} * fit.height * 4, 0);
      render::drawing(t, Affine::scale(fit.scale, fit.scale), render::Target{pixels, fit.width, fit.height});
      document.layers.emplace_back("Background", surface(pixels, conv.canvas, pack(conv.format)));
    }
  }
  if (document.layers.empty()) conv.warnings.emplace_back("SVG: nothing to draw (an empty drawing)");
  return ImportResult{std::move(document), std::move(conv.warnings), false, false};
}

}  // namespace ostrel::io::svg

namespace ostrel::io::branches {

std::expected<ImportResult, IoError> import_svg(std::string_view path, std::span<const std::uint8_t> bytes,
                                                std::uint32_t svg_group_depth) {
  return svg::import_svg_with_group_depth(path, bytes, svg_group_depth);
}

}  // namespace ostrel::io::branches
