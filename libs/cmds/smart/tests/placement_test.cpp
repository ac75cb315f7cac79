/*
 * Checks how a smart object's placement is stored, composed and moved, and that its pixels and
 * masks travel with it. A nine-number matrix is kept either as six affine numbers or as a
 * perspective with an affine approximation beside it, and later transforms and shifts build on
 * that stored form. A whole-pixel move of a group is carried down through nested groups to the
 * different kinds of layer, whose joint bounds are measured too. Two tests reach the same code
 * through the engine's services and through a session command.
 */
#include <gtest/gtest.h>

#include "ostrel/doc/document.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "placement.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using engine::test::painted_layer;

// Contents, cache and masks stay at their defaults, so a test sees the placement numbers alone.
doc::SmartObject smart_with(std::array<double, 6> m) {
  doc::SmartObject s;
  s.transform.m = m;
  return s;
}

raster::Surface painted(const geom::Rect& r) {
  return *painted_layer("p", r).content.raster();
}

TEST(SmartPlacement, MatricesAreStoredAffineOrProjective) {
  struct Case {
    const char* what;
    std::array<double, 9> h;
    std::array<double, 6> transform;
    bool projective;
  };
  // The nine numbers run row by row, the six column by column: h0, h3, h1, h4, h2, h5 after the
  // division by h8. In the first case 6.0000000002 / 2 = 3.0000000001 snaps to 3, and 1e-13 / 2 is
  // near enough to zero for the matrix to count as affine.
  const Case cases[] = {
      {"near-zero projective row, divided by h8 and snapped",
       {2, 0, 6.0000000002, 0, 4, 10, 1e-13, 0, 2},
       {1, 0, 0, 2, 3, 5},
       false},
      {"h8 of 0 is not divided by", {1, 0, 0, 0, 1, 0, 0.5, 0, 0}, {0, 0, 0, 0, 0, 0}, true},
      {"a true projective matrix keeps its local approximation",
       {2, 0, 4, 0, 2, 6, 0.5, 0, 2},
       {2.0 / 2.5 - 2, 0 - 3, 0, 1, 2, 3},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::SmartObject s;
    set_placement(s, c.h);
    EXPECT_EQ(s.perspective.has_value(), c.projective);
    if (!c.projective) {
      EXPECT_EQ(s.transform.m, c.transform);
    } else if (c.h[8] == 0) {
      // With nothing to divide by, the matrix is kept number for number.
      EXPECT_EQ(*s.perspective, c.h);
    } else {
      // Divided by h8 = 2; O = (2, 3), X = P(1, 0) = (6 / 2.5, 6 / 2.5), Y = P(0, 1) = (2, 4).
      const std::array<double, 9> normal = {1, 0, 2, 0, 1, 3, 0.25, 0, 1};
      EXPECT_EQ(*s.perspective, normal);
      // The columns are X − O, Y − O and O, so the approximation agrees with the projective map at
      // (0, 0), (1, 0) and (0, 1) and drifts from it further out.
      const std::array<double, 6> expect = {2.4 - 2, 2.4 - 3, 0, 1, 2, 3};
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(s.transform.m[i], expect[i], 1e-12) << i;
    }
  }
}

TEST(SmartPlacement, CompositionSnapsNearWholeValuesOnly) {
  doc::SmartObject near = smart_with({1, 0, 0, 1, 3.0000000001, 0});
  // Composing with the identity leaves the snapping as the sole change: an error of 1e-10 is
  // within its tolerance, the 0.01 below is not.
  transform_placement(near, {1, 0, 0, 1, 0, 0});
  EXPECT_EQ(near.transform.m[4], 3);
  doc::SmartObject off = smart_with({1, 0, 0, 1, 3.01, 0});
  transform_placement(off, {1, 0, 0, 1, 0, 0});
  EXPECT_EQ(off.transform.m[4], 3.01);

  // Scale by 2, then move: the move is applied after the placement.
  doc::SmartObject scaled = smart_with({2, 0, 0, 2, 1, 1});
  // In the other order the move would be scaled too and end at (21, 41) instead of (11, 21).
  transform_placement(scaled, {1, 0, 0, 1, 10, 20});
  EXPECT_EQ(scaled.transform.m, (std::array<double, 6>{2, 0, 0, 2, 11, 21}));
  // It sends (x, y) to (-y, x), so the offset (11, 21) becomes (-21, 11) and the column (2, 0)
  // becomes (0, 2).
  transform_placement(scaled, {0, 1, -1, 0, 0, 0});  // a quarter turn
  EXPECT_EQ(scaled.transform.m, (std::array<double, 6>{0, 2, -2, 0, -21, 11}));

  // A projective placement composes as M · H: its last row stays.
  doc::SmartObject projective;
  set_placement(projective, {1, 0, 0, 0, 1, 0, 0.5, 0, 1});
  transform_placement(projective, {1, 0, 0, 1, 5, 7});
  ASSERT_TRUE(projective.perspective);
  // The first row gains 5 times the last row and the second gains 7 times it: 1 + 5 · 0.5 = 3.5
  // and 0 + 7 · 0.5 = 3.5.
  EXPECT_EQ(*projective.perspective, (std::array<double, 9>{3.5, 0, 5, 3.5, 1, 7, 0.5, 0, 1}));
}

TEST(SmartPlacement, WholePixelMovesCarryPixelsAndMask) {
  doc::SmartObject s = smart_with({1, 0, 0, 1, 3.0000000001, 0});
  s.cache = painted({0, 0, 4, 4});
  doc::LayerMask mask = doc::LayerMask::hide_all();
  const float white[1] = {1};
  mask.surface.fill_rect({1, 1, 2, 2}, white);
  mask.linked = false;  // moved all the same
  s.filter_mask = mask;
  // The sum 3.0000000001 + 5 is snapped as well, which is why exactly 8 is expected below.
  shift_smart(s, 5, -2);
  EXPECT_EQ(s.transform.m, (std::array<double, 6>{1, 0, 0, 1, 8, -2}));
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{5, -2, 9, 2}));
  EXPECT_EQ(s.filter_mask->surface.content_bounds(), (geom::Rect{6, -1, 7, 0}));

  // Never rendered: the placement and the mask move, nothing else appears.
  doc::SmartObject bare = smart_with({1, 0, 0, 1, 0, 0});
  // The first object took its own copy, so this mask still has its white pixel at (1, 1).
  bare.filter_mask = mask;
  shift_smart(bare, 1, 1);
  EXPECT_FALSE(bare.cache);
  EXPECT_EQ(bare.transform.m[4], 1);
  EXPECT_EQ(bare.filter_mask->surface.content_bounds(), (geom::Rect{2, 2, 3, 3}));

  // A move by nothing still snaps the placement.
  doc::SmartObject zero = smart_with({1, 0, 0, 1, 3.0000000001, 0});
  shift_smart(zero, 0, 0);
  EXPECT_EQ(zero.transform.m[4], 3);
}

