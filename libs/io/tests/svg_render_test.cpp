// The SVG renderer on hand-built render trees: exact pixels of simple fills and strokes, paints,
// group compositing with every blend mode, clip paths, masks, images and each filter primitive
// against values worked out independently.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/io/svg.hpp"
#include "svg/render.hpp"
#include "svg/render_tree.hpp"

namespace ostrel::io::svg {
namespace {

using namespace tree;
using Px = std::array<int, 4>;

PathData rect_data(float x, float y, float w, float h) {
  PathData d;
  d.segments = {Segment::Move, Segment::Line, Segment::Line, Segment::Line, Segment::Close};
  d.points = {x, y, x + w, y, x + w, y + h, x, y + h};
  return d;
}

Box box(float x, float y, float w, float h) {
  return {x, y, w, h};
}

Node filled(PathData d, Paint paint, float opacity = 1, FillRule rule = FillRule::NonZero) {
  Path p;
  p.fill = Fill{std::move(paint), opacity, rule};
  p.data = std::move(d);
  p.bbox = box(-1000, -1000, 3000, 3000);
  return Node{std::move(p)};
}

Node rect(float x, float y, float w, float h, Color c, float opacity = 1) {
  Node n = filled(rect_data(x, y, w, h), c, opacity);
  std::get<Path>(n.value).bbox = box(x, y, w, h);
  return n;
}

Group group(std::vector<Node> children) {
  Group g;
  g.children = std::move(children);
  return g;
}

struct Drawn {
  std::uint32_t w, h;
  std::vector<std::uint8_t> px;
  Px at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

Drawn draw(std::vector<Node> nodes, std::uint32_t w = 8, std::uint32_t h = 8, Affine t = {}) {
  Tree tr;
  tr.width = static_cast<float>(w);
  tr.height = static_cast<float>(h);
  tr.root.children = std::move(nodes);
  Drawn c{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  render::drawing(tr, t, {c.px, w, h});
  return c;
}

void expect_near(const Px& got, const Px& want, int tol, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

constexpr Color RED{255, 0, 0};
constexpr Color WHITE{255, 255, 255};

TEST(SvgRender, FillsCoverPixelsByArea) {
  // Whole pixels inside, half and quarter pixels at the edges of a rectangle on half coordinates.
  const Drawn c = draw({rect(2, 2, 4, 4, RED), rect(0.5f, 6.5f, 1, 1, WHITE)});
  EXPECT_EQ(c.at(2, 2), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(5, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(1, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(c.at(6, 5), (Px{0, 0, 0, 0}));
  expect_near(c.at(0, 6), {64, 64, 64, 64}, 1, "quarter pixel");
  expect_near(c.at(1, 7), {64, 64, 64, 64}, 1, "quarter pixel");
}

TEST(SvgRender, FillRulesAndOpacity) {
  // Two nested squares in one path: the even-odd rule leaves the inner one empty, non-zero fills it.
  PathData d = rect_data(0, 0, 8, 8);
  const PathData inner = rect_data(2, 2, 4, 4);
  d.segments.insert(d.segments.end(), inner.segments.begin(), inner.segments.end());
  d.points.insert(d.points.end(), inner.points.begin(), inner.points.end());
  const Drawn even = draw({filled(d, RED, 1, FillRule::EvenOdd)});
  EXPECT_EQ(even.at(0, 0)[3], 255);
  EXPECT_EQ(even.at(4, 4)[3], 0);
  const Drawn nonzero = draw({filled(d, RED, 0.5f)});
  expect_near(nonzero.at(4, 4), {128, 0, 0, 128}, 1, "half opacity");
}

// A line from (x0, y0) to (x1, y1) stroked `width` wide in `paint`.
Path line(float x0, float y0, float x1, float y1, float width, Paint paint) {
  Path p;
  p.data.segments = {Segment::Move, Segment::Line};
  p.data.points = {x0, y0, x1, y1};
  p.bbox = box(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
  Stroke s;
  s.paint = std::move(paint);
  s.width = width;
  p.stroke = s;
  return p;
}

TEST(SvgRender, StrokesWithCapsJoinsAndDashes) {
  Path p = line(2, 4, 14, 4, 2, RED);
  const auto at_row = [&](const Path& path, std::uint32_t x) {
    return draw({Node{path}}, 16, 8).at(x, 3)[3];
  };
  EXPECT_EQ(at_row(p, 2), 255);
  EXPECT_EQ(at_row(p, 1), 0);  // butt cap ends at the end point
  p.stroke->cap = LineCap::Square;
  EXPECT_EQ(at_row(p, 1), 255);
  // Dashes of 2 on, 2 off from x = 2.
  p.stroke->cap = LineCap::Butt;
  p.stroke->dasharray = {2, 2};
  EXPECT_EQ(at_row(p, 2), 255);
  EXPECT_EQ(at_row(p, 4), 0);
  EXPECT_EQ(at_row(p, 6), 255);
  p.stroke->dashoffset = 2;
  EXPECT_EQ(at_row(p, 2), 0);

  // A sharp corner past the miter limit: a bevel cuts it, miter-clip keeps it up to the limit.
  Path corner;
  corner.data.segments = {Segment::Move, Segment::Line, Segment::Line};
  corner.data.points = {2, 14, 8, 2, 14, 14};
  corner.bbox = box(2, 2, 12, 12);
  Stroke cs;
  cs.paint = RED;
  cs.width = 2;
  cs.miterlimit = 1.5f;
  corner.stroke = cs;
  const auto tip = [&](LineJoin j) {
    corner.stroke->join = j;
    const Drawn c = draw({Node{corner}}, 16, 16);
    int top = 16;
    for (std::uint32_t y = 0; y < 16; ++y) {
      if (c.at(8, y)[3] > 0) {
        top = static_cast<int>(y);
        break;
      }
    }
    return top;
  };
  // Bevel and miter beyond the limit both end near the corner; miter-clip reaches 1.5 widths out.
  EXPECT_EQ(tip(LineJoin::Bevel), tip(LineJoin::Miter));
  EXPECT_LT(tip(LineJoin::MiterClip), tip(LineJoin::Bevel));
  corner.stroke->miterlimit = 10;
  EXPECT_LT(tip(LineJoin::Miter), tip(LineJoin::MiterClip) + 1);
}

TEST(SvgRender, StrokeUnderUnevenScaleFollowsTheTransform) {
  // A unit-wide vertical line under scale (4, 1) is four pixels wide.
  const Drawn c = draw({Node{line(2, 0, 2, 8, 1, WHITE)}}, 16, 8, Affine::scale(4, 1));
  for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(c.at(x, 4)[3], x >= 6 && x < 10 ? 255 : 0) << x;
}

TEST(SvgRender, PaintOrderAndAntiAliasing) {
  Path p;
  p.data = rect_data(2, 2, 4, 4);
  p.bbox = box(2, 2, 4, 4);
  p.fill = Fill{Color{0, 0, 255}};
  Stroke s;
  s.paint = RED;
  s.width = 2;
  p.stroke = s;
  EXPECT_EQ(draw({Node{p}}).at(2, 2), (Px{255, 0, 0, 255}));  // stroke over the fill
  p.stroke_first = true;
  EXPECT_EQ(draw({Node{p}}).at(2, 2), (Px{0, 0, 255, 255}));
  Node half = rect(0.5f, 0.5f, 4, 4, WHITE);
  std::get<Path>(half.value).anti_alias = false;
  const Drawn crisp = draw({half});
  EXPECT_TRUE(crisp.at(0, 0)[3] == 0 || crisp.at(0, 0)[3] == 255);
  EXPECT_EQ(crisp.at(1, 1)[3], 255);
}

std::shared_ptr<const LinearGradient> linear(float x1, float x2, Spread spread) {
  auto g = std::make_shared<LinearGradient>();
  g->x1 = x1;
  g->x2 = x2;
  g->y1 = g->y2 = 0;
  g->spread = spread;
  g->stops = {{0, Color{0, 0, 0}, 1}, {1, WHITE, 1}};
  return g;
}

TEST(SvgRender, LinearGradientSpreadMethods) {
  // A ramp over x = 0..4 sampled at pixel centres: t = (x + 0.5) / 4.
  struct Case {
    Spread spread;
    std::uint32_t x;
    double t;
  };
  const Case cases[] = {
      {Spread::Pad, 1, 0.375},    {Spread::Pad, 6, 1},         {Spread::Repeat, 5, 0.375},
      {Spread::Repeat, 9, 0.375}, {Spread::Reflect, 5, 0.625}, {Spread::Reflect, 9, 0.375},
  };
  for (const Case& k : cases) {
    const Drawn c = draw({filled(rect_data(0, 0, 16, 1), linear(0, 4, k.spread))}, 16, 1);
    EXPECT_NEAR(c.at(k.x, 0)[0], k.t * 255, 1.5) << static_cast<int>(k.spread) << " at " << k.x;
    EXPECT_EQ(c.at(k.x, 0)[3], 255);
  }
}

TEST(SvgRender, RadialGradientWithFocus) {
  auto g = std::make_shared<RadialGradient>();
  g->cx = g->cy = 8;
  g->r = 8;
  g->fx = g->fy = 8;
  g->stops = {{0, RED, 1}, {1, Color{0, 0, 255}, 1}};
  Drawn c = draw({filled(rect_data(0, 0, 16, 16), g)}, 16, 16);
  expect_near(c.at(8, 8), {232, 0, 23, 255}, 2, "next to the centre");
  expect_near(c.at(0, 8), {15, 0, 240, 255}, 2, "at the edge");
  // The focus at the left edge of the circle puts the first stop there.
  auto f = std::make_shared<RadialGradient>(*g);
  f->fx = 1;
  c = draw({filled(rect_data(0, 0, 16, 16), f)}, 16, 16);
  EXPECT_GT(c.at(1, 8)[0], 200);
  EXPECT_GT(c.at(14, 8)[2], 200);
  // A focal radius: everything inside the focal circle is the first stop.
  auto fr = std::make_shared<RadialGradient>(*g);
  fr->fr = 4;
  c = draw({filled(rect_data(0, 0, 16, 16), fr)}, 16, 16);
  expect_near(c.at(9, 9), {255, 0, 0, 255}, 0, "inside the focal circle");
  expect_near(c.at(2, 8), {158, 0, 97, 255}, 2, "between the circles");
}

TEST(SvgRender, PatternsRepeatTheirTile) {
  // A 4 × 4 tile with a red 2 × 2 square in its corner, repeated from (1, 1).
  auto tile = std::make_shared<Group>(group({rect(0, 0, 2, 2, RED)}));
  auto pat = std::make_shared<Pattern>();
  pat->rect = box(1, 1, 4, 4);
  pat->root = tile;
  const Drawn c = draw({filled(rect_data(0, 0, 12, 12), std::shared_ptr<const Pattern>(pat))}, 12, 12);
  for (const auto& [x, y] : {std::pair{1u, 1u}, {2u, 2u}, {5u, 5u}, {6u, 1u}, {9u, 10u}}) {
    EXPECT_EQ(c.at(x, y), (Px{255, 0, 0, 255})) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{3u, 3u}, {0u, 0u}, {4u, 1u}, {7u, 7u}})
    EXPECT_EQ(c.at(x, y)[3], 0) << x << "," << y;
}

TEST(SvgRender, BlendModesFollowTheirFormulas) {
  // Backdrop (200, 100, 50) opaque, source (100, 150, 250) opaque: the expected values come from the
  // compositing formulas worked out separately.
  struct Case {
    BlendMode mode;
    Px want;
  };
  const Case cases[] = {
      {BlendMode::Normal, {100, 150, 250, 255}},     {BlendMode::Multiply, {78, 59, 49, 255}},
      {BlendMode::Screen, {222, 191, 251, 255}},     {BlendMode::Overlay, {188, 118, 98, 255}},
      {BlendMode::Darken, {100, 100, 50, 255}},      {BlendMode::Lighten, {200, 150, 250, 255}},
      {BlendMode::ColorDodge, {255, 243, 255, 255}}, {BlendMode::ColorBurn, {115, 0, 46, 255}},
      {BlendMode::HardLight, {157, 127, 247, 255}},  {BlendMode::SoftLight, {191, 111, 111, 255}},
      {BlendMode::Difference, {100, 50, 200, 255}},  {BlendMode::Exclusion, {143, 132, 202, 255}},
      {BlendMode::Hue, {78, 128, 228, 255}},         {BlendMode::Saturation, {200, 100, 50, 255}},
      {BlendMode::Color, {78, 128, 228, 255}},       {BlendMode::Luminosity, {222, 122, 72, 255}},
  };
  for (const Case& k : cases) {
    Group top = group({rect(0, 0, 2, 2, Color{100, 150, 250})});
    top.blend = k.mode;
    // Once at the top level (onto the target) and once inside an isolated group.
    const Drawn direct = draw({rect(0, 0, 2, 2, Color{200, 100, 50}), Node{top}}, 2, 2);
    Group outer = group({rect(0, 0, 2, 2, Color{200, 100, 50}), Node{top}});
    outer.isolate = true;
    const Drawn nested = draw({Node{outer}}, 2, 2);
    expect_near(direct.at(1, 1), k.want, 1, "mode " + std::to_string(static_cast<int>(k.mode)));
    expect_near(nested.at(1, 1), k.want, 1, "nested mode " + std::to_string(static_cast<int>(k.mode)));
  }
  // Half opacity mixes the blended colour with the backdrop; over nothing the source stays as it is.
  Group half = group({rect(0, 0, 2, 2, Color{100, 150, 250})});
  half.blend = BlendMode::Multiply;
  half.opacity = 0.5f;
  expect_near(draw({rect(0, 0, 2, 2, Color{200, 100, 50}), Node{half}}, 2, 2).at(0, 0), {139, 79, 50, 255}, 1,
              "half multiply");
  half.opacity = 1;
  expect_near(draw({Node{half}}, 2, 2).at(0, 0), {100, 150, 250, 255}, 0, "multiply over nothing");
}

std::shared_ptr<const ClipPath> clip_of(std::vector<Node> shapes) {
  auto c = std::make_shared<ClipPath>();
  c->root = std::make_shared<Group>(group(std::move(shapes)));
  return c;
}

TEST(SvgRender, ClipPathsCutByUnionRuleAndNesting) {
  const auto clipped = [](std::shared_ptr<const ClipPath> clip) {
    Group g = group({rect(0, 0, 8, 8, RED)});
    g.clip = std::move(clip);
    return draw({Node{g}});
  };
  // Two shapes: their union.
  Drawn c = clipped(clip_of({rect(0, 0, 2, 2, WHITE), rect(6, 6, 2, 2, WHITE)}));
  EXPECT_EQ(c.at(1, 1)[3], 255);
  EXPECT_EQ(c.at(7, 7)[3], 255);
  EXPECT_EQ(c.at(4, 4)[3], 0);
  // The clip's own paint and opacity play no part; the clip rule does.
  PathData ring = rect_data(0, 0, 8, 8);
  const PathData hole = rect_data(2, 2, 4, 4);
  ring.segments.insert(ring.segments.end(), hole.segments.begin(), hole.segments.end());
  ring.points.insert(ring.points.end(), hole.points.begin(), hole.points.end());
  c = clipped(clip_of({filled(ring, Color{0, 0, 9}, 0.1f, FillRule::EvenOdd)}));
  EXPECT_EQ(c.at(0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(4, 4)[3], 0);
  // A clip path clipped by another keeps only their intersection; its transform moves it.
  auto inner = std::make_shared<ClipPath>(*clip_of({rect(0, 0, 4, 8, WHITE)}));
  inner->clip = clip_of({rect(0, 0, 8, 4, WHITE)});
  c = clipped(inner);
  EXPECT_EQ(c.at(1, 1)[3], 255);
  EXPECT_EQ(c.at(5, 1)[3], 0);
  EXPECT_EQ(c.at(1, 5)[3], 0);
  auto moved = std::make_shared<ClipPath>(*clip_of({rect(0, 0, 2, 2, WHITE)}));
  moved->transform = Affine::translate(4, 4);
  c = clipped(moved);
  EXPECT_EQ(c.at(1, 1)[3], 0);
  EXPECT_EQ(c.at(5, 5)[3], 255);
  // Text outlines clip as their shapes do.
  Text t;
  t.outlines = std::make_shared<Group>(group({rect(3, 3, 2, 2, WHITE)}));
  c = clipped(clip_of({Node{t}}));
  EXPECT_EQ(c.at(3, 3)[3], 255);
  EXPECT_EQ(c.at(1, 1)[3], 0);
}

TEST(SvgRender, MasksByLuminanceAlphaRegionAndNesting) {
  const auto masked = [](std::shared_ptr<const tree::Mask> m) {
    Group g = group({rect(0, 0, 8, 8, WHITE)});
    g.mask = std::move(m);
    return draw({Node{g}});
  };
  const auto mask_of = [](std::vector<Node> content, MaskKind kind, Box region) {
    auto m = std::make_shared<tree::Mask>();
    m->kind = kind;
    m->rect = region;
    m->root = std::make_shared<Group>(group(std::move(content)));
    return m;
  };
  // Luminance of pure green with the sRGB coefficients: 0.7154.
  Drawn c = masked(mask_of({rect(0, 0, 8, 8, Color{0, 255, 0})}, MaskKind::Luminance, box(0, 0, 8, 8)));
  EXPECT_NEAR(c.at(3, 3)[3], 0.7154 * 255, 1);
  // Alpha masks take the content's opacity whatever its colour.
  c = masked(mask_of({rect(0, 0, 8, 8, Color{0, 0, 0}, 0.5f)}, MaskKind::Alpha, box(0, 0, 8, 8)));
  EXPECT_NEAR(c.at(3, 3)[3], 128, 1);
  // Outside the mask region nothing shows.
  c = masked(mask_of({rect(0, 0, 8, 8, WHITE)}, MaskKind::Luminance, box(0, 0, 4, 8)));
  EXPECT_EQ(c.at(2, 2)[3], 255);
  EXPECT_EQ(c.at(6, 2)[3], 0);
  // A mask's own mask multiplies it.
  auto outer = mask_of({rect(0, 0, 8, 8, WHITE)}, MaskKind::Luminance, box(0, 0, 8, 8));
  outer->mask = mask_of({rect(0, 0, 8, 4, WHITE)}, MaskKind::Luminance, box(0, 0, 8, 8));
  c = masked(outer);
  EXPECT_EQ(c.at(2, 2)[3], 255);
  EXPECT_EQ(c.at(2, 6)[3], 0);
}

TEST(SvgRender, GroupOpacityAppliesOnceToTheWhole) {
  // Two overlapping opaque squares in a half-opaque group: the overlap is as opaque as the rest.
  Group g = group({rect(0, 0, 6, 6, RED), rect(2, 2, 6, 6, RED)});
  g.opacity = 0.5f;
  const Drawn c = draw({Node{g}});
  expect_near(c.at(4, 4), {128, 0, 0, 128}, 1, "overlap");
  expect_near(c.at(1, 1), {128, 0, 0, 128}, 1, "single");
  // A transformed group moves its children.
  Group moved = group({rect(0, 0, 1, 1, RED)});
  moved.transform = Affine::translate(5, 6);
  EXPECT_EQ(draw({Node{moved}}).at(5, 6)[3], 255);
}

TEST(SvgRender, ImagesPlacedSmoothOrPixelated) {
  Image img;
  img.width = img.height = 2;
  img.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  img.view = box(0, 0, 4, 4);
  img.smooth = false;
  Drawn c = draw({Node{img}}, 4, 4);
  EXPECT_EQ(c.at(0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(3, 0), (Px{0, 255, 0, 255}));
  EXPECT_EQ(c.at(1, 3), (Px{0, 0, 255, 255}));
  EXPECT_EQ(c.at(3, 3), (Px{128, 128, 128, 128}));  // premultiplied
  // Smooth sampling blends neighbours between texel centres.
  img.smooth = true;
  c = draw({Node{img}}, 4, 4);
  EXPECT_EQ(c.at(0, 0), (Px{255, 0, 0, 255}));
  expect_near(c.at(1, 0), {191, 64, 0, 255}, 1, "between red and green");
  // The clip cuts the image to its viewport.
  img.clip = box(0, 0, 2, 4);
  c = draw({Node{img}}, 4, 4);
  EXPECT_EQ(c.at(3, 0)[3], 0);
  EXPECT_EQ(c.at(1, 0)[3], 255);
}

// One filter on a group holding `content`, its region and primitives covering 0..w × 0..h.
Drawn filtered(std::vector<filter::Primitive> prims, std::vector<Node> content, std::uint32_t w = 8,
                std::uint32_t h = 8) {
  auto f = std::make_shared<Filter>();
  f->rect = box(0, 0, static_cast<float>(w), static_cast<float>(h));
  for (auto& p : prims) {
    if (p.rect.width == 0) p.rect = f->rect;
  }
  f->primitives = std::move(prims);
  Group g = group(std::move(content));
  g.filters = {f};
  return draw({Node{g}}, w, h);
}

filter::Primitive prim(filter::Kind k, filter::ColorSpace space = filter::ColorSpace::SRGB,
                       std::string result = {}) {
  filter::Primitive p;
  p.kind = std::move(k);
  p.color_space = space;
  p.result = std::move(result);
  return p;
}

TEST(SvgRenderFilter, FloodOffsetMergeAndSubregions) {
  // Flood in linear light converts back to the same sRGB colour.
  Drawn c = filtered({prim(filter::Flood{Color{128, 64, 32}, 0.5f}, filter::ColorSpace::LinearRGB)}, {});
  expect_near(c.at(3, 3), {64, 32, 16, 128}, 1, "flood");
  // Offset moves by whole pixels under the transform; the subregion cuts the result.
  filter::Primitive off = prim(filter::Offset{filter::SourceGraphic{}, 2, 1});
  c = filtered({off}, {rect(0, 0, 2, 2, RED)});
  EXPECT_EQ(c.at(2, 1)[3], 255);
  EXPECT_EQ(c.at(0, 0)[3], 0);
  filter::Primitive small = prim(filter::Flood{RED, 1});
  small.rect = box(0, 0, 2, 8);
  c = filtered({small}, {});
  EXPECT_EQ(c.at(1, 5)[3], 255);
  EXPECT_EQ(c.at(3, 5)[3], 0);
  // Merge stacks named results in order.
  filter::Merge m;
  m.inputs = {filter::Reference{"a"}, filter::SourceGraphic{}};
  c = filtered({prim(filter::Flood{Color{0, 0, 255}, 1}, filter::ColorSpace::SRGB, "a"), prim(m)},
               {rect(0, 0, 4, 8, RED)});
  EXPECT_EQ(c.at(1, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(6, 1), (Px{0, 0, 255, 255}));
  // SourceAlpha is black with the source's alpha.
  c = filtered({prim(filter::Offset{filter::SourceAlpha{}, 0, 0})}, {rect(0, 0, 8, 8, RED, 0.5f)});
  expect_near(c.at(2, 2), {0, 0, 0, 128}, 1, "source alpha");
}

TEST(SvgRenderFilter, GaussianBlurMatchesTheKernel) {
  // A one-pixel white dot blurred with σ = 1 (exact kernel) spreads as the normalised Gaussian.
  const auto dot = [] { return rect(8, 8, 1, 1, WHITE); };
  Drawn c = filtered({prim(filter::GaussianBlur{filter::SourceGraphic{}, 1, 1})}, {dot()}, 17, 17);
  double g[4];
  double sum = 0;
  for (int k = -3; k <= 3; ++k) sum += std::exp(-k * k / 2.0);
  for (int k = 0; k < 4; ++k) g[k] = std::exp(-k * k / 2.0) / sum;
  EXPECT_NEAR(c.at(8, 8)[3], g[0] * g[0] * 255, 1);
  EXPECT_NEAR(c.at(9, 8)[3], g[1] * g[0] * 255, 1);
  EXPECT_NEAR(c.at(10, 9)[3], g[2] * g[1] * 255, 1);
  // The box approximation for σ = 4 keeps the total and stays symmetric.
  c = filtered({prim(filter::GaussianBlur{filter::SourceGraphic{}, 4, 4})}, {rect(12, 12, 8, 8, WHITE)}, 32,
               32);
  double total = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) total += c.at(x, y)[3];
  }
  EXPECT_NEAR(total / 255, 64, 1.5);
  EXPECT_NEAR(c.at(13, 16)[3], c.at(18, 16)[3], 2);
  EXPECT_NEAR(c.at(16, 13)[3], c.at(16, 18)[3], 2);
  // Blur only along x leaves the rows apart.
  c = filtered({prim(filter::GaussianBlur{filter::SourceGraphic{}, 2, 0})}, {rect(0, 4, 8, 1, WHITE)});
  EXPECT_EQ(c.at(4, 3)[3], 0);
  EXPECT_GT(c.at(4, 4)[3], 0);
}

TEST(SvgRenderFilter, ColourMatrixAndComponentTransfer) {
  struct Case {
    filter::ColorMatrix m;
    Px want;
  };
  filter::ColorMatrix sat0{filter::SourceGraphic{}, filter::ColorMatrix::Kind::Saturate};
  sat0.value = 0;
  filter::ColorMatrix hue180{filter::SourceGraphic{}, filter::ColorMatrix::Kind::HueRotate};
  hue180.value = 180;
  filter::ColorMatrix l2a{filter::SourceGraphic{}, filter::ColorMatrix::Kind::LuminanceToAlpha};
  filter::ColorMatrix swap{filter::SourceGraphic{}};
  swap.matrix = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const Case cases[] = {
      // 0.213 × 200 + 0.715 × 100 + 0.072 × 50 = 117.7
      {sat0, {118, 118, 118, 255}},
      // the hue-rotation matrix at 180°: r = −0.574·200 + 1.43·100 + 0.144·50 …
      {hue180, {35, 135, 185, 255}},
      // alpha = 0.2125 × 200/255 + 0.7154 × 100/255 + 0.0721 × 50/255, black
      {l2a, {0, 0, 0, 118}},
      {swap, {50, 100, 200, 255}},
  };
  for (const Case& k : cases) {
    const Drawn c = filtered({prim(k.m)}, {rect(0, 0, 8, 8, Color{200, 100, 50})});
    expect_near(c.at(2, 2), k.want, 1, "colour matrix " + std::to_string(static_cast<int>(k.m.kind)));
  }
  filter::ComponentTransfer ct{filter::SourceGraphic{}};
  ct.r.kind = filter::TransferFunction::Kind::Linear;
  ct.r.slope = 0.5f;
  ct.r.intercept = 0.25f;
  ct.g.kind = filter::TransferFunction::Kind::Table;
  ct.g.table = {0, 1, 0};
  ct.b.kind = filter::TransferFunction::Kind::Discrete;
  ct.b.table = {0.2f, 0.8f};
  ct.a.kind = filter::TransferFunction::Kind::Gamma;
  ct.a.amplitude = 1;
  ct.a.exponent = 2;
  // r: 0.5 × 200/255 + 0.25 = 0.642; g: 100/255 = 0.392 on the rising table half → 0.784;
  // b: 50/255 in the first of two steps → 0.2; a: 1² = 1.
  const Drawn c = filtered({prim(ct)}, {rect(0, 0, 8, 8, Color{200, 100, 50})});
  expect_near(c.at(2, 2), {164, 200, 51, 255}, 1, "component transfer");
}

TEST(SvgRenderFilter, CompositeOperatorsAndArithmetic) {
  using Op = filter::Composite::Op;
  // Red on the left half over blue on the top half.
  struct Case {
    Op op;
    Px left_top, left_bottom, right_top;
  };
  const Case cases[] = {
      {Op::Over, {255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}},
      {Op::In, {255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {Op::Out, {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 0, 0}},
      {Op::Atop, {255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}},
      {Op::Xor, {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 255, 255}},
  };
  filter::Primitive blue = prim(filter::Flood{Color{0, 0, 255}, 1}, filter::ColorSpace::SRGB, "blue");
  blue.rect = box(0, 0, 8, 4);
  for (const Case& k : cases) {
    filter::Composite comp{filter::SourceGraphic{}, filter::Reference{"blue"}, k.op};
    const Drawn c = filtered({blue, prim(comp)}, {rect(0, 0, 4, 8, RED)});
    expect_near(c.at(1, 1), k.left_top, 0, "left top");
    expect_near(c.at(1, 6), k.left_bottom, 0, "left bottom");
    expect_near(c.at(6, 1), k.right_top, 0, "right top");
  }
  // Arithmetic: 0.5 × in1 + 0.5 × in2 + 0.1, on premultiplied values.
  filter::Composite arith{
      filter::SourceGraphic{}, filter::Reference{"blue"}, Op::Arithmetic, 0, 0.5f, 0.5f, 0.1f};
  const Drawn c = filtered({blue, prim(arith)}, {rect(0, 0, 4, 8, RED)});
  expect_near(c.at(1, 1), {153, 26, 153, 255}, 1, "both");
  expect_near(c.at(6, 6), {26, 26, 26, 26}, 1, "neither");
}

TEST(SvgRenderFilter, BlendMorphologyTileAndDisplacement) {
  filter::Primitive back = prim(filter::Flood{Color{200, 100, 50}, 1}, filter::ColorSpace::SRGB, "back");
  filter::Blend b{filter::SourceGraphic{}, filter::Reference{"back"}, BlendMode::Multiply};
  Drawn c = filtered({back, prim(b)}, {rect(0, 0, 8, 8, Color{100, 150, 250})});
  expect_near(c.at(2, 2), {78, 59, 49, 255}, 1, "blend multiply");

  // Dilating a 2 × 2 square by one pixel grows it to 4 × 4; eroding it by one removes it.
  filter::Morphology dil{true, filter::SourceGraphic{}, 1, 1};
  c = filtered({prim(dil)}, {rect(3, 3, 2, 2, WHITE)});
  EXPECT_EQ(c.at(2, 2)[3], 255);
  EXPECT_EQ(c.at(5, 5)[3], 255);
  EXPECT_EQ(c.at(1, 1)[3], 0);
  filter::Morphology ero{false, filter::SourceGraphic{}, 1, 1};
  c = filtered({prim(ero)}, {rect(3, 3, 2, 2, WHITE)});
  EXPECT_EQ(c.at(3, 3)[3], 0);
  c = filtered({prim(ero)}, {rect(2, 2, 4, 4, WHITE)});
  EXPECT_EQ(c.at(3, 3)[3], 255);
  EXPECT_EQ(c.at(2, 2)[3], 0);

  // Wider windows: a dot dilated by (3, 2) becomes a 7 × 5 block; a 6 × 6 square eroded by 2 keeps
  // its middle 2 × 2.
  c = filtered({prim(filter::Morphology{true, filter::SourceGraphic{}, 3, 2})}, {rect(8, 8, 1, 1, WHITE)}, 16,
               16);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(c.at(x, y)[3], x >= 5 && x <= 11 && y >= 6 && y <= 10 ? 255 : 0) << x << "," << y;
    }
  }
  c = filtered({prim(filter::Morphology{false, filter::SourceGraphic{}, 2, 2})}, {rect(4, 4, 6, 6, WHITE)},
               16, 16);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(c.at(x, y)[3], x >= 6 && x <= 7 && y >= 6 && y <= 7 ? 255 : 0) << x << "," << y;
    }
  }

  // A tile repeats its input's subregion: a 2 × 2 red-and-clear checker cell.
  filter::Primitive cell =
      prim(filter::Offset{filter::SourceGraphic{}, 0, 0}, filter::ColorSpace::SRGB, "cell");
  cell.rect = box(0, 0, 2, 2);
  c = filtered({cell, prim(filter::Tile{filter::Reference{"cell"}})}, {rect(0, 0, 1, 1, RED)});
  EXPECT_EQ(c.at(4, 6)[3], 255);
  EXPECT_EQ(c.at(5, 6)[3], 0);
  EXPECT_EQ(c.at(7, 7)[3], 0);

  // A displacement map of mid grey moves nothing; full red in the x channel moves by scale / 2.
  filter::Primitive grey = prim(filter::Flood{Color{128, 128, 128}, 1}, filter::ColorSpace::SRGB, "map");
  filter::DisplacementMap dm{filter::SourceGraphic{}, filter::Reference{"map"}, 4,
                             filter::DisplacementMap::Channel::R, filter::DisplacementMap::Channel::G};
  c = filtered({grey, prim(dm, filter::ColorSpace::SRGB)}, {rect(3, 3, 1, 1, WHITE)});
  EXPECT_EQ(c.at(3, 3)[3], 255);
  filter::Primitive red = prim(filter::Flood{Color{255, 128, 128}, 1}, filter::ColorSpace::SRGB, "map");
  c = filtered({red, prim(dm, filter::ColorSpace::SRGB)}, {rect(5, 3, 1, 1, WHITE)});
  EXPECT_EQ(c.at(3, 3)[3], 255);
  EXPECT_EQ(c.at(5, 3)[3], 0);
}

TEST(SvgRenderFilter, ConvolveLightingShadowAndTurbulence) {
  // A box kernel over a single pixel spreads a ninth to each neighbour; wrap and duplicate edges
  // differ at the border.
  filter::ConvolveMatrix cm{filter::SourceGraphic{}};
  cm.kernel = std::vector<float>(9, 1);
  cm.divisor = 9;
  Drawn c = filtered({prim(cm)}, {rect(4, 4, 1, 1, WHITE)});
  expect_near(c.at(3, 3), {28, 28, 28, 28}, 1, "convolve");
  EXPECT_EQ(c.at(2, 2)[3], 0);
  cm.edge = filter::ConvolveMatrix::Edge::Wrap;
  c = filtered({prim(cm)}, {rect(0, 0, 1, 1, WHITE)});
  EXPECT_NEAR(c.at(7, 7)[3], 28, 1);
  cm.edge = filter::ConvolveMatrix::Edge::None;
  c = filtered({prim(cm)}, {rect(0, 0, 1, 1, WHITE)});
  EXPECT_EQ(c.at(7, 7)[3], 0);

  // A flat surface lit from straight above: diffuse gives kd × colour, specular ks × colour with
  // alpha of its brightest channel.
  filter::DiffuseLighting dl{filter::SourceGraphic{}, 1, 0.5f, Color{200, 100, 0},
                             filter::DistantLight{0, 90}};
  c = filtered({prim(dl, filter::ColorSpace::SRGB)}, {rect(0, 0, 8, 8, WHITE)});
  expect_near(c.at(4, 4), {100, 50, 0, 255}, 1, "diffuse");
  filter::SpecularLighting sl{filter::SourceGraphic{},    1, 0.5f, 1, Color{200, 100, 0},
                              filter::DistantLight{0, 90}};
  c = filtered({prim(sl, filter::ColorSpace::SRGB)}, {rect(0, 0, 8, 8, WHITE)});
  expect_near(c.at(4, 4), {100, 50, 0, 100}, 1, "specular");
  // A light at 45° elevation on the flat surface: cos 45°.
  dl.light = filter::DistantLight{0, 45};
  dl.diffuse = 1;
  c = filtered({prim(dl, filter::ColorSpace::SRGB)}, {rect(0, 0, 8, 8, WHITE)});
  expect_near(c.at(4, 4), {141, 71, 0, 255}, 1, "diffuse at 45°");
  // A step in alpha tilts the normals: (1, 0, 1) / √2 on both sides of the step inside the image,
  // flat elsewhere, so a light along +x gives cos 45°; on the image's left column the reduced
  // kernel with its factor 1/2 gives (2, 0, 1) / √5.
  dl.light = filter::DistantLight{0, 0};
  dl.color = WHITE;
  filter::Primitive lit = prim(dl, filter::ColorSpace::SRGB);
  c = filtered({lit}, {rect(0, 0, 4, 8, WHITE)});
  EXPECT_NEAR(c.at(3, 4)[0], 180, 1);
  EXPECT_NEAR(c.at(4, 4)[0], 180, 1);
  EXPECT_EQ(c.at(2, 4)[0], 0);
  lit.rect = box(3, 0, 5, 8);
  c = filtered({lit}, {rect(0, 0, 4, 8, WHITE)});
  EXPECT_NEAR(c.at(3, 4)[0], 228, 1);
  dl.color = Color{200, 100, 0};
  // A point light right above a pixel lights it fully; a spot light with a narrow cone pointing
  // away leaves it dark.
  dl.light = filter::PointLight{4.5f, 4.5f, 10};
  c = filtered({prim(dl, filter::ColorSpace::SRGB)}, {rect(0, 0, 8, 8, WHITE)});
  EXPECT_NEAR(c.at(4, 4)[0], 200, 2);
  filter::SpotLight spot{4, 4, 10, 100, 100, 0, 1, 5.0f};
  dl.light = spot;
  c = filtered({prim(dl, filter::ColorSpace::SRGB)}, {rect(0, 0, 8, 8, WHITE)});
  EXPECT_EQ(c.at(4, 4)[0], 0);

  // The drop shadow lies under the source, offset, in its colour.
  filter::DropShadow ds{filter::SourceGraphic{}, 2, 2, 0, 0, Color{0, 0, 255}, 1};
  c = filtered({prim(ds, filter::ColorSpace::SRGB)}, {rect(0, 0, 4, 4, RED)});
  EXPECT_EQ(c.at(1, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(c.at(5, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(c.at(7, 7)[3], 0);

  // Turbulence against the reference noise worked out separately (seed 0, base frequency 0.05, two
  // octaves, in sRGB so that the values are the pixels).
  for (const bool fractal : {false, true}) {
    filter::Turbulence t;
    t.base_x = t.base_y = 0.05f;
    t.octaves = 2;
    t.fractal_noise = fractal;
    const Drawn n = filtered({prim(t)}, {}, 16, 16);
    expect_near(n.at(3, 5), fractal ? Px{86, 56, 64, 137} : Px{13, 9, 4, 49}, 1, "turbulence at 3, 5");
    expect_near(n.at(10, 2), fractal ? Px{69, 35, 66, 119} : Px{7, 18, 6, 44}, 1, "turbulence at 10, 2");
  }
  // The same seed repeats, another seed differs, and fractal noise sits around the middle grey.
  const auto noise = [](float seed, bool fractal) {
    filter::Turbulence t;
    t.base_x = t.base_y = 0.1f;
    t.octaves = 2;
    t.seed = seed;
    t.fractal_noise = fractal;
    return filtered({prim(t)}, {}, 16, 16);
  };
  EXPECT_EQ(noise(1, false).px, noise(1, false).px);
  EXPECT_NE(noise(1, false).px, noise(2, false).px);
  const Drawn fractal = noise(3, true);
  double mean = 0;
  for (std::size_t i = 3; i < fractal.px.size(); i += 4) mean += fractal.px[i];
  EXPECT_NEAR(mean / (16 * 16), 128, 24);
}

TEST(SvgRender, HugeOrBrokenInputFailsSoftly) {
  // Regions far past the target, a filter region holding the whole plane, and path data with
  // missing points draw what fits and never more than the target.
  Group g = group({rect(-1e9f, -1e9f, 2e9f, 2e9f, RED)});
  g.layer_bbox = box(-1e9f, -1e9f, 2e9f, 2e9f);
  auto f = std::make_shared<Filter>();
  f->rect = box(-1e9f, -1e9f, 2e9f, 2e9f);
  f->primitives = {prim(filter::GaussianBlur{filter::SourceGraphic{}, 1e6f, 1e6f})};
  Group blurred = g;
  blurred.filters = {f};
  Path broken;
  broken.data.segments = {Segment::Move, Segment::Cubic, Segment::Line};
  broken.data.points = {1, 1, 2, 2};
  broken.fill = Fill{RED};
  const Drawn c = draw({Node{g}, Node{blurred}, Node{broken}}, 4, 4);
  EXPECT_EQ(c.at(1, 1)[3], 255);
  // A filter whose layer would pass the layer limit (here a region over the whole working area of
  // a 1,700 × 1,700 target) leaves its group out; the elements beside it still draw.
  {
    Tree big;
    auto f = std::make_shared<Filter>();
    f->rect = box(-1e9f, -1e9f, 2e9f, 2e9f);
    f->primitives = {prim(filter::Flood{RED, 1})};
    Group flood = group({});
    flood.filters = {f};
    big.root.children = {Node{flood}, rect(0, 0, 2, 2, WHITE)};
    std::vector<std::uint8_t> px(std::size_t{1700} * 1700 * 4);
    render::drawing(big, {}, {px, 1700, 1700});
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[(std::size_t{1700} * 1700 - 1) * 4 + 3], 0);
  }
  // A target whose buffer is short draws nothing rather than writing past it.
  std::vector<std::uint8_t> small(8);
  Tree tr;
  tr.root.children = {rect(0, 0, 4, 4, RED)};
  render::drawing(tr, {}, {small, 4, 4});
  EXPECT_EQ(small, std::vector<std::uint8_t>(8));
}

// A drawing rendered whole at its own size against rsvg-convert at the same size: the mean
// difference per channel of premultiplied 8-bit values and the share of pixels with a channel more
// than 16 levels off; an error when either side refuses it.
struct PeerDiff {
  double mean = 0;
  double share = 0;
};
std::expected<PeerDiff, std::string> against_rsvg(const std::filesystem::path& svg,
                                                  const std::filesystem::path& png) {
  const auto ours = rasterize(test::read_bytes(svg), 1);
  std::filesystem::remove(png);
  const std::string args =
      ours ? " -w " + std::to_string(ours->rect.width()) + " -h " + std::to_string(ours->rect.height()) : "";
  const int rc = std::system(
      ("rsvg-convert" + args + " -o '" + png.string() + "' '" + svg.string() + "' 2>/dev/null").c_str());
  if (!ours) return std::unexpected(ours.error().message());
  if (rc != 0) return std::unexpected(std::string("rsvg-convert failed"));
  auto peer = codecs::decode(test::read_bytes(png));
  if (!peer || peer->layout != codecs::ChannelLayout::Rgba || peer->width != ours->rect.width() ||
      peer->height != ours->rect.height()) {
    ADD_FAILURE() << svg << ": rsvg-convert's picture does not match ours in size or layout";
    return std::unexpected(std::string("unreadable picture"));
  }
  double sum = 0;
  std::size_t off = 0;
  const std::size_t n = std::size_t{peer->width} * peer->height;
  for (std::size_t i = 0; i < n; ++i) {
    const raster::Rgba& o = ours->pixels[i];
    const std::uint8_t* q = peer->pixels.data() + i * 4;
    const double oa = o[3] * 255, qa = q[3];
    const double mine[4] = {o[0] * oa, o[1] * oa, o[2] * oa, oa};
    const double theirs[4] = {q[0] * qa / 255, q[1] * qa / 255, q[2] * qa / 255, qa};
    double worst = 0;
    for (int c = 0; c < 4; ++c) {
      const double d = std::fabs(mine[c] - theirs[c]);
      sum += d;
      worst = std::max(worst, d);
    }
    if (worst > 16) ++off;
  }
  return PeerDiff{sum / static_cast<double>(n * 4), static_cast<double>(off) / static_cast<double>(n)};
}

// Every sample drawing against rsvg-convert.
TEST(SvgRenderPeer, SampleDrawingsMatchRsvgConvert) {
  OSTREL_NEED_PEERS("rsvg-convert");
  const std::filesystem::path dir = test::testdata("svg");
  const ostrel::test_support::TempFolder folder("ostrel-svg-peer");
  const std::filesystem::path tmp = folder.path();
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".svg") continue;
    const std::string name = entry.path().stem().string();
    const auto diff = against_rsvg(entry.path(), tmp / (name + ".png"));
    if (!diff) {
      // A drawing one side refuses is not compared (ours refuses data that is not UTF-8, which
      // rsvg-convert reads).
      std::printf("%-32s not compared: %s\n", name.c_str(), diff.error().c_str());
      continue;
    }
    std::printf("%-32s mean %.3f levels, %.2f%% of pixels off by more than 16\n", name.c_str(), diff->mean,
                diff->share * 100);
    EXPECT_LT(diff->mean, 2.0) << name;
    EXPECT_LT(diff->share, 0.03) << name;
    ++compared;
  }
  std::filesystem::remove_all(tmp);
  EXPECT_GT(compared, 0);
}

// Shaped text against rsvg-convert, in a system face both find: kerned Latin, joined Arabic,
// both directions in one line, anchors and shifted characters (it draws no text on paths).
TEST(SvgRenderPeer, TextMatchesRsvgConvert) {
  OSTREL_NEED_PEERS("rsvg-convert");
  struct Case {
    const char* name;
    const char* body;
    int height = 100;
  };
  const Case cases[] = {
      {"kerned", "<text x='10' y='60' font-size='48'>AVATAR WAVE To</text>"},
      {"arabic",
       "<text x='390' y='60' font-size='48' text-anchor='end'>\u0645\u0631\u062d\u0628\u0627 "
       "\u0628\u0627\u0644\u0639\u0627\u0644\u0645</text>"},
      {"mixed",
       "<text x='200' y='60' font-size='36' text-anchor='middle'>ab \u05e9\u05dc\u05d5\u05dd cd</text>"},
      // One shifted character: rsvg-convert shapes every character that has a list entry on its own
      // (losing the kerning with its neighbours), which ours does not, so lists are not compared.
      {"shifted", "<text x='10' y='60' font-size='40'>Ty<tspan fill='red' dx='6' dy='8'>pe</tspan>s</text>"},
      // A family without a bold face, drawn bolder; one with a bold face, used as it is.
      {"synthesised bold",
       "<text x='10' y='60' font-size='48' font-family='BIZ UDMincho' font-weight='bold'>Bold \u6C38 "
       "&amp;</text>"},
      {"bold face", "<text x='10' y='60' font-size='48' font-weight='bold'>Bold face</text>"},
      // Vertical lines: ideographs and kana upright (punctuation in its vertical forms), Latin sideways.
      {"vertical",
       "<text x='40' y='10' font-size='28' font-family='BIZ UDMincho' writing-mode='tb'>\u7E26\u66F8\u304D"
       "\u3001SVG\u300C\u3042\u300D\u3002</text><text x='120' y='10' font-size='24' "
       "writing-mode='vertical-rl'>Sideways</text>",
       400},
  };
  const ostrel::test_support::TempFolder folder("ostrel-svg-peer");
  const std::filesystem::path tmp = folder.path();
  for (const Case& k : cases) {
    const std::filesystem::path file = tmp / (std::string(k.name) + ".svg");
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_TRUE(f);
      const std::string doc = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='" +
                                          std::to_string(k.height) + "' font-family='DejaVu Sans'>") +
                              k.body + "</svg>";
      std::fwrite(doc.data(), 1, doc.size(), f);
      std::fclose(f);
    }
    const auto diff = against_rsvg(file, tmp / (std::string(k.name) + ".png"));
    ASSERT_TRUE(diff) << k.name << ": " << diff.error();
    std::printf("%-32s mean %.3f levels, %.2f%% of pixels off by more than 16\n", k.name, diff->mean,
                diff->share * 100);
    EXPECT_LT(diff->mean, 0.3) << k.name;
    EXPECT_LT(diff->share, 0.005) << k.name;
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace ostrel::io::svg
