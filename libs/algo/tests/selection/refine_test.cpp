// The Refine Edge brush map and the matting pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/algo/matting/refine.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "support.hpp"

namespace ostrel::algo::matting {
namespace {

using brush::EdgeBrush;
using brush::EdgeStroke;
using geom::Rect;

const Rect kCanvas{0, 0, 400, 300};

TEST(RefineBrush, OneDabAndItsBox) {
  // Rectangles exclude their right and bottom edges: 7 to 13 is three pixels to each side of the
  // centre, half the size of 4 plus one for the soft rim.
  const auto b = EdgeBrush::make(std::vector<EdgeStroke>{{{{10, 10}}, 4, true}}, kCanvas);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bounds, (Rect{7, 7, 13, 13}));
  const auto v = b->read({10, 10, 13, 11});
  EXPECT_EQ(v[0], 1.0f);
  // Coverage is kept in steps of 1/127, so the partly covered pixel can be compared exactly.
  EXPECT_EQ(v[1], 117.0f / 127.0f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(b->estimate_radius, 4u);
  // Reading outside the bounds is allowed and gives zeros.
  EXPECT_EQ(b->read({0, 0, 3, 1}), std::vector<float>(3, 0.0f));
}

TEST(RefineBrush, SizesStrokesAndBudget) {
  // Even a size of 0.2 gives a box of 4 × 4 pixels rather than an empty one.
  const std::vector<EdgeStroke> tiny{{{{50, 50}}, 0.2f, true}};
  const auto t = EdgeBrush::make(tiny, kCanvas);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bounds, (Rect{48, 48, 52, 52}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(EdgeBrush::make(std::vector<EdgeStroke>{{{{50, 50}}, nan, true}}, kCanvas));
  EXPECT_FALSE(EdgeBrush::make(std::vector<EdgeStroke>{{{{nan, 50}}, 5, true}}, kCanvas));
  // A dab of size 5 at -500 cannot touch the canvas, and a brush that paints nothing is refused
  // like one with a NaN size or position.
  EXPECT_FALSE(EdgeBrush::make(std::vector<EdgeStroke>{{{{-500, -500}}, 5, true}}, kCanvas));
  // Full-coverage subtract over add leaves −127; half coverage leaves 0.
  const auto both = EdgeBrush::make(std::vector<EdgeStroke>{{{{100, 100}, {120, 100}}, 10, true},
                                                             {{{100, 100}, {120, 100}}, 10, false}},
                                    kCanvas);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->read({110, 100, 111, 101})[0], -1.0f);
  // With nothing above zero left after the subtraction, the painted bounds are empty although the
  // brush itself exists.
  EXPECT_EQ(both->painted_bounds, Rect{});
  const auto only_subtract = EdgeBrush::make(std::vector<EdgeStroke>{{{{30, 30}}, 6, false}}, kCanvas);
  ASSERT_TRUE(only_subtract);
  EXPECT_EQ(only_subtract->painted_bounds, Rect{});
  // A subtracting stroke of size 6 does not raise the radius, which stays at 4. Added strokes
  // round theirs up, 10.5 to 11, and are capped at 64.
  EXPECT_EQ(only_subtract->estimate_radius, 4u);
  EXPECT_EQ(EdgeBrush::make(std::vector<EdgeStroke>{{{{60, 60}}, 100, true}}, kCanvas)->estimate_radius, 64u);
  EXPECT_EQ(EdgeBrush::make(std::vector<EdgeStroke>{{{{60, 60}}, 10.5f, true}}, kCanvas)->estimate_radius, 11u);
  // The stroke sweeps about 50000 × 5000 = 250 million pixels. The budget counts that area
  // although the canvas is only 400 × 300.
  const EdgeStroke huge{{{0, 0}, {50000, 0}}, 5000, true};
  EXPECT_GT(brush::stroke_area(std::span(&huge, 1)), brush::AREA_BUDGET);
  EXPECT_FALSE(EdgeBrush::make(std::span(&huge, 1), kCanvas));
}

// A bright disc on a dark ground with a soft rim, seen through a sampler.
raster::Surface disc_layer() {
  raster::Surface s(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::F32, true});
  std::vector<float> px;
  for (std::int32_t y = 0; y < kCanvas.y1; ++y) {
    for (std::int32_t x = 0; x < kCanvas.x1; ++x) {
      const float d = std::hypot(static_cast<float>(x) - 200.0f, static_cast<float>(y) - 150.0f);
      // The rim is 3 pixels wide: t is 1 up to 87 pixels from the centre, 0.5 at 88.5 and 0 from
      // 90 on.
      const float t = std::clamp(90.0f - d, 0.0f, 3.0f) / 3.0f;
      px.insert(px.end(), {0.1f + 0.8f * t, 0.2f + 0.6f * t, 0.15f + 0.7f * t, 1.0f});
    }
  }
  s.write_region(kCanvas, px);
  return s;
}

std::shared_ptr<const selection::Region> box_region(const Rect& r) {
  return std::make_shared<const selection::Region>(selection::Region{std::vector<std::uint8_t>(r.area(), 255), r});
}

TEST(RefineEdge, ZeroSettingsGiveTheMaskBack) {
  const raster::Surface layer = disc_layer();
  const segment::SurfaceSampler sampler(layer);
  const Rect box{120, 80, 290, 230};
  const auto region = box_region(box);
  // With all settings zero and no brush the bytes must come back exactly. A box wholly off the
  // canvas gives no result instead of an empty region.
  const auto out = refine_mask_with(sampler, region_reader(region), box, kCanvas, {}, nullptr, morph);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rect, box);
  EXPECT_EQ(out->mask, region->mask);
  EXPECT_FALSE(refine_mask_with(sampler, region_reader(region), {500, 500, 600, 600}, kCanvas, {}, nullptr, morph));
}

