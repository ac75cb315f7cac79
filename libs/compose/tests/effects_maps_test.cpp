// Map building: the record's slots, the shadow, glow and satin masks, noise, the stroke fields and
// boxes, and cropping.

#include <gtest/gtest.h>

#include <limits>

#include "effects/distance.hpp"
#include "effects/maps.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose::effects {
namespace {

using namespace testing;  // NOLINT: the fixtures
using doc::Layer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Kept in a function static so the returned reference stays valid for every caller. No layer in
// these tests uses a pattern, so an empty list is enough.
const pattern::PreparedPatterns& no_patterns() {
  static const pattern::PreparedPatterns p({}, color::SampleSpace());
  return p;
}

// A w × h coverage map holding 1 inside the rectangle `r` and 0 elsewhere.
Map box_map(std::size_t w, std::size_t h, const Rect& r) {
  Map m(std::vector<float>(w * h, 0.0f), w, h);
  // No clipping here: `r` must lie inside the w × h map, or the index runs past the data. The
  // upper bounds are exclusive, so {5, 5, 15, 15} fills columns and rows 5 to 14.
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) m.data[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = 1.0f;
  }
  return m;
}

// `rect` places the coverage in the document and must have the map's own size, as an 80 × 80 map
// goes with {100, 100, 180, 180}. The default angle and altitude stand for the document's global
// light.
FxMaps build(const Layer& layer, const Map& coverage, const Rect& rect, float angle = 120, float altitude = 30) {
  return build_maps_prepared(layer, coverage.data, rect, {0, 0}, no_patterns(), angle, altitude);
}

// Returns a copy, so a test can change distance or lighting without touching the effect. The
// result of `get` is dereferenced unchecked: pass only drop shadows.
fx::Shadow shadow_of(const Effect& e) { return *e.get<EffectKind::DropShadow>(); }

TEST(EffectsMaps, SlotsFollowTheEnabledEffects) {
  const Map cov = box_map(20, 20, {5, 5, 15, 15});
  const Rect rect{0, 0, 20, 20};
  const Layer none("l", doc::LayerContent(raster::Surface(kRgbaF)));
  const FxMaps empty = build(none, cov, rect);
  EXPECT_TRUE(empty.per_effect.empty());
  EXPECT_TRUE(empty.bevel_sides.empty());
  EXPECT_TRUE(empty.stroke_boxes.empty());
  EXPECT_FALSE(empty.inside || empty.outside_near || empty.outside_far);

  // Four effects go in and this one is disabled, so three slots come out. Code that pairs slots
  // with effects has to skip disabled ones in the same way.
  Effect off = drop_shadow(0, 1, 1);
  off.common()->enabled = false;
  const Layer l = with_effects(solid_layer({1, 0, 0, 1}, {5, 5, 15, 15}),
                               {color_overlay(rgb(0, 1, 0)), off, drop_shadow(0, 1, 1),
                                Effect::make<EffectKind::BevelEmboss>(
                                    bevel(fx::BevelStyle::OuterBevel, fx::BevelTechnique::Smooth, 3))});
  const FxMaps m = build(l, cov, rect);
  ASSERT_EQ(m.per_effect.size(), 3u);
  EXPECT_TRUE(m.per_effect[0].empty());  // the overlay
  EXPECT_EQ(m.per_effect[1].size(), 1u);  // the enabled shadow takes slot 1
  EXPECT_EQ(m.per_effect[2].size(), 2u);
  // One entry per slot, in step with `per_effect`: 0 for the overlay and the shadow, 1 for the
  // outer bevel.
  EXPECT_EQ(m.bevel_sides, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(m.rect, rect);
  EXPECT_EQ(m.alpha.data, cov.data);

  // An empty rectangle gives maps with no samples.
  const FxMaps nothing = build(l, Map(), Rect{});
  // The slots survive an empty rectangle: the shadow still has its one map to index, it just holds
  // no samples.
  EXPECT_TRUE(nothing.alpha.data.empty());
  EXPECT_TRUE(nothing.per_effect[1][0].data.empty());
}

TEST(EffectsMaps, ShadowOffsetsAndGlobalLight) {
  Map one(std::vector<float>(30 * 30, 0.0f), 30, 30);
  one.data[10 * 30 + 10] = 1.0f;
  // 120° at 10 pixels: 5 right (−cos 120° · 10) and 9 down (sin 120° · 10 = 8.66).
  const Map m = shadow_map(one, shadow_of(drop_shadow(120, 10, 0)), false, 0, 0, 0.0f);
  // The source pixel (10, 10) lands on (15, 19). The count of one shows that the offset is rounded
  // to whole pixels, since a fractional shift would share the 1 among neighbours.
  EXPECT_EQ(m.data[19 * 30 + 15], 1.0f);
  EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 1.0f), 1);
  // Its own angle of 0 would move the pixel 10 to the left. With the flag set, the last argument,
  // 120, replaces it and the map equals the first one.
  fx::Shadow global = shadow_of(drop_shadow(0, 10, 0));
  global.use_global_light = true;
  EXPECT_EQ(shadow_map(one, global, false, 0, 0, 120.0f).data, m.data);

  // Spread 1: pure dilation by the size, no blur.
  const Map spread = shadow_map(one, shadow_of(drop_shadow(0, 0, 2, 1.0f)), false, 0, 0, 0.0f);
  // With size 2 the pixel at column 10 grows to column 12 at full strength, and column 13, three
  // away, gets nothing.
  EXPECT_EQ(spread.data[10 * 30 + 12], 1.0f);
  EXPECT_EQ(spread.data[10 * 30 + 13], 0.0f);
}

