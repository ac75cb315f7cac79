#include <gtest/gtest.h>

#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using doc::Knockout;
using doc::Layer;
using testing::at;
using testing::document;
using testing::expect_near;
using testing::render_all;
using testing::solid_layer;

constexpr geom::Rect kAll{0, 0, 32, 8};
const Rgba kWhite{1, 1, 1, 1};
const Rgba kBlue{0, 0, 1, 1};
const Rgba kClear{0, 0, 0, 0};

Layer background(const Rgba& c) {
  Layer bg = solid_layer(c, kAll);
  bg.locks.transparency = true;
  bg.locks.position = true;
  return bg;
}

// Knocks out over x < 16 and draws nothing itself.
Layer knockout_layer(Knockout k) {
  Layer l = solid_layer({1, 0, 0, 1}, {0, 0, 16, 8});
  l.advanced.knockout = k;
  l.fill_opacity = 0;
  return l;
}

TEST(AdvancedKnockout, AtTheRootItRevealsTheBackgroundAlone) {
  for (const Knockout k : {Knockout::Deep, Knockout::Shallow}) {
    SCOPED_TRACE(k == Knockout::Deep ? "deep" : "shallow");
    Layer bg = background(kWhite);
    const Layer mid = solid_layer(kBlue, kAll);
    Buffer b = render_all(document(32, 8, {bg, mid, knockout_layer(k)}));
    EXPECT_EQ(at(b, 4, 4), kWhite);
    EXPECT_EQ(at(b, 20, 4), kBlue);

    // Unlocked, the bottom layer is an ordinary layer and the knockout reveals transparency.
    bg.locks.position = false;
    b = render_all(document(32, 8, {bg, mid, knockout_layer(k)}));
    EXPECT_EQ(at(b, 4, 4), kClear);

    // A hidden Background shows nothing through the knockout either.
    bg = background(kWhite);
    bg.visible = false;
    b = render_all(document(32, 8, {bg, mid, knockout_layer(k)}));
    EXPECT_EQ(at(b, 4, 4), kClear);

    // Clipped or not a pixel layer: no Background.
    bg = background(kWhite);
    bg.clipped = true;
    b = render_all(document(32, 8, {bg, mid, knockout_layer(k)}));
    EXPECT_EQ(at(b, 4, 4), kClear);
  }
}

TEST(AdvancedKnockout, DeepTargetOfContexts) {
  const pattern::PreparedPatterns patterns({}, color::SampleSpace());
  // A layer rendered alone has no document and so no Background.
  const Ctx alone(patterns, kAll);
  const Buffer t = advanced::deep_target(alone, {2, 2, 6, 5});
  EXPECT_EQ(t.rect, geom::Rect(2, 2, 6, 5));
  ASSERT_EQ(t.pixels.size(), 12u);
  for (const Rgba& p : t.pixels) EXPECT_EQ(p, kClear);

  // The Background is composited with its own opacity and blend mode onto transparency.
  Layer bg = background({0.2f, 0.4f, 0.6f, 1});
  bg.opacity = 0.5f;
  const doc::Document d = document(32, 8, {bg, solid_layer(kBlue, kAll)});
  const Ctx ctx(d, patterns);
  expect_near(at(advanced::deep_target(ctx, kAll), 3, 3), {0.2f, 0.4f, 0.6f, 0.5f});

  // A Multichannel document starts from the ink preview of the region.
  const doc::Document multi =
      document(32, 8, {solid_layer(kBlue, kAll)}, SampleType::U8, ColorMode::Multichannel);
  const pattern::PreparedPatterns multi_patterns(
      {}, color::SampleSpace(color::ColorMode::Multichannel, color::SampleType::U8, nullptr));
  const Ctx multi_ctx(multi, multi_patterns);
  EXPECT_EQ(advanced::deep_target(multi_ctx, kAll).pixels, multichannel::inks(multi_ctx, kAll).pixels);
}

TEST(AdvancedKnockout, ShapeFollowsTransparencyShapesAndMasks) {
  const pattern::PreparedPatterns patterns({}, color::SampleSpace());
  const Ctx ctx(patterns, kAll);
  const geom::Rect r{0, 0, 32, 1};
  Layer half = solid_layer({1, 0, 0, 0.5f}, {0, 0, 16, 8});
  doc::Layer adj("adjustment", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{})));
  const doc::LayerMask mask = testing::grey_mask(0, 1, {0, 0, 8, 8});

  // With transparency shapes: the content's alpha, masks included.
  std::vector<float> s = advanced::knockout_shape(half, r, ctx);
  ASSERT_EQ(s.size(), 32u);
  EXPECT_EQ(s[4], 0.5f);
  EXPECT_EQ(s[20], 0.0f);
  half.mask = mask;
  s = advanced::knockout_shape(half, r, ctx);
  EXPECT_EQ(s[4], 0.5f);
  EXPECT_EQ(s[10], 0.0f);

  // Without: the whole masked area, whatever the pixels.
  half.advanced.transparency_shapes = false;
  s = advanced::knockout_shape(half, r, ctx);
  EXPECT_EQ(s[4], 1.0f);
  EXPECT_EQ(s[10], 0.0f);
  half.mask.reset();
  EXPECT_EQ(advanced::knockout_shape(half, r, ctx), std::vector<float>(32, 1.0f));

  // An adjustment layer has no content: its mask, or everywhere.
  EXPECT_EQ(advanced::knockout_shape(adj, r, ctx), std::vector<float>(32, 1.0f));
  adj.mask = mask;
  s = advanced::knockout_shape(adj, r, ctx);
  EXPECT_EQ(s[4], 1.0f);
  EXPECT_EQ(s[10], 0.0f);
}

TEST(AdvancedKnockout, TransparencyShapesOffKnocksOutTheWholeRegion) {
  Layer bg = background(kWhite);
  Layer knock = solid_layer({1, 0, 0, 0.5f}, {0, 0, 16, 8});
  knock.advanced.knockout = Knockout::Deep;
  knock.fill_opacity = 0;
  const Layer mid = solid_layer(kBlue, kAll);
  Buffer b = render_all(document(32, 8, {bg, mid, knock}));
  expect_near(at(b, 4, 4), {0.5f, 0.5f, 1, 1});  // half knocked out by the half transparent pixels
  EXPECT_EQ(at(b, 20, 4), kBlue);
  knock.advanced.transparency_shapes = false;
  b = render_all(document(32, 8, {bg, mid, knock}));
  EXPECT_EQ(at(b, 4, 4), kWhite);
  EXPECT_EQ(at(b, 20, 4), kWhite);
}

}  // namespace
}  // namespace ostrel::compose
