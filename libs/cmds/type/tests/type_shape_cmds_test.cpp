// Glyph outlines made into closed cubic subpaths, and the two commands that use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "type_doc_fixture.hpp"
#include "type_shape_cmds.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::vector::Knot;
using doc::vector::PathOp;
using doc::vector::Subpath;
using namespace text::render;
using testing::type_layer;
using testing::TypeDoc;

std::vector<PathEl> square(double x0, double y0, double x1, double y1, bool clockwise) {
  if (clockwise) return {MoveTo{{x0, y0}}, LineTo{{x1, y0}}, LineTo{{x1, y1}}, LineTo{{x0, y1}}, Close{}};
  return {MoveTo{{x0, y0}}, LineTo{{x0, y1}}, LineTo{{x1, y1}}, LineTo{{x1, y0}}, Close{}};
}

TEST(GlyphSubpaths, CountersComeAfterTheOuterContoursAndSubtract) {
  // A counter first in outline order and wound against the larger contour: an 'O'.
  std::vector<PathEl> o = square(3, 3, 7, 7, false);
  const std::vector<PathEl> outer = square(0, 0, 10, 10, true);
  o.insert(o.end(), outer.begin(), outer.end());
  const std::vector<Subpath> got = glyph_subpaths(o);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].knots.front().anchor, (geom::Point{0, 0}));
  EXPECT_EQ(got[0].op, PathOp::Combine);
  EXPECT_EQ(got[1].knots.front().anchor, (geom::Point{3, 3}));
  EXPECT_EQ(got[1].op, PathOp::Subtract);
  EXPECT_TRUE(got[0].closed && got[1].closed);

  // Wound the same way, two contours are both outer (the dot of an 'i' beside its stem).
  std::vector<PathEl> two = square(0, 0, 2, 10, true);
  const std::vector<PathEl> dot = square(0, 12, 2, 14, true);
  two.insert(two.end(), dot.begin(), dot.end());
  for (const Subpath& s : glyph_subpaths(two)) EXPECT_EQ(s.op, PathOp::Combine);
}

TEST(GlyphSubpaths, ContoursBecomeClosedCubicKnots) {
  // Ending on its start: the start knot takes the last knot's incoming handle, the duplicate goes.
  const auto closing = glyph_subpaths({MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}},
                                       CurveTo{{5, 12}, {-2, 6}, {0, 0}}, Close{}});
  ASSERT_EQ(closing.size(), 1u);
  ASSERT_EQ(closing[0].knots.size(), 3u);
  EXPECT_EQ(closing[0].knots[0].in_ctrl, (geom::Point{-2, 6}));
  EXPECT_EQ(closing[0].knots[2].out_ctrl, (geom::Point{5, 12}));

  // A quadratic segment: its cubic handles lie two thirds of the way to the control point; a
  // contour that does not return to its start is closed all the same.
  const auto quad = glyph_subpaths({MoveTo{{0, 0}}, QuadTo{{3, 6}, {6, 0}}, LineTo{{3, -3}}});
  ASSERT_EQ(quad.size(), 1u);
  EXPECT_TRUE(quad[0].closed);
  EXPECT_EQ(quad[0].knots[0].out_ctrl, (geom::Point{2, 4}));
  EXPECT_EQ(quad[0].knots[1].in_ctrl, (geom::Point{4, 4}));
  EXPECT_EQ(quad[0].knots[1].out_ctrl, (geom::Point{6, 0}));

  // Nothing drawable: a lone point, a contour that closes onto its only other knot, curves without
  // a start.
  EXPECT_TRUE(glyph_subpaths({MoveTo{{1, 1}}, Close{}}).empty());
  EXPECT_TRUE(glyph_subpaths({MoveTo{{1, 1}}, LineTo{{1, 1}}}).empty());
  EXPECT_TRUE(glyph_subpaths({CurveTo{{1, 1}, {2, 2}, {3, 3}}, QuadTo{{1, 1}, {2, 2}}}).empty());
}