TEST(EffectsMaps, InnerShadowReadsOutsideAsOutsideTheShape) {
  const Map full(std::vector<float>(8 * 4, 1.0f), 8, 4);
  fx::Shadow s = shadow_of(drop_shadow(0, 0, 0));
  // An inner shadow's mask is the inverse of the shifted coverage, so a full map that is not moved
  // gives 0 throughout, even along its borders.
  for (const float v : shadow_map(full, s, true, 0, 0, 0).data) EXPECT_EQ(v, 0.0f);
  s.distance = 5;  // angle 0: the content moves 5 to the left; the right columns fill from outside
  const Map m = shadow_map(full, s, true, 0, 0, 0);
  // Column x now reads source column x + 5. Columns 0 to 2 read 5 to 7, still covered, and give 0;
  // from column 3 on the source is 8 or more, past the map, and gives 1.
  for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(m.data[2 * 8 + x], x >= 3 ? 1.0f : 0.0f) << x;
}

TEST(EffectsMaps, GlowMasks) {
  const Map cov = box_map(40, 40, {15, 15, 25, 25});
  fx::Glow precise = glow(6, rgb(1, 1, 1), fx::GlowTechnique::Precise);
  const Map m = glow_map(cov, precise, false, 0, 0);
  EXPECT_EQ(m.data[20 * 40 + 20], 1.0f);
  // The shape ends at column 25, so this is the first pixel outside it: 0.5 · 6/7 ≈ 0.429. Column
  // 31 has its centre at 31.5, 6.5 from the edge, while column 30 is 5.5 out and still faintly
  // lit.
  EXPECT_FLOAT_EQ(m.data[20 * 40 + 25], 0.5f * (1.0f - 1.0f / 7.0f));  // next to the shape
  EXPECT_EQ(m.data[20 * 40 + 31], 0.0f);                               // size + 0.5 out: nothing
  EXPECT_GT(m.data[20 * 40 + 30], 0.0f);

  fx::Glow edge = glow(4, rgb(1, 1, 1));
  edge.range = 0.5f;
  fx::Glow center = edge;
  center.source = fx::GlowSource::Center;
  const Map e = glow_map(cov, edge, true, 0, 0);
  const Map c = glow_map(cov, center, true, 0, 0);
  // Centre = (1 − the edge glow's table output) × coverage: recover the table output from the edge.
  for (std::size_t i = 0; i < cov.data.size(); ++i) {
    // The relation is checked only where coverage is 1, because the product with coverage makes
    // the centre glow 0 outside, whatever the edge glow holds there.
    if (cov.data[i] == 1.0f) { EXPECT_NEAR(c.data[i], 1.0f - e.data[i], 1e-6f) << i; }
  }
  EXPECT_EQ(c.data[0], 0.0f);
}

TEST(EffectsMaps, NoiseIsFixedByPositionAndLiftsNothing) {
  const Map base = box_map(16, 16, {4, 4, 12, 12});
  // Amounts that are zero, negative or not finite must leave the map bit for bit as it was.
  for (const float amount : {0.0f, -0.5f, std::numeric_limits<float>::infinity(), kNaN}) {
    Map m = base;
    add_noise(m, amount, 0, 0);
    EXPECT_EQ(m.data, base.data) << amount;
  }
  Map m = base;
  // Halving puts the covered samples at 0.5, away from both ends of the range, so noise has room
  // to change them.
  for (float& v : m.data) v *= 0.5f;
  Map whole = m;
  add_noise(whole, 0.4f, 100, 200);
  EXPECT_NE(whole.data, m.data);
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    // Samples at 0 stay 0, so noise cannot make an effect appear where its mask is empty.
    if (m.data[i] == 0.0f) { EXPECT_EQ(whole.data[i], 0.0f); }
  }
  // The right half alone, placed at its own corner, gets the very same values.
  Map right(std::vector<float>(8 * 16), 8, 16);
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 0; x < 8; ++x) right.data[y * 8 + x] = m.data[y * 16 + 8 + x];
  }
  // The half starts at column 8, hence the corner 100 + 8 = 108. Noise has to follow document
  // position, not the index within the map, or an area built in pieces would show seams.
  add_noise(right, 0.4f, 108, 200);
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(right.data[y * 8 + x], whole.data[y * 16 + 8 + x]);
  }
}