// The half-pixel offset is too far from a whole number to be snapped, so it must survive a
// whole-pixel move while the cached pixels stay on the grid.
doc::Layer smart_layer(const geom::Rect& cache) {
  doc::SmartObject s;
  s.transform.m = {1, 0, 0, 1, 0.5, 0};
  s.cache = painted(cache);
  return doc::Layer("S", doc::LayerContent(std::move(s)));
}

doc::Layer fill_layer() {
  return doc::Layer("F", doc::LayerContent(doc::Fill{color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1}}));
}

TEST(SmartPlacement, MovingAGroupMovesEveryDescendant) {
  doc::Layer text("T", doc::LayerContent(doc::TextLayer{}));
  text.content.text()->transform.m = {2, 0, 0, 2, 1, 1};
  text.content.text()->cache = painted({0, 0, 2, 2});
  doc::vector::ShapeLayer shape;
  shape.path.subpaths.push_back({});
  shape.path.subpaths[0].knots.push_back(doc::vector::Knot::corner({1, 1}));
  // The shape holds its geometry twice, as path knots and as live parameters, and both must move
  // or they would disagree. The four numbers are x, y, width and height, unlike the edges of a
  // Rect, so a move by (10, 20) changes just the first two.
  shape.live = doc::vector::LiveRect{{1, 1, 10, 10}, {}};
  shape.cache = painted({1, 1, 11, 11});
  doc::Layer shaped("Sh", doc::LayerContent(std::move(shape)));
  doc::Layer raster = painted_layer("R", {0, 0, 3, 3});
  // The mask reveals everything but one black pixel, and the bounds checked later are those of
  // that pixel.
  raster.mask = doc::LayerMask::reveal_all();
  const float black[1] = {0};
  raster.mask->surface.fill_rect({0, 0, 1, 1}, black);
  doc::Layer group = engine::test::group_layer(
      "G", {raster, engine::test::group_layer("Inner", {smart_layer({0, 0, 2, 2}), text, shaped, fill_layer()})});

  doc::Layer unmoved = group;
  shift_layer(unmoved, 0, 0);
  EXPECT_EQ(unmoved.content.group()->children[1].content.group()->children[0].content.smart()->transform.m[4], 0.5);

  shift_layer(group, 10, 20);
  const auto& children = group.content.group()->children;
  EXPECT_EQ(children[0].content.raster()->content_bounds(), (geom::Rect{10, 20, 13, 23}));
  EXPECT_EQ(children[0].mask->surface.content_bounds(), (geom::Rect{10, 20, 11, 21}));
  const auto& inner = children[1].content.group()->children;
  const doc::SmartObject& s = *inner[0].content.smart();
  EXPECT_EQ(s.transform.m, (std::array<double, 6>{1, 0, 0, 1, 10.5, 20}));
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{10, 20, 12, 22}));
  const doc::TextLayer& t = *inner[1].content.text();
  EXPECT_EQ(t.transform.m, (std::array<double, 6>{2, 0, 0, 2, 11, 21}));
  EXPECT_EQ(t.cache->content_bounds(), (geom::Rect{10, 20, 12, 22}));
  const doc::vector::ShapeLayer& sh = *inner[2].content.shape();
  EXPECT_EQ(sh.path.subpaths[0].knots[0].anchor, (geom::Point{11, 21}));
  EXPECT_EQ(std::get<doc::vector::LiveRect>(*sh.live).rect, (std::array<double, 4>{11, 21, 10, 10}));
  EXPECT_EQ(sh.cache->content_bounds(), (geom::Rect{11, 21, 21, 31}));
  // A fill has no position, so the move must leave it equal to a fresh one.
  EXPECT_EQ(inner[3].content, fill_layer().content);
}

