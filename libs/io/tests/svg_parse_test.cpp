// Our own SVG parser: what the XML, its styles and its element model become in the render tree
// (path geometry, paints, strokes, transforms, references and their units), read back from the tree.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/io/svg.hpp"
#include "svg/render_tree.hpp"
#include "svg/values.hpp"

namespace ostrel::io::svg {
namespace {

using test::bytes_of;

std::string svg(std::string_view body, std::string_view attrs = "width='100' height='100'") {
  return fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' {}>{}</svg>", attrs,
      body);
}

tree::Tree tree_of(std::string_view text) {
  auto d = parse(bytes_of(text));
  EXPECT_TRUE(d) << text << ": " << (d ? "" : d.error().message());
  return d ? d->tree() : tree::Tree{};
}

// The first path in drawing order, with the transform from the root down to it.
const tree::Path* first_path(const tree::Group& g, tree::Affine& t) {
  for (const tree::Node& n : g.children) {
    if (const auto* p = std::get_if<tree::Path>(&n.value)) return p;
    if (const auto* sub = std::get_if<tree::Group>(&n.value)) {
      tree::Affine inner = t.mul(sub->transform);
      if (const tree::Path* p = first_path(*sub, inner)) {
        t = inner;
        return p;
      }
    }
  }
  return nullptr;
}

struct Found {
  tree::Tree tree;
  const tree::Path* path = nullptr;
  tree::Affine transform;
};
Found path_of(std::string_view body, std::string_view attrs = "width='100' height='100'") {
  Found f{tree_of(svg(body, attrs))};
  f.transform = f.tree.root.transform;
  f.path = first_path(f.tree.root, f.transform);
  return f;
}

std::optional<tree::Color> solid(const std::optional<tree::Fill>& f) {
  if (!f) return std::nullopt;
  if (const auto* c = std::get_if<tree::Color>(&f->paint)) return *c;
  return std::nullopt;
}

TEST(SvgValues, Grammars) {
  struct Number {
    std::string_view text;
    std::optional<double> value;
  };
  for (const Number& n : std::initializer_list<Number>{{"1", 1},
                                                       {"-.5", -0.5},
                                                       {"+2e3", 2000},
                                                       {"1e", std::nullopt},
                                                       {"1.5.5", std::nullopt},
                                                       {".", std::nullopt}})
    EXPECT_EQ(values::number(n.text), n.value) << n.text;
  struct Colour {
    std::string_view text;
    tree::Color color;
    float alpha;
  };
  for (const Colour& c : std::initializer_list<Colour>{{"#f80", {255, 136, 0}, 1},
                                                       {"#FF8000", {255, 128, 0}, 1},
                                                       {"#ff800080", {255, 128, 0}, 128 / 255.0f},
                                                       {"rgb(10%, 20, 300)", {26, 20, 255}, 1},
                                                       {"rgba(0 0 255 / 50%)", {0, 0, 255}, 0.5f},
                                                       {"hsl(120, 100%, 25%)", {0, 128, 0}, 1},
                                                       {"RebeccaPurple", {102, 51, 153}, 1}}) {
    auto v = values::color(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->color, c.color) << c.text;
    EXPECT_NEAR(v->alpha, c.alpha, 1e-6) << c.text;
  }
  EXPECT_FALSE(values::color("#12345"));
  EXPECT_FALSE(values::color("nocolour"));
  // Transform lists multiply left to right.
  const auto t = values::transform_list("translate(10,20) scale(2) rotate(90)");
  ASSERT_TRUE(t);
  const geom::Point p = t->apply({1, 0});
  EXPECT_NEAR(p.x, 10, 1e-9);
  EXPECT_NEAR(p.y, 22, 1e-9);
  EXPECT_FALSE(values::transform_list("scale(1, 2, 3)"));
}

TEST(SvgParse, PathDataGrammar) {
  struct Case {
    std::string d;
    std::vector<tree::Segment> segments;
    std::vector<float> last;  // the last segment's points
  };
  using S = tree::Segment;
  const Case cases[] = {
      {"M1 2 3 4", {S::Move, S::Line}, {3, 4}},
      {"m1 2 3 4z", {S::Move, S::Line, S::Close}, {}},
      {"M0,0h5v5H0", {S::Move, S::Line, S::Line, S::Line}, {0, 5}},
      {"M0 0C1 1 2 2 3 3S5 5 6 6", {S::Move, S::Cubic, S::Cubic}, {4, 4, 5, 5, 6, 6}},
      {"M0 0Q1 1 2 0T4 0", {S::Move, S::Quad, S::Quad}, {3, -1, 4, 0}},
      {"M0 0L1-1.5.5.5", {S::Move, S::Line, S::Line}, {0.5f, 0.5f}},
      // A half circle of radius 5 becomes two quarter cubics; the flags may run together.
      {"M0 0A5 5 0 0110 0", {S::Move, S::Cubic, S::Cubic}, {10, -2.7614238f, 7.7614236f, -5, 5, -5}},
      {"M0 0L5 5 L", {S::Move, S::Line}, {5, 5}},           // everything up to the error is kept
      {"L5 5", {}, {}},                                     // data must begin with a move
      {"M0 0 A0 5 0 0 1 4 4", {S::Move, S::Line}, {4, 4}},  // a zero radius is a line
  };
  for (const Case& c : cases) {
    const tree::PathData d = values::path_data(c.d);
    EXPECT_EQ(d.segments, c.segments) << c.d;
    if (c.d.starts_with("M0 0A5")) {
      // The second quarter ends on the end point.
      ASSERT_EQ(d.points.size(), 14u);
      EXPECT_NEAR(d.points[12], 10, 1e-5);
      EXPECT_NEAR(d.points[13], 0, 1e-5);
      continue;
    }
    if (!c.last.empty()) {
      ASSERT_GE(d.points.size(), c.last.size()) << c.d;
      const std::vector<float> tail(d.points.end() - static_cast<std::ptrdiff_t>(c.last.size()),
                                    d.points.end());
      for (std::size_t i = 0; i < tail.size(); ++i)
        EXPECT_NEAR(tail[i], c.last[i], 1e-5) << c.d << " at " << i;
    }
  }
}

TEST(SvgParse, ShapesBecomePaths) {
  struct Case {
    std::string element;
    tree::Box bbox;
  };
  const Case cases[] = {
      {"<rect x='1' y='2' width='30' height='20'/>", {1, 2, 30, 20}},
      {"<rect width='50%' height='10mm'/>", {0, 0, 50, 37.795277f}},
      {"<rect width='10' height='10' rx='20'/>", {0, 0, 10, 10}},
      {"<circle cx='10' cy='10' r='5'/>", {5, 5, 10, 10}},
      {"<ellipse cx='10' cy='10' rx='5'/>", {5, 5, 10, 10}},  // ry follows rx
      {"<line x1='1' y1='1' x2='5' y2='3' stroke='black'/>", {1, 1, 4, 2}},
      {"<polygon points='0,0 10,0 5,8'/>", {0, 0, 10, 8}},
      {"<polyline points='0 0 10 0 5'/>", {0, 0, 10, 0}},      // an odd coordinate is dropped
      {"<path d='M0 0C0 10 10 10 10 0'/>", {0, 0, 10, 7.5f}},  // the curve's extreme, not its handles
      {"<rect width='1in' height='2em' style='font-size:10px'/>", {0, 0, 96, 20}},
  };
  for (const Case& c : cases) {
    const Found f = path_of(c.element);
    ASSERT_TRUE(f.path) << c.element;
    EXPECT_NEAR(f.path->bbox.x, c.bbox.x, 1e-4) << c.element;
    EXPECT_NEAR(f.path->bbox.y, c.bbox.y, 1e-4) << c.element;
    EXPECT_NEAR(f.path->bbox.width, c.bbox.width, 1e-4) << c.element;
    EXPECT_NEAR(f.path->bbox.height, c.bbox.height, 1e-4) << c.element;
  }
  for (const char* nothing : {"<rect width='0' height='5'/>", "<circle r='-1'/>", "<path d=''/>",
                              "<polygon points='1'/>", "<rect width='5' height='5' display='none'/>",
                              "<g style='display:none'><rect width='5' height='5'/></g>"})
    EXPECT_FALSE(path_of(nothing).path) << nothing;
}

TEST(SvgParse, StylesCascade) {
  struct Case {
    std::string body;
    std::optional<tree::Color> fill;
  };
  const std::string rect = "<rect id='r' class='a b' width='5' height='5'";
  const Case cases[] = {
      {rect + "/>", tree::Color{0, 0, 0}},
      {rect + " fill='none'/>", std::nullopt},
      {"<g fill='red'>" + rect + "/></g>", tree::Color{255, 0, 0}},
      {"<g fill='red'>" + rect + " fill='inherit'/></g>", tree::Color{255, 0, 0}},
      {"<style>rect { fill: blue }</style>" + rect + " fill='red'/>", tree::Color{0, 0, 255}},
      {"<style>.a { fill: blue } rect { fill: lime }</style>" + rect + "/>", tree::Color{0, 0, 255}},
      {"<style>#r { fill: blue } .a.b { fill: lime }</style>" + rect + "/>", tree::Color{0, 0, 255}},
      {"<style>.a { fill: blue }</style>" + rect + " style='fill: red'/>", tree::Color{255, 0, 0}},
      {"<style>.a { fill: blue !important }</style>" + rect + " style='fill: red'/>", tree::Color{0, 0, 255}},
      {"<style>g > rect { fill: blue }</style><g><a>" + rect + "/></a></g>", tree::Color{0, 0, 0}},
      {"<style>g rect { fill: blue }</style><g><a>" + rect + "/></a></g>", tree::Color{0, 0, 255}},
      {"<style>[id] { fill: blue } [class='x'] { fill: red }</style>" + rect + "/>", tree::Color{0, 0, 255}},
      {"<style>* { fill: blue }</style>" + rect + "/>", tree::Color{0, 0, 255}},
      {"<style type='text/other'>rect { fill: blue }</style>" + rect + "/>", tree::Color{0, 0, 0}},
      {"<style>/* rect { fill: red } */ @media print { rect { fill: red } } rect { fill: #00f }</style>" +
           rect + "/>",
       tree::Color{0, 0, 255}},
      {"<g style='color: lime'>" + rect + " fill='currentColor'/></g>", tree::Color{0, 255, 0}},
      {rect + " fill='url(#missing) yellow'/>", tree::Color{255, 255, 0}},
      {rect + " fill='url(#missing)'/>", std::nullopt},
  };
  for (const Case& c : cases) {
    const Found f = path_of(c.body);
    ASSERT_TRUE(f.path) << c.body;
    EXPECT_EQ(solid(f.path->fill), c.fill) << c.body;
  }
}

// A shape under only a transform takes it into its geometry when its stroke keeps its shape;
// under a skew or an uneven scale of a stroke, or where its points overflow, it stays in a group
// of that transform.
TEST(SvgParse, TransformsOfShapesGoIntoTheirGeometry) {
  struct Case {
    std::string element;
    bool grouped;
    float width;  // of the stroke, in the parent's units
  };
  const Case cases[] = {
      {"<rect width='10' height='10' transform='translate(5) rotate(90) scale(2)' stroke='red'/>", false, 2},
      {"<rect width='10' height='10' transform='scale(2 1)'/>", false, 0},
      {"<rect width='10' height='10' transform='scale(2 1)' stroke='red'/>", true, 1},
      {"<rect width='10' height='10' transform='skewX(30)' stroke='red'/>", true, 1},
      {"<rect width='10' height='10' transform='scale(2)' opacity='0.5'/>", true, 0},
      // Points finite in double precision but not as stored floats keep their group.
      {"<rect width='10' height='10' transform='scale(1e38)'/>", true, 0},
  };
  for (const Case& c : cases) {
    const tree::Tree t = tree_of(svg(c.element));
    ASSERT_EQ(t.root.children.size(), 1u) << c.element;
    EXPECT_EQ(std::holds_alternative<tree::Group>(t.root.children[0].value), c.grouped) << c.element;
    tree::Affine at;
    const tree::Path* p = first_path(t.root, at);
    ASSERT_TRUE(p);
    if (c.width > 0) {
      EXPECT_FLOAT_EQ(p->stroke->width, c.width) << c.element;
    }
  }
  // Baked: the geometry and its paint servers are in the parent's space.
  const Found f = path_of(
      "<defs><linearGradient id='g' gradientUnits='userSpaceOnUse' x2='10'><stop/><stop offset='1'/>"
      "</linearGradient></defs><rect width='10' height='10' fill='url(#g)' transform='translate(20 0)'/>");
  EXPECT_EQ(f.path->bbox, (tree::Box{20, 0, 10, 10}));
  const auto& g = *std::get<std::shared_ptr<const tree::LinearGradient>>(f.path->fill->paint);
  EXPECT_NEAR(g.transform.apply({g.x2, g.y2}).x, 30, 1e-9);
}

TEST(SvgParse, StrokesAndVisibility) {
  const Found f = path_of(
      "<g stroke-width='4' stroke-linecap='round'><path d='M0 0L10 0' stroke='red' stroke-opacity='0.5' "
      "stroke-dasharray='1 2 3' stroke-dashoffset='1' stroke-linejoin='miter-clip' stroke-miterlimit='0.5' "
      "paint-order='stroke markers' shape-rendering='crispEdges' visibility='hidden'/></g>");
  ASSERT_TRUE(f.path);
  ASSERT_TRUE(f.path->stroke);
  const tree::Stroke& s = *f.path->stroke;
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.cap, tree::LineCap::Round);
  EXPECT_EQ(s.join, tree::LineJoin::MiterClip);
  EXPECT_EQ(s.miterlimit, 4);  // below 1 is no limit at all: the default stays
  EXPECT_EQ(s.dasharray, (std::vector<float>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(s.dashoffset, 1);
  EXPECT_FLOAT_EQ(s.opacity, 0.5f);
  EXPECT_TRUE(f.path->stroke_first);
  EXPECT_FALSE(f.path->anti_alias);
  EXPECT_FALSE(f.path->visible);
  ASSERT_TRUE(f.path->stroke_bbox);
  EXPECT_LE(f.path->stroke_bbox->y, -2);
  for (const char* none : {"stroke-width='0'", "stroke-width='-1'", "stroke='none'"})
    EXPECT_FALSE(path_of(fmt::format("<path d='M0 0L10 0' stroke='red' {}/>", none)).path->stroke) << none;
  EXPECT_TRUE(
      path_of("<path d='M0 0L10 0' stroke='red' stroke-dasharray='0 0'/>").path->stroke->dasharray.empty());
}

TEST(SvgParse, ViewBoxesAndViewports) {
  // The root's view box maps onto its size.
  const Found root =
      path_of("<rect width='10' height='10'/>", "width='200' height='100' viewBox='0 0 10 10'");
  EXPECT_EQ(root.tree.width, 200);
  const geom::Point a = root.transform.apply({10, 10});
  EXPECT_NEAR(a.x, 150, 1e-9);  // xMidYMid meet: scale 10, centred
  EXPECT_NEAR(a.y, 100, 1e-9);
  const Found none = path_of("<rect width='10' height='10'/>",
                             "width='200' height='100' viewBox='0 0 10 10' preserveAspectRatio='none'");
  EXPECT_NEAR(none.transform.apply({10, 10}).x, 200, 1e-9);
  // A nested viewport translates, scales its view box and clips to itself.
  const Found nested = path_of(
      "<svg x='5' y='5' width='20' height='20' viewBox='0 0 10 10'><rect width='10' height='10'/></svg>");
  EXPECT_NEAR(nested.transform.apply({10, 10}).x, 25, 1e-9);
  const auto& g = std::get<tree::Group>(nested.tree.root.children.at(0).value);
  ASSERT_TRUE(g.clip);
  // A symbol drawn by use gets the use's viewport.
  const Found sym = path_of(
      "<defs><symbol id='s' viewBox='0 0 1 1'><rect width='1' height='1'/></symbol></defs>"
      "<use href='#s' x='10' width='30' height='30'/>");
  ASSERT_TRUE(sym.path);
  EXPECT_NEAR(sym.transform.apply({1, 1}).x, 40, 1e-9);
}

TEST(SvgParse, UseReferences) {
  // The used element inherits from the use, not from where it stands.
  const Found inherit = path_of(
      "<defs><g fill='red'><rect id='r' width='5' height='5'/></g></defs>"
      "<use href='#r' fill='blue' x='3'/>");
  ASSERT_TRUE(inherit.path);
  EXPECT_EQ(solid(inherit.path->fill), (tree::Color{0, 0, 255}));
  EXPECT_NEAR(inherit.transform.apply({0, 0}).x, 3, 1e-9);
  // Cycles and references to oneself draw nothing and never hang.
  for (const char* cyclic : {"<use id='u' href='#u'/>", "<g id='g'><use href='#g'/></g>",
                             "<use id='a' href='#b'/><use id='b' href='#a'/>"})
    EXPECT_FALSE(path_of(cyclic).path) << cyclic;
  // A long chain of uses is cut where it goes too deep, without failing.
  std::string chain = "<defs><rect id='u0' width='1' height='1'/>";
  for (int i = 1; i < 200; ++i) chain += fmt::format("<use id='u{}' href='#u{}'/>", i, i - 1);
  EXPECT_FALSE(path_of(chain + "</defs><use href='#u199'/>").path);
  EXPECT_TRUE(path_of(chain + "</defs><use href='#u20'/>").path);
}

TEST(SvgParse, GradientsResolveTheirUnitsAndLinks) {
  const Found f = path_of(
      "<defs><linearGradient id='base' x1='10%' spreadMethod='reflect'><stop offset='-1' stop-color='red'/>"
      "<stop offset='0.5' stop-color='lime' stop-opacity='0.5'/><stop offset='0.2' style='stop-color: blue'/>"
      "</linearGradient><linearGradient id='g' href='#base' gradientTransform='scale(2)'/></defs>"
      "<rect x='10' y='20' width='100' height='50' fill='url(#g)'/>");
  ASSERT_TRUE(f.path && f.path->fill);
  const auto* lg = std::get_if<std::shared_ptr<const tree::LinearGradient>>(&f.path->fill->paint);
  ASSERT_TRUE(lg);
  const tree::LinearGradient& g = **lg;
  EXPECT_EQ(g.spread, tree::Spread::Reflect);
  ASSERT_EQ(g.stops.size(), 3u);
  EXPECT_EQ(g.stops[0].offset, 0);
  EXPECT_EQ(g.stops[2].offset, 0.5f);  // offsets never go back
  EXPECT_EQ(g.stops[1].opacity, 0.5f);
  EXPECT_EQ(g.stops[2].color, (tree::Color{0, 0, 255}));
  // Bounding box units: (x1, 0) in the box's fractions, then the gradient transform.
  const geom::Point start = g.transform.apply({g.x1, g.y1});
  EXPECT_NEAR(start.x, 10 + 100 * 0.2, 1e-4);
  EXPECT_NEAR(start.y, 20, 1e-4);
  // A gradient of one stop is that colour; of none, no paint.
  const Found one = path_of(
      "<defs><radialGradient id='g'><stop stop-color='lime' stop-opacity='0.5'/></radialGradient>"
      "</defs><rect width='5' height='5' fill='url(#g)'/>");
  EXPECT_EQ(solid(one.path->fill), (tree::Color{0, 255, 0}));
  EXPECT_FLOAT_EQ(one.path->fill->opacity, 0.5f);
  EXPECT_FALSE(path_of("<defs><linearGradient id='g'/></defs><rect width='5' height='5' fill='url(#g) red'/>")
                   .path->fill);
  // Bounding box units on a shape without area fall back.
  const Found line = path_of(
      "<defs><linearGradient id='g'><stop/><stop offset='1'/></linearGradient></defs>"
      "<path d='M0 0H10' stroke='url(#g) blue'/>");
  ASSERT_TRUE(line.path->stroke);
  EXPECT_EQ(std::get<tree::Color>(line.path->stroke->paint), (tree::Color{0, 0, 255}));
}

TEST(SvgParse, ClipsMasksFiltersAndPatterns) {
  const tree::Tree t = tree_of(svg(
      "<defs><clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/><text>x</text>"
      "<g><rect width='1' height='1'/></g></clipPath>"
      "<mask id='m' style='mask-type: alpha'><rect width='5' height='5' fill='white'/></mask>"
      "<filter id='f' x='0' y='0' width='1' height='1'><feFlood flood-color='red' flood-opacity='0.5' "
      "result='a'/>"
      "<feGaussianBlur in='a' stdDeviation='1 2'/><feComposite operator='arithmetic' k2='1' "
      "in2='SourceAlpha'/>"
      "<feUnknown/></filter></defs>"
      "<g clip-path='url(#c)' mask='url(#m)' filter='url(#f)'><rect x='10' y='10' width='20' "
      "height='40'/></g>"));
  ASSERT_EQ(t.root.children.size(), 1u);
  const auto& g = std::get<tree::Group>(t.root.children[0].value);
  ASSERT_TRUE(g.clip && g.mask);
  // Only shapes and text clip; bounding box units map onto the group's box.
  EXPECT_EQ(g.clip->root->children.size(), 2u);
  // Clip content is coverage: black, by its clip rule, never stroked.
  const Found rule = path_of(
      "<defs><clipPath id='c'><path d='M0 0H9V9z' clip-rule='evenodd' fill='red' stroke='blue'/>"
      "</clipPath></defs><rect width='5' height='5' clip-path='url(#c)'/>");
  const auto& clipped = std::get<tree::Group>(rule.tree.root.children.at(0).value);
  const auto& clip_shape = std::get<tree::Path>(clipped.clip->root->children.at(0).value);
  EXPECT_EQ(solid(clip_shape.fill), (tree::Color{0, 0, 0}));
  EXPECT_EQ(clip_shape.fill->rule, tree::FillRule::EvenOdd);
  EXPECT_FALSE(clip_shape.stroke);
  const geom::Point corner = g.clip->transform.apply({1, 1});
  EXPECT_NEAR(corner.x, 30, 1e-4);
  EXPECT_NEAR(corner.y, 50, 1e-4);
  EXPECT_EQ(g.mask->kind, tree::MaskKind::Alpha);
  EXPECT_EQ(g.mask->rect, (tree::Box{8, 6, 24, 48}));  // -10 % and 120 % of the box
  ASSERT_EQ(g.filters.size(), 1u);
  const tree::Filter& f = *g.filters[0];
  EXPECT_EQ(f.rect, (tree::Box{10, 10, 20, 40}));
  ASSERT_EQ(f.primitives.size(), 3u);
  const auto& flood = std::get<tree::filter::Flood>(f.primitives[0].kind);
  EXPECT_EQ(flood.color, (tree::Color{255, 0, 0}));
  EXPECT_FLOAT_EQ(flood.opacity, 0.5f);
  const auto& blur = std::get<tree::filter::GaussianBlur>(f.primitives[1].kind);
  EXPECT_EQ(std::get<tree::filter::Reference>(blur.input).name, "a");
  EXPECT_EQ(blur.std_y, 2);
  const auto& comp = std::get<tree::filter::Composite>(f.primitives[2].kind);
  EXPECT_EQ(comp.op, tree::filter::Composite::Op::Arithmetic);
  EXPECT_TRUE(std::holds_alternative<tree::filter::SourceAlpha>(comp.in2));
  // Without `in`, a primitive reads the one before it.
  EXPECT_EQ(std::get<tree::filter::Reference>(comp.in1).name, f.primitives[1].result);
  EXPECT_EQ(g.layer_bbox, f.rect);
  // A filter that names nothing draws nothing; filter functions are not ours and draw unfiltered.
  EXPECT_TRUE(tree_of(svg("<rect width='5' height='5' filter='url(#none)'/>")).root.children.empty());
  EXPECT_TRUE(path_of("<rect width='5' height='5' style='filter: blur(2px)'/>").path);

  const Found p = path_of(
      "<defs><pattern id='p' x='2' width='0.5' height='0.25'><rect width='1' height='1'/></pattern>"
      "</defs><rect width='40' height='40' fill='url(#p)'/>");
  const auto* pat = std::get_if<std::shared_ptr<const tree::Pattern>>(&p.path->fill->paint);
  ASSERT_TRUE(pat);
  EXPECT_EQ((*pat)->rect, (tree::Box{80, 0, 20, 10}));
  EXPECT_EQ((*pat)->root->children.size(), 1u);
}

// Keyword attributes of filter primitives that are given (not left to their defaults) are read as
// written: the operator of feComposite, the type of a transfer function and the channels of a
// displacement map. The file once left their text in a released temporary.
TEST(SvgParse, FilterKeywordAttributesAreReadAsWritten) {
  const auto bytes = test::read_bytes(std::filesystem::path(OSTREL_IO_FIXTURES) / "svg_filter_dangling_view.svg");
  const auto d = parse(bytes);
  ASSERT_TRUE(d) << d.error().message();
  const tree::Tree t = d->tree();
  ASSERT_EQ(t.root.children.size(), 1u);
  const auto& g = std::get<tree::Group>(t.root.children[0].value);
  ASSERT_EQ(g.filters.size(), 1u);
  const auto& prims = g.filters[0]->primitives;
  ASSERT_EQ(prims.size(), 4u);
  const auto& comp = std::get<tree::filter::Composite>(prims[1].kind);
  EXPECT_EQ(comp.op, tree::filter::Composite::Op::Arithmetic);
  EXPECT_FLOAT_EQ(comp.k2, 1);
  EXPECT_FLOAT_EQ(comp.k3, 1);
  const auto& transfer = std::get<tree::filter::ComponentTransfer>(prims[2].kind);
  EXPECT_EQ(transfer.r.kind, tree::filter::TransferFunction::Kind::Table);
  EXPECT_EQ(transfer.r.table, (std::vector<float>{1, 0}));
  EXPECT_EQ(transfer.g.kind, tree::filter::TransferFunction::Kind::Identity);
  const auto& shift = std::get<tree::filter::DisplacementMap>(prims[3].kind);
  EXPECT_EQ(shift.x, tree::filter::DisplacementMap::Channel::R);
  EXPECT_EQ(shift.y, tree::filter::DisplacementMap::Channel::G);

  // Drawn, red plus green is yellow and the table turns its red off: green is left.
  const auto image = rasterize(bytes, 1);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ(image->rect, geom::Rect::from_size(64, 64));
  const raster::Rgba& middle = image->pixels[32 * 64 + 32];
  EXPECT_NEAR(middle[0], 0, 1e-3);
  EXPECT_NEAR(middle[1], 1, 1e-3);
  EXPECT_NEAR(middle[2], 0, 1e-3);
  EXPECT_NEAR(middle[3], 1, 1e-3);
}

TEST(SvgParse, MarkersAreDrawnAtTheVertices) {
  const tree::Tree t = tree_of(svg(
      "<defs><marker id='m' markerWidth='4' markerHeight='4' refX='1' refY='1' orient='auto'>"
      "<rect width='2' height='2'/></marker></defs>"
      "<path d='M0 0L10 0L10 10' stroke='black' stroke-width='2' marker-start='url(#m)' marker-mid='url(#m)' "
      "marker-end='url(#m)'/>"));
  ASSERT_EQ(t.root.children.size(), 1u);
  const auto& g = std::get<tree::Group>(t.root.children[0].value);
  ASSERT_EQ(g.children.size(), 4u);  // the path and three markers
  // The end marker points down the last segment, scaled by the stroke width, its ref point on
  // the vertex.
  const auto& end = std::get<tree::Group>(g.children[3].value);
  const geom::Point ref = end.transform.apply({1, 1});
  EXPECT_NEAR(ref.x, 10, 1e-9);
  EXPECT_NEAR(ref.y, 10, 1e-9);
  const geom::Point along = end.transform.apply({2, 1});
  EXPECT_NEAR(along.x, 10, 1e-9);
  EXPECT_NEAR(along.y, 12, 1e-9);
}

TEST(SvgParse, TextIsLaidOutIntoOutlines) {
  const tree::Tree t =
      tree_of(svg("<g transform='translate(5 0)'><text id='t' x='10' y='40' font-size='20' "
                  "text-anchor='middle'> Hello   <tspan fill='red' font-weight='bold'>World</tspan>"
                  "<tspan x='10' y='80'>again</tspan></text></g>",
                  "width='300' height='100'"));
  const auto& g = std::get<tree::Group>(t.root.children.at(0).value);
  const auto& text = std::get<tree::Text>(g.children.at(0).value);
  EXPECT_EQ(text.id, "t");
  EXPECT_EQ(text.chunks, (std::vector<std::string>{"Hello World", "again"}));
  EXPECT_NEAR(text.transform.apply({0, 0}).x, 5, 1e-9);
  ASSERT_TRUE(text.bbox);
  // Centred on x = 10, the first line's glyphs reach to both sides of it.
  EXPECT_LT(text.bbox->x, 0);
  EXPECT_GT(text.bbox->x + text.bbox->width, 20);
  EXPECT_LT(text.bbox->y, 40);
  EXPECT_GT(text.bbox->y + text.bbox->height, 80);
  // One path per run of one style: "Hello ", "World", "again".
  ASSERT_EQ(text.outlines->children.size(), 3u);
  const auto& world = std::get<tree::Path>(text.outlines->children[1].value);
  EXPECT_EQ(solid(world.fill), (tree::Color{255, 0, 0}));
}

// Text and pictures can grow far beyond the bytes that describe them; both are bounded.
TEST(SvgParse, LaidOutTextAndPicturesAreBounded) {
  const std::string many(200'001, 'x');
  EXPECT_EQ(parse(bytes_of(svg("<text y='10'>" + many + "</text>"))).error().message(),
            "SVG: the maximum number of SVG elements has been reached");
  EXPECT_TRUE(parse(bytes_of(svg("<text y='10'>" + many.substr(1) + "</text>"))));
  // One 3000 × 3000 picture drawn eight times: seven fit in the pixels a drawing may decode.
  auto blank = codecs::Image::from_raw(3000, 3000, codecs::ChannelLayout::Rgb, codecs::SampleType::U8,
                                       std::vector<std::uint8_t>(3000 * 3000 * 3, 0));
  const auto png = *codecs::encode(*blank, codecs::Format::Png, {});
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < png.size(); i += 3) {
    const std::uint32_t v =
        png[i] << 16 | (i + 1 < png.size() ? png[i + 1] << 8 : 0) | (i + 2 < png.size() ? png[i + 2] : 0);
    b64 += table[v >> 18 & 63];
    b64 += table[v >> 12 & 63];
    b64 += i + 1 < png.size() ? table[v >> 6 & 63] : '=';
    b64 += i + 2 < png.size() ? table[v & 63] : '=';
  }
  std::string body =
      "<defs><image id='i' width='10' height='10' href='data:image/png;base64," + b64 + "'/></defs>";
  for (int i = 0; i < 8; ++i) body += "<use href='#i'/>";
  EXPECT_EQ(tree_of(svg(body)).root.children.size(), 7u);
}

TEST(SvgParse, TextFollowsItsPath) {
  const tree::Tree t =
      tree_of(svg("<defs><path id='p' d='M10 0V100'/></defs><text font-size='10'>"
                  "<textPath href='#p' startOffset='20'>mmmm</textPath></text>"));
  const auto& text = std::get<tree::Text>(t.root.children.at(0).value);
  ASSERT_TRUE(text.bbox);
  // Down a vertical line: the glyphs stand sideways around x = 10, from y = 20 on.
  EXPECT_NEAR(text.bbox->x + text.bbox->width / 2, 10, 8);
  EXPECT_GE(text.bbox->y, 19);
  EXPECT_GT(text.bbox->height, text.bbox->width);
  // Past the path's end nothing is drawn.
  const tree::Tree past =
      tree_of(svg("<defs><path id='p' d='M0 0H5'/></defs><text><textPath href='#p' "
                  "startOffset='50'>abc</textPath></text>"));
  EXPECT_FALSE(std::get<tree::Text>(past.root.children.at(0).value).bbox);
}

TEST(SvgParse, EmbeddedImagesAreDecodedAndOthersLeftOut) {
  const std::string png =
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
  const tree::Tree t =
      tree_of(svg("<image x='10' y='10' width='40' height='20' href='" + png +
                  "' image-rendering='pixelated'/><image width='9' height='9' href='/etc/passwd'/>"
                  "<image width='9' height='9' href='data:image/png;base64,!!'/>"));
  ASSERT_EQ(t.root.children.size(), 1u);
  const auto& img = std::get<tree::Image>(t.root.children[0].value);
  EXPECT_EQ(img.width, 2u);
  EXPECT_EQ(img.rgba.size(), 16u);
  EXPECT_EQ(img.rgba[0], 255);
  EXPECT_FALSE(img.smooth);
  EXPECT_EQ(img.view, (tree::Box{20, 10, 20, 20}));  // meet, centred
}

}  // namespace
}  // namespace ostrel::io::svg