TEST(EffectsMaps, Satin) {
  const Map cov = box_map(20, 20, {5, 5, 15, 15});
  fx::Satin s;
  s.common = common();
  s.distance = 0;  // counts as 1
  const Map m = satin_map(cov, s);
  // At (10, 10) both shifted copies read 1 and their difference is 0. Inverting, below, turns that
  // same sample into 1.
  EXPECT_EQ(m.data[10 * 20 + 10], 0.0f);  // both copies agree deep inside
  EXPECT_EQ(m.data[0], 0.0f);             // outside the coverage
  EXPECT_GT(*std::max_element(m.data.begin(), m.data.end()), 0.0f);
  s.invert = true;
  EXPECT_EQ(satin_map(cov, s).data[10 * 20 + 10], 1.0f);
}

TEST(EffectsMaps, StrokeFieldsAndBoxes) {
  const Map cov = box_map(80, 80, {30, 30, 50, 50});
  const Rect rect{100, 100, 180, 180};
  const Layer base = solid_layer({1, 0, 0, 1}, {130, 130, 150, 150});
  fx::Gradient g;
  struct Case {
    std::vector<Effect> effects;
    bool near, far;
  };
  // What counts is the outward reach: a centred stroke of 30 reaches 15 and uses the near field,
  // one of 40 reaches 20 and needs the far one. An inside stroke needs neither, and widths 10 and
  // 25 together need both.
  const Case cases[] = {
      {{stroke(30, fx::StrokePosition::Center, rgb(0, 0, 0))}, true, false},
      {{stroke(40, fx::StrokePosition::Center, rgb(0, 0, 0))}, false, true},
      {{stroke(40, fx::StrokePosition::Inside, rgb(0, 0, 0))}, false, false},
      {{stroke(10, fx::StrokePosition::Outside, rgb(0, 0, 0)), stroke(25, fx::StrokePosition::Outside, rgb(0, 0, 0))},
       true, true},
  };
  for (const Case& c : cases) {
    const FxMaps m = build(with_effects(base, c.effects), cov, rect);
    EXPECT_TRUE(m.inside.has_value());
    EXPECT_EQ(m.outside_near.has_value(), c.near);
    EXPECT_EQ(m.outside_far.has_value(), c.far);
    EXPECT_FALSE(m.local_near || m.local_far);  // not a shape layer
  }
  // Gradient strokes of one outward width share a box; an Inside one gets the coverage's box.
  const FxMaps m = build(with_effects(base, {stroke(6, fx::StrokePosition::Outside, fx::FxPaint(g)),
                                             stroke(12, fx::StrokePosition::Center, fx::FxPaint(g)),
                                             stroke(4, fx::StrokePosition::Inside, fx::FxPaint(g))}),
                         cov, rect);
  // Outside 6 and Center 12 both reach 6 outward and share the first box; the Inside stroke
  // reaches 0 and gets the second. Boxes are in document coordinates, so map column 30 becomes 100
  // + 30 = 130.
  ASSERT_EQ(m.stroke_boxes.size(), 2u);
  EXPECT_EQ(m.stroke_boxes[0].width, 6.0f);
  EXPECT_EQ(m.stroke_boxes[0].box, (Rect{125, 125, 155, 155}));
  EXPECT_EQ(m.stroke_boxes[1].width, 0.0f);
  EXPECT_EQ(m.stroke_boxes[1].box, (Rect{130, 130, 150, 150}));
  // Nothing covered: the box is the rectangle itself.
  const FxMaps blank = build(with_effects(base, {stroke(6, fx::StrokePosition::Outside, fx::FxPaint(g))}),
                             Map(std::vector<float>(80 * 80, 0.0f), 80, 80), rect);
  EXPECT_EQ(blank.stroke_boxes[0].box, rect);
}

TEST(EffectsMaps, CropOutsideTheRecordIsFill) {
  FxMaps m;
  m.rect = {0, 0, 4, 2};
  const std::vector<float> plane{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(m.crop_vec(plane, {10, 10, 12, 11}, 1e9f), (std::vector<float>{1e9f, 1e9f}));
  // The region is 3 wide and 2 high. Its first row takes columns 2 and 3 of plane row 1, which are
  // 7 and 8, then fill for column 4; its second row lies below the record and is all fill.
  EXPECT_EQ(m.crop_vec(plane, {2, 1, 5, 3}, 0.0f), (std::vector<float>{7, 8, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace ostrel::compose::effects