TEST(SmartPlacement, SubtreeBounds) {
  const geom::Rect canvas{0, 0, 64, 64};
  doc::Layer never_rendered("S", doc::LayerContent(doc::SmartObject{}));
  struct Case {
    const char* what;
    doc::Layer layer;
    geom::Rect bounds;
  };
  // A layer without pixels adds nothing, a fill counts as the whole canvas, and a smart object
  // counts by its cache. With the fill, (0, 0)-(64, 64) joined to (70, 70)-(80, 80) gives (0,
  // 0)-(80, 80), so bounds may reach past the canvas.
  const Case cases[] = {
      {"empty group", engine::test::group_layer("G", {}), {}},
      {"group of empty layers", engine::test::group_layer("G", {engine::test::pixel_layer("P"), never_rendered}), {}},
      {"group with a fill layer", engine::test::group_layer("G", {painted_layer("P", {70, 70, 80, 80}), fill_layer()}),
       {0, 0, 80, 80}},
      {"union of children",
       engine::test::group_layer("G", {painted_layer("P", {2, 3, 4, 5}), smart_layer({10, 1, 12, 2})}),
       {2, 1, 12, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(subtree_bounds(c.layer, canvas), c.bounds);
  }
}

TEST(SmartPlacement, TheSessionsLayerMoveCarriesSmartObjects) {
  doc::Layer layer = smart_layer({0, 0, 2, 2});
  // The service takes the layer, not the smart object inside it.
  engine::services().shift_smart(layer, 3, 4);
  const doc::SmartObject& s = *layer.content.smart();
  EXPECT_EQ(s.transform.m, (std::array<double, 6>{1, 0, 0, 1, 3.5, 4}));
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{3, 4, 5, 6}));
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

namespace ostrel::cmds::smart_cmds {
namespace {

TEST(SmartPlacement, AligningASmartObjectMovesItsPixelsAndPlacement) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer({0, 0, 10, 10}));
  session.add_document(std::move(d), std::nullopt);
  // The command's parameters name no layer, so the active one is what gets aligned.
  session.active_doc()->active = session.active_doc()->document().layers[0].id;
  auto r = session.execute("layer.align.rightEdges", base::json::Value{{"to", "canvas"}});
  ASSERT_TRUE(r) << r.error().message();
  const doc::SmartObject& s = *session.active_doc()->document().layers[0].content.smart();
  // The distance comes from the pixel bounds, 64 - 10 = 54, and the same 54 is added to the
  // placement, whose half pixel stays: 0.5 + 54 = 54.5.
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{54, 0, 64, 10}));
  EXPECT_EQ(s.transform.m, (std::array<double, 6>{1, 0, 0, 1, 54.5, 0}));
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
