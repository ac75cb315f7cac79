/*
 * Checks how shapes, paths and layer trees follow a geometric map. An affine map goes through
 * transform_shape(), which keeps the live description when the mapped result still fits it;
 * projective maps and warps go through map_path() and map_shape(), which can fail.
 * translate_vectors() moves whole layer trees and redraws the shapes it moves. Most expected
 * values are the original path put through the same map, so the path and its live description are
 * checked separately.
 */
#include "ostrel/vector/vector_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::vector {
namespace {

using doc::vector::Knot;
using doc::vector::LiveEllipse;
using doc::vector::LiveLine;
using doc::vector::LivePolygon;
using doc::vector::LiveRect;
using doc::vector::LiveShape;
using doc::vector::Path;
using doc::vector::ShapeLayer;
using doc::vector::Subpath;
using geom::Affine;
using geom::Point;

// Derives the path from the live description, so the two agree at the start. The single byte in
// psd_raw only makes the pointer non-null, so that a test can see it being dropped.
ShapeLayer live_shape(const LiveShape& live) {
  ShapeLayer shape;
  shape.path = shapes::live_path(live);
  shape.live = live;
  shape.psd_raw = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1});
  return shape;
}

Affine rotation(double degrees) {
  const double r = degrees * std::numbers::pi / 180;
  // The first four numbers are the images of the x and y axes, so x' = a·x + c·y and y' = b·x +
  // d·y. At 90 degrees (x, y) goes to (−y, x).
  return {{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0}};
}

