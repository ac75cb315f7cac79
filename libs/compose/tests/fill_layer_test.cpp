// Fill layers: their frame, solid and pattern fills, and fill layers inside document renders.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>

#include "core_fixtures.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/fill.hpp"
#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"

namespace ostrel::compose {
namespace {

using color::Color;
using color::ColorMode;
using color::SampleType;
using geom::Rect;
using testing::at;
using testing::grey_mask;

// Checks how a fill layer becomes pixels, step by step: masks narrow the canvas to a frame, the
// fill is laid out in that frame and drawn over a region, and whole documents are composited in
// tiles. A mask thus has two separate effects, placing the fill and hiding parts of it, and the
// tests look at each. The later tests draw through a context built from a document, whose depth
// and colour mode decide the rounding and the interpolation.
Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

doc::GradientFill black_to_white(bool align = true) {
  doc::GradientFill g;
  g.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
  g.align = align;
  return g;
}

doc::Layer fill_layer(doc::Fill fill) {
  return doc::Layer("fill", doc::LayerContent(std::move(fill)));
}

// Lists the corners in order round the box, so the closed path does not cross itself. Inversion is
// set on the whole path, not on the subpath.
doc::vector::VectorMask box_mask(double x0, double y0, double x1, double y1, bool inverted = false) {
  doc::vector::Subpath sp;
  sp.closed = true;
  for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    sp.knots.push_back(doc::vector::Knot::corner(geom::Point{x, y}));
  }
  doc::vector::VectorMask vm;
  vm.path.subpaths.push_back(sp);
  vm.path.inverted = inverted;
  return vm;
}

// For solid fills and aligned gradients, the canvas is cut down by each enabled mask in turn. A
// mask that misses the frame found so far is ignored, so the fill keeps an extent to be laid out
// in.
TEST(FillFrame, MasksNarrowTheFrame) {
  const Rect canvas{0, 0, 100, 100};
  const Rect box{10, 10, 20, 20};
  struct Case {
    const char* what;
    doc::Layer layer;
    Rect want;
  };
  std::vector<Case> cases;
  {
    doc::Layer l = fill_layer(black_to_white());
    l.mask = grey_mask(0, 1, box);
    cases.push_back({"black mask, aligned gradient", std::move(l), box});
  }
  {
    // Differs from the case above just in the align flag, which alone keeps the gradient on the
    // full canvas.
    doc::Layer l = fill_layer(black_to_white(false));
    l.mask = grey_mask(0, 1, box);
    cases.push_back({"gradient not aligned keeps the rect", std::move(l), canvas});
  }
  {
    doc::Layer l = fill_layer(rgb(1, 0, 0));
    l.mask = grey_mask(0, 1, box);
    cases.push_back({"solid fills narrow too", std::move(l), box});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    l.mask = grey_mask(0, 1, box);
    l.mask->enabled = false;
    cases.push_back({"disabled mask", std::move(l), canvas});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    // White outside the box and black within it: the mask lets pixels through right up to the
    // canvas edges, so there is nothing to cut.
    l.mask = grey_mask(1, 0, box);
    cases.push_back({"white mask", std::move(l), canvas});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    l.mask = grey_mask(0, 1, Rect{200, 200, 210, 210});
    cases.push_back({"mask content outside the rect", std::move(l), canvas});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    // Low edges round down and high edges up: 5.5 and 6.2 become 5 and 6, 30.1 and 40.9 become 31
    // and 41, so partly covered pixels stay inside.
    l.vector_mask = box_mask(5.5, 6.2, 30.1, 40.9);
    cases.push_back({"vector mask box, rounded outwards", std::move(l), Rect{5, 6, 31, 41}});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    l.vector_mask = box_mask(5.5, 6.2, 30.1, 40.9, true);
    cases.push_back({"inverted vector mask", std::move(l), canvas});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    l.mask = grey_mask(0, 1, box);
    // The frames intersect: the left edge, 15, comes from the vector box and the other three from
    // the pixel mask.
    l.vector_mask = box_mask(15, 0, 90, 90);
    cases.push_back({"both masks", std::move(l), Rect{15, 10, 20, 20}});
  }
  {
    doc::Layer l = fill_layer(black_to_white());
    l.mask = grey_mask(0, 1, box);
    l.vector_mask = box_mask(50, 50, 90, 90);
    cases.push_back({"vector box missing the mask's frame", std::move(l), box});
  }
  for (const Case& c : cases) EXPECT_EQ(fill_frame(c.layer, canvas), c.want) << c.what;
}

TEST(FillRender, SolidAndPatternFills) {
  const Rect region{0, 0, 8, 4};
  const pattern::PreparedPatterns none({}, color::SampleSpace());
  const Buffer clear = render_fill(doc::Fill(rgb(0.3f, 0.6f, 0.9f, 0)), region, region, none, false, 0);
  ASSERT_EQ(clear.pixels.size(), 32u);
  for (const Rgba& p : clear.pixels) EXPECT_EQ(p[3], 0.0f);
  // Asks for rounding to 255 levels, yet 0.25 must come back exactly although 0.25 * 255 is 63.75:
  // solid colours are not quantised.
  const Buffer solid = render_fill(doc::Fill(rgb(0.25f, 0.5f, 1, 0.5f)), region, region, none, true, 255);
  for (const Rgba& p : solid.pixels) EXPECT_EQ(p, (Rgba{0.25f, 0.5f, 1, 0.5f}));

  raster::Surface red = testing::solid_surface({1, 0, 0, 1}, Rect{0, 0, 4, 4}, testing::kRgba8);
  std::vector<doc::Pattern> list{doc::Pattern("Red", std::move(red), 4, 4)};
  const pattern::PreparedPatterns prepared(list, color::SampleSpace());
  doc::PatternFill p;
  p.name = "Red";
  // An id that matches nothing makes the lookup fall back to the name. Once the name fails as
  // well, the fill is drawn as clear pixels and raises no error.
  p.id = "no such id";
  const Buffer by_name = render_fill(doc::Fill(p), region, region, prepared, false, 0);
  for (const Rgba& px : by_name.pixels) testing::expect_near(px, {1, 0, 0, 1});
  p.name = "Blue";
  const Buffer missing = render_fill(doc::Fill(p), region, region, prepared, false, 0);
  for (const Rgba& px : missing.pixels) EXPECT_EQ(px, (Rgba{0, 0, 0, 0}));
}

TEST(FillRender, ContentIsLaidOutInTheLayersFrame) {
  doc::Layer layer = fill_layer(black_to_white());
  layer.mask = grey_mask(0, 1, Rect{10, 10, 20, 20});
  const Buffer b =
      render_fill_content(layer, *layer.content.fill(), Rect{0, 0, 100, 100}, {}, {}, color::SampleSpace());
  // The frame is the mask's box, so column 19 is (19 - 10) / 10 = 0.9. Column 60 lies past the
  // frame and holds the last colour: at this step the mask places the ramp but cuts nothing away.
  EXPECT_NEAR(at(b, 10, 15)[0], 0.0f, 1e-6f);
  EXPECT_NEAR(at(b, 19, 15)[0], 0.9f, 1e-6f);
  EXPECT_NEAR(at(b, 60, 15)[0], 1.0f, 1e-6f);
}

// The compositor draws a fill layer with the frame laid out over the canvas, not over each tile.
TEST(FillLayerRender, GradientRunsOnAcrossTiles) {
  struct Case {
    bool align;
    float at10, at19;
  };
  // Aligned, column 19 is 9/10 of the way through the mask's box; otherwise it is 19/100 of the
  // canvas. A frame taken per tile would change these values.
  for (const Case c : {Case{true, 0.0f, 0.9f}, Case{false, 0.1f, 0.19f}}) {
    doc::Layer layer = fill_layer(black_to_white(c.align));
    layer.mask = grey_mask(0, 1, Rect{10, 10, 20, 20});
    const doc::Document d = testing::document(100, 40, {std::move(layer)}, SampleType::F32);
    const Buffer b = testing::render_all(d, 16);
    EXPECT_NEAR(at(b, 10, 12)[0], c.at10, 1e-6f) << c.align;
    EXPECT_NEAR(at(b, 19, 12)[0], c.at19, 1e-6f) << c.align;
    EXPECT_EQ(at(b, 25, 12)[3], 0.0f) << "the mask still shapes the fill";
  }
  const doc::Document wide = testing::document(300, 20, {fill_layer(black_to_white(false))}, SampleType::F32);
  const Buffer tiled = testing::render_all(wide, 64);
  // Columns 63 and 64 lie on either side of a tile edge, where a restarted ramp would jump back to
  // 0.
  for (const std::int32_t x : {0, 63, 64, 150, 299})
    EXPECT_NEAR(at(tiled, x, 5)[0], static_cast<float>(x) / 300.0f, 1e-6f);
}

TEST(FillLayerRender, DitherFollowsTheDocumentDepth) {
  doc::GradientFill g = black_to_white(false);
  g.dither = true;
  struct Case {
    SampleType depth;
    float levels;  // 0: not quantised
  };
  // 16-bit documents use 32768 levels, not 65535, and float documents are not rounded.
  for (const Case c : {Case{SampleType::U8, 255}, Case{SampleType::U16, 32768}, Case{SampleType::F32, 0}}) {
    const doc::Document d = testing::document(257, 3, {fill_layer(g)}, c.depth);
    const pattern::PreparedPatterns patterns(d);
    const Ctx ctx(d, patterns);
    const auto b = render_fill_layer(d.layers[0], Rect{0, 0, 257, 3}, ctx);
    ASSERT_TRUE(b);
    int off_grid = 0;
    // Float has no levels, and a factor of 0 would make every sample look whole, so its values are
    // held against the 8-bit grid, where some must fall between steps.
    const float levels = c.levels > 0 ? c.levels : 255.0f;
    for (const Rgba& p : b->pixels) off_grid += std::fabs(p[0] * levels - std::round(p[0] * levels)) > 1e-3f;
    if (c.levels > 0) {
      EXPECT_EQ(off_grid, 0) << c.levels;
    } else {
      EXPECT_GT(off_grid, 0);
    }
  }
}

TEST(FillLayerRender, CmykDocumentsInterpolateInks) {
  doc::GradientFill g;
  g.stops = {{0, Color{ColorMode::Cmyk, {1, 0, 0, 0}, 1}}, {1, Color{ColorMode::Cmyk, {0, 0, 0, 0}, 1}}};
  g.align = false;
  const doc::Document d = testing::document(64, 2, {fill_layer(g)}, SampleType::F32, ColorMode::Cmyk);
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  const auto b = render_fill_layer(d.layers[0], Rect{0, 0, 64, 2}, ctx);
  ASSERT_TRUE(b);
  // Column 32 of 64 is halfway, so the inks are mixed to half cyan first and converted to RGB
  // afterwards; converting the stops first could give another colour.
  const auto want = color::convert::cmyk_to_rgb(0.5f, 0, 0, 0);
  const Rgba got = at(*b, 32, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << c;
  EXPECT_EQ(got[3], 1.0f);
  // A pattern fill has no ink form and is drawn through RGB.
  EXPECT_TRUE(render_fill_layer(fill_layer(doc::Fill(doc::PatternFill{})), Rect{0, 0, 4, 4}, ctx));
  // Not a fill layer: nothing.
  EXPECT_FALSE(
      render_fill_layer(testing::solid_layer({1, 1, 1, 1}, Rect{0, 0, 4, 4}), Rect{0, 0, 4, 4}, ctx));
}

}  // namespace
}  // namespace ostrel::compose