TEST(TypeToShapes, CreateWorkPathOutlinesTheGlyphsInDocumentPixels) {
  TypeDoc t({type_layer("t", "oB", geom::Affine::translate(10, 100)), type_layer("blank", "   ")});
  EXPECT_EQ(t.run("type.createWorkPath", Value{{"layer", t.id("t").value}}), (Value{{"subpaths", 2}}));
  ASSERT_TRUE(t.document().work_path);
  const doc::vector::Path& path = *t.document().work_path;
  for (const Subpath& s : path.subpaths) {
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.op, PathOp::Combine);
  }
  // The box of 'B' spans 50..450 units after the 50-pixel 'o': x 65..105 in the document, its top
  // 75 pixels above the baseline at 100.
  const auto b = doc::vector::Path{{path.subpaths[1]}}.control_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR((*b)[0], 65, 1e-3);
  EXPECT_NEAR((*b)[2], 105, 1e-3);
  EXPECT_NEAR((*b)[1], 25, 1e-3);
  EXPECT_NEAR((*b)[3], 100, 1e-3);
  EXPECT_TRUE(t.layer("t").content.text()) << "the type layer stays";
  EXPECT_EQ(t.label(), "Create Work Path");

  EXPECT_EQ(t.run("type.createWorkPath", Value{{"layer", t.id("blank").value}}), (Value{{"subpaths", 0}}));
  EXPECT_TRUE(t.document().work_path && t.document().work_path->subpaths.empty());
}

TEST(TypeToShapes, ConvertToShapeKeepsTheLayerAndTakesTheFirstColour) {
  doc::Layer layer = type_layer("t", "Bd", geom::Affine::translate(10, 100));
  doc::TextLayer& text = *layer.content.text();
  doc::text::TextRun red{1, text.base_char_style()};
  red.style.color = color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  doc::text::TextRun blue{1, text.base_char_style()};
  blue.style.color = color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1};
  text.runs = {red, blue};
  layer.psd_blocks.push_back({{'T', 'y', 'S', 'h'}, {}});
  layer.psd_blocks.push_back({{'l', 'u', 'n', 'i'}, {}});
  layer.opacity = 0.5f;
  TypeDoc t({std::move(layer), engine::test::pixel_layer("pixels")});
  const doc::LayerId id = t.id("t");

  EXPECT_EQ(t.run("type.convertToShape", Value{{"layer", id.value}}), (Value{{"layer", id.value}, {"subpaths", 2}}));
  const doc::Layer& after = t.layer("t");
  EXPECT_EQ(after.id, id);
  EXPECT_EQ(after.opacity, 0.5f);
  const doc::vector::ShapeLayer* shape = after.content.shape();
  ASSERT_TRUE(shape);
  ASSERT_TRUE(shape->fill && shape->fill->solid());
  EXPECT_EQ(shape->fill->solid()->c, (std::array<float, 4>{1, 0, 0, 0})) << "the first character's colour";
  EXPECT_FALSE(shape->stroke);
  ASSERT_TRUE(shape->cache);
  EXPECT_FALSE(shape->cache->content_bounds().is_empty());
  ASSERT_EQ(after.psd_blocks.size(), 1u) << "the Photoshop type data goes, the other blocks stay";
  EXPECT_EQ(after.psd_blocks[0].key, (std::array<std::uint8_t, 4>{'l', 'u', 'n', 'i'}));

  // Naming a layer that is no type layer is refused before the command runs.
  EXPECT_EQ(t.error("type.convertToShape", Value{{"layer", t.id("pixels").value}}),
            "command `type.convertToShape` is not available right now: the active layer is not a type layer");
  EXPECT_EQ(t.error("type.createWorkPath", Value{{"layer", 999999}}),
            "command `type.createWorkPath` is not available right now: the active layer is not a type layer");
}

}  // namespace
}  // namespace ostrel::cmds::type