TEST(RefineEdge, TheBandFollowsTheImageEdge) {
  const raster::Surface layer = disc_layer();
  const segment::SurfaceSampler sampler(layer);
  // The mask's left edge lies 4 pixels inside the disc's bright part: refined, it moves out to the
  // colour edge, while the dark ground stays unselected.
  const Rect box{116, 100, 200, 200};
  const auto region = box_region(box);
  const RefineParams p{8, 0, 0, 0, 0, false};
  const auto out = refine_mask_with(sampler, region_reader(region), box, kCanvas, p, nullptr, morph);
  ASSERT_TRUE(out);
  // Along row 150 the rim runs from x = 110 to 113. Pixel 114 is bright but outside the mask and
  // has to be gained; 108 is dark ground within reach of the band and must stay low.
  EXPECT_EQ(out->at(150, 150), 1.0f);
  EXPECT_GT(out->at(114, 150), 0.5f);
  EXPECT_LT(out->at(108, 150), 0.2f);
  // Each setting is non-zero here, so that no step is left out of the comparison between worker
  // counts.
  test::expect_same_for_thread_counts(
      [&] { return *refine_mask_with(sampler, region_reader(region), box, kCanvas, {12, 30, 2, 20, 35, true}, nullptr, morph); });
}

TEST(RefineEdge, HaloAndShift) {
  EXPECT_EQ((RefineParams{0, 0, 0, 0, 0, false}.halo()), 2);
  // The radius is rounded up before it is doubled: 2.5 counts as 3, which gives 8 with the fixed
  // margin of 2.
  EXPECT_EQ((RefineParams{2.5f, 0, 0, 0, 0, false}.halo()), 2 * 3 + 2);
  EXPECT_EQ((RefineParams{250, 100, 0, 0, 100, true}.halo()), 250 + 2 + 12 + 64);
  // shift 50 with radius 5: the mean of the 2- and 3-pixel dilations.
  const raster::Surface layer = disc_layer();
  const segment::SurfaceSampler sampler(layer);
  const Rect box{100, 100, 110, 110};
  const auto region = box_region(box);
  const auto grown = refine_mask_with(sampler, region_reader(region), box, kCanvas, {0, 0, 0, 0, 50, false}, nullptr,
                                      [](std::span<const float> v, std::uint64_t w, std::uint64_t h, std::uint64_t r, bool d) {
                                        return morph(v, w, h, r, d);
                                      });
  ASSERT_TRUE(grown);
  // d = 50 % of max(radius, 4) = 2: exactly the 2-pixel octagon.
  EXPECT_EQ(grown->rect, (Rect{98, 98, 112, 112}));
  // Seen from the box's corner pixel (100, 100) this is the offset (2, 2), which the octagon of
  // radius 2 leaves out; (99, 98) is the offset (1, 2), which it includes.
  EXPECT_EQ(grown->at(98, 98), 0.0f);
  EXPECT_EQ(grown->at(99, 98), 1.0f);
}

TEST(RefineEdge, NegativeBrushKeepsTheMaskAndPositiveBrushEstimates) {
  const raster::Surface layer = disc_layer();
  const segment::SurfaceSampler sampler(layer);
  const Rect box{110, 60, 290, 240};
  const auto region = box_region(box);
  const RefineParams p{10, 0, 0, 0, 0, false};
  // The stroke runs down the mask's left edge at x = 110. At (112, 170) the picture is already
  // dark, 90.2 pixels from the disc's centre, so only the brush explains why the mask's 1 stands
  // there.
  const auto keep = EdgeBrush::make(std::vector<EdgeStroke>{{{{110, 150}, {110, 200}}, 40, false}}, kCanvas);
  const auto out = refine_mask_with(sampler, region_reader(region), box, kCanvas, p, &*keep, morph);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->at(112, 170), 1.0f);
  EXPECT_EQ(out->at(108, 170), 0.0f);
  // A positive stroke over the disc's rim outside the square: the colour line puts the dark
  // ground at 0 and the disc at 1.
  const auto add = EdgeBrush::make(std::vector<EdgeStroke>{{{{200, 150}, {330, 150}}, 30, true}}, kCanvas);
  // The radius is 0, so there is no band along the mask's edge and the estimate comes from the
  // painted area alone. It may reach past the box: x = 320 lies beyond its right edge at 290.
  const auto est = refine_mask_with(sampler, region_reader(region), box, kCanvas, {0, 0, 0, 0, 0, false}, &*add, morph);
  ASSERT_TRUE(est);
  EXPECT_EQ(est->at(320, 150), 0.0f);
  EXPECT_EQ(est->at(250, 150), 1.0f);
}

TEST(RefineEdge, EdgeWidthOfARamp) {
  segment::RgbImage ramp{{}, 20, 5};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 20; ++x) {
      // The ramp rises by 1/8 per pixel from x = 6 to x = 14, so a full step from 0 to 1 takes 8
      // pixels. The check at x = 10 is in the middle, away from both bends.
      const float v = std::clamp((static_cast<float>(x) - 6.0f) / 8.0f, 0.0f, 1.0f);
      ramp.data.push_back({v, v, v});
    }
  }
  const auto w = edge_width(ramp, 8);
  EXPECT_NEAR(w[2 * 20 + 10], 8.0f, 1e-4);
}

}  // namespace
}  // namespace ostrel::algo::matting