TEST(TransformShape, KeepsMapsOrDropsTheLiveShape) {
  const LiveRect equal{{10, 20, 30, 40}, {5, 5, 5, 5}};
  const LiveRect unequal{{10, 20, 30, 40}, {5, 1, 5, 5}};
  const Affine flip_h{{-1, 0, 0, 1, 100, 0}};
  struct Case {
    const char* what;
    LiveShape live;
    Affine map;
    std::optional<LiveShape> expected;
  };
  // Rectangles are x, y, width, height. The flip sends x to 100 − x, so the span 10 to 40 becomes
  // 60 to 90 and the frame starts at 60. Unequal radii and polygons lose their live description
  // under a flip, as everything here does under a 45° turn or a shear.
  const Case cases[] = {
      {"scale (2, 1) keeps radii by the smaller factor", equal, Affine::scale(2, 1),
       LiveRect{{20, 20, 60, 40}, {5, 5, 5, 5}}},
      {"scale and move", LiveEllipse{{1, 2, 3, 4}}, Affine{{2, 0, 0, 3, 10, 20}}, LiveEllipse{{12, 26, 6, 12}}},
      {"polygon under a scale", LivePolygon{{0, 0, 10, 10}, 6, 0.5}, Affine::scale(3, 2),
       LivePolygon{{0, 0, 30, 20}, 6, 0.5}},
      {"flip with equal radii", equal, flip_h, LiveRect{{60, 20, 30, 40}, {5, 5, 5, 5}}},
      {"flip with unequal radii", unequal, flip_h, std::nullopt},
      {"flip of a polygon", LivePolygon{{0, 0, 10, 10}, 5, 1}, flip_h, std::nullopt},
      {"45° turn", equal, rotation(45), std::nullopt},
      {"45° turn of an ellipse", LiveEllipse{{0, 0, 10, 10}}, rotation(45), std::nullopt},
      {"shear", equal, Affine{{1, 0, 0.5, 1, 0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ShapeLayer shape = live_shape(c.live);
    // Taken before the call, because transform_shape() changes the shape in place.
    const Path expected_path = shape.path.transform(c.map);
    transform_shape(shape, c.map);
    EXPECT_EQ(shape.live, c.expected) << c.what;
    EXPECT_EQ(shape.path, expected_path) << c.what;
    EXPECT_FALSE(shape.psd_raw) << c.what;
  }

  // A quarter turn keeps a rectangle with equal corners, its frame the box of the turned corners.
  ShapeLayer turned = live_shape(equal);
  transform_shape(turned, rotation(90));
  // The live description must be there before it is dereferenced on the next line.
  ASSERT_TRUE(turned.live);
  const auto& r = std::get<LiveRect>(*turned.live);
  // The corners x 10 to 40 and y 20 to 60 turn into x −60 to −20 and y 10 to 40. The values are
  // only near these because cos 90° is not exactly 0 in floating point, and the shape has to
  // survive that small remainder.
  EXPECT_NEAR(r.rect[0], -60, 1e-9);
  EXPECT_NEAR(r.rect[1], 10, 1e-9);
  EXPECT_NEAR(r.rect[2], 40, 1e-9);
  EXPECT_NEAR(r.rect[3], 30, 1e-9);
  EXPECT_NEAR(r.radii[0], 5, 1e-9);
}

// Under scale (2, 1) a horizontal line is thickened by the y factor and stays at 4, and a vertical
// one by the x factor and becomes 8. The dot has no direction and keeps its weight here.
TEST(TransformShape, LineWeightFollowsTheScaleAcrossTheLine) {
  ShapeLayer horizontal = live_shape(LiveLine{{0, 0}, {10, 0}, 4});
  ShapeLayer vertical = live_shape(LiveLine{{0, 0}, {0, 10}, 4});
  ShapeLayer dot = live_shape(LiveLine{{5, 5}, {5, 5}, 4});
  for (ShapeLayer* s : {&horizontal, &vertical, &dot}) transform_shape(*s, Affine::scale(2, 1));
  EXPECT_EQ(std::get<LiveLine>(*horizontal.live).weight, 4);
  EXPECT_EQ(std::get<LiveLine>(*vertical.live).weight, 8);
  EXPECT_EQ(std::get<LiveLine>(*dot.live).weight, 4);
  // A flip keeps the line, mapped through the whole map.
  ShapeLayer flipped = live_shape(LiveLine{{1, 2}, {3, 4}, 2});
  // The map sends (x, y) to (−2y, 2x), a quarter turn at twice the size: (1, 2) goes to (−4, 2),
  // (3, 4) to (−8, 6), and the weight doubles from 2 to 4.
  transform_shape(flipped, Affine{{0, 2, -2, 0, 0, 0}});
  EXPECT_EQ(*flipped.live, (LiveShape{LiveLine{{-4, 2}, {-8, 6}, 4}}));
}

// Covers a closed curve, an open straight line and a lone knot. The fill rule, the inverted flag
// and the differing ops are there so that a map that loses one of them is noticed.
Path sample_path() {
  Path p;
  p.fill_rule = doc::vector::FillRule::EvenOdd;
  p.inverted = true;
  p.subpaths.push_back(shapes::ellipse(10, 10, 60, 40).subpaths[0]);
  Subpath open{false, {Knot::corner({0, 90}), Knot::corner({100, 90})}, doc::vector::PathOp::Subtract};
  p.subpaths.push_back(open);
  p.subpaths.push_back(Subpath{true, {Knot::corner({50, 50})}, doc::vector::PathOp::Join});
  return p;
}

// The nine numbers are a matrix in row order, and the last row is the divisor. In the refused map
// it is 0.01x − 0.5, which is zero at x = 50: the open line runs from 0 to 100 across it and the
// lone knot lies on it.
TEST(MapPath, ProjectiveMapsControlPointsOnly) {
  const Path p = sample_path();
  auto same = map_path(p, Projective{1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, p);
  auto moved = map_path(p, Projective{2, 0, 5, 0, 2, 0, 0, 0, 1}, nullptr);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, p.transform(Affine{{2, 0, 0, 2, 5, 0}}));
  // A perspective whose horizon crosses the path sends it to infinity.
  EXPECT_EQ(map_path(p, Projective{1, 0, 0, 0, 1, 0, 0.01, 0, -0.5}, nullptr).error(),
            "the distortion sends part of the path out of bounds");
  // With neither a projective map nor a warp, the path comes back as it was.
  EXPECT_EQ(map_path(p, std::nullopt, nullptr), p);
}

TEST(MapPath, WarpSplitsOnlyWhereItBends) {
  const Path p = sample_path();
  // A default warp moves nothing, and the exact comparison below shows that no segment is split
  // for it either.
  geom::Warp identity;
  auto same = map_path(p, std::nullopt, &identity);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, p);

  geom::Warp arc;
  arc.style = geom::WarpStyle::Arc;
  arc.bend = 50;
  arc.bounds = {0, 0, 100, 100};
  auto bent = map_path(p, std::nullopt, &arc);
  ASSERT_TRUE(bent);
  // The loop indexes both paths with the same i, so the counts must match first.
  ASSERT_EQ(bent->subpaths.size(), p.subpaths.size());
  EXPECT_EQ(bent->fill_rule, p.fill_rule);
  EXPECT_TRUE(bent->inverted);
  for (std::size_t i = 0; i < p.subpaths.size(); ++i) {
    const Subpath& a = p.subpaths[i];
    const Subpath& b = bent->subpaths[i];
    EXPECT_EQ(b.closed, a.closed);
    EXPECT_EQ(b.op, a.op);
    EXPECT_GE(b.knots.size(), a.knots.size());
    // The first knot of each subpath is its own anchor carried through the warp.
    EXPECT_EQ(b.knots[0].anchor, arc.map(a.knots[0].anchor.x, a.knots[0].anchor.y));
  }
  // The straight bottom line bends, so it is no longer one straight segment.
  EXPECT_GT(bent->subpaths[1].knots.size(), 2u);
  EXPECT_EQ(bent->subpaths[2].knots.size(), 1u);
  // The pieces join up: each knot's in handle leads into it from the previous piece.
  const auto segments = bent->subpaths[0].segments();
  // Neighbouring pieces must share their joint exactly, not just closely.
  for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_EQ(segments[i][0], segments[i - 1][3]);
}

TEST(MapShape, FailureLeavesTheShapeUntouched) {
  ShapeLayer shape = live_shape(LiveEllipse{{0, 0, 10, 10}});
  const ShapeLayer before = shape;
  // The divisor is x − 5, which is zero in the middle of the ellipse's frame from 0 to 10.
  EXPECT_FALSE(map_shape(shape, Projective{1, 0, 0, 0, 1, 0, 1, 0, -5}, nullptr));
  EXPECT_EQ(shape, before);
  ASSERT_TRUE(map_shape(shape, Projective{1, 0, 3, 0, 1, 0, 0, 0, 1}, nullptr));
  // The live shape goes even for a plain move by 3, which transform_shape() would have kept as a
  // live shape.
  EXPECT_FALSE(shape.live);
  EXPECT_FALSE(shape.psd_raw);
  EXPECT_EQ(shape.path, before.path.transform(Affine::translate(3, 0)));
}

TEST(TranslateVectors, MovesLinkedMasksAndShapesInsideGroups) {
  doc::Document d("Untitled", 64, 64, color::ColorMode::Duotone, color::SampleType::U16);
  const LiveRect live{{10, 10, 20, 10}, {0, 0, 0, 0}};
  ShapeLayer shape = live_shape(live);
  shape.fill = doc::Fill{color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1}};
  doc::Layer shape_layer("Box", std::move(shape));
  doc::Layer linked = doc::Layer::raster("Linked", {color::ColorMode::Grayscale, color::SampleType::U16, true});
  linked.vector_mask = doc::vector::VectorMask{shapes::rect(0, 0, 5, 5), true, true, 1, 0};
  // A copy of the linked layer that differs only in the flag, so the flag alone accounts for the
  // different results.
  doc::Layer unlinked = linked;
  unlinked.vector_mask->linked = false;
  doc::GroupContent group;
  group.children = {shape_layer, linked, unlinked};
  doc::Layer g("Group", std::move(group));

  translate_vectors(d, g, 7, -3);
  // Read back from the group, because its list holds copies and the local layers above stay where
  // they were.
  const auto& children = g.content.group()->children;
  const ShapeLayer& moved = *children[0].content.shape();
  EXPECT_EQ(moved.live, (LiveShape{LiveRect{{17, 7, 20, 10}, {0, 0, 0, 0}}}));
  EXPECT_EQ(moved.path, shapes::live_path(live).transform(Affine::translate(7, -3)));
  ASSERT_TRUE(moved.cache);
  // Duotone documents draw their layers in grey, at the document's depth.
  EXPECT_EQ(moved.cache->format(), (color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U16, true}));
  // Pixels have two values here, and the second tells whether the box covers them. The box now
  // spans x 17 to 37 and y 7 to 17: (18, 8) lies inside only after the move, and (12, 12) only
  // before it, so a stale cache fails both checks.
  std::vector<float> px(2);
  moved.cache->read_pixel(18, 8, px);
  EXPECT_EQ(px[1], 1.0f);
  moved.cache->read_pixel(12, 12, px);
  EXPECT_EQ(px[1], 0.0f);
  EXPECT_EQ(children[1].vector_mask->path, shapes::rect(7, -3, 5, 5));
  EXPECT_EQ(children[2].vector_mask->path, shapes::rect(0, 0, 5, 5));
}

}  // namespace
}  // namespace ostrel::vector
