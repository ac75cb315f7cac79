#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "auto_levels.hpp"
#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using raster::Surface;

// 100 × 10: red runs 20, 22, … 218 along x, green is 100 everywhere, blue runs 50..149.
doc::Document ramps() {
  doc::Document d("Doc", 100, 10, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Layer");
  for (int x = 0; x < 100; ++x) {
    const std::array<float, 4> px{(20 + 2 * x) / 255.0f, 100 / 255.0f, (50 + x) / 255.0f, 1};
    layer.content.raster()->fill_rect({x, 0, x + 1, 10}, px);
  }
  d.layers.push_back(std::move(layer));
  return d;
}

// The clip points worked out from the sorted samples: the black point is the lowest level with
// more than 0.1 % of the samples at or below it, the white point the highest with more than 0.1 %
// at or above it.
std::pair<int, int> points_by_sorting(std::vector<int> samples) {
  std::ranges::sort(samples);
  const auto threshold = static_cast<std::size_t>(samples.size() * 0.001);
  return {samples[threshold], samples[samples.size() - 1 - threshold]};
}

int byte_of(float v) {
  return static_cast<int>(std::lround(v * 255.0f));
}

TEST(AutoTone, StretchesEachChannelToItsClipPoints) {
  Session s;
  open(s, ramps());
  const Surface before = *s.active_doc()->document().layers[0].content.raster();
  ASSERT_TRUE(s.execute("image.autoTone", Value()));
  EXPECT_EQ(label(s), "Auto Tone");
  const Surface& after = *s.active_doc()->document().layers[0].content.raster();
  std::vector<int> red, blue;
  for (int x = 0; x < 100; ++x) {
    for (int y = 0; y < 10; ++y) {
      red.push_back(byte_of(pixel(before, x, y)[0]));
      blue.push_back(byte_of(pixel(before, x, y)[2]));
    }
  }
  const auto [rb, rt] = points_by_sorting(red);
  const auto [bb, bt] = points_by_sorting(blue);
  for (int x = 0; x < 100; x += 7) {
    const std::vector<float> in = pixel(before, x, 3), out = pixel(after, x, 3);
    const float want_r = std::clamp((byte_of(in[0]) - rb) / float(rt - rb), 0.0f, 1.0f);
    const float want_b = std::clamp((byte_of(in[2]) - bb) / float(bt - bb), 0.0f, 1.0f);
    EXPECT_NEAR(out[0], want_r, 1.5f / 255) << x;
    EXPECT_NEAR(out[2], want_b, 1.5f / 255) << x;
    // Green holds one value: nothing to stretch, so it stays.
    EXPECT_NEAR(out[1], in[1], 0.5f / 255) << x;
  }
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(*s.active_doc()->document().layers[0].content.raster(), before);
}

TEST(AutoTone, FlatAndEmptyLayersStayAsTheyAre) {
  for (float v : {0.0f, 100 / 255.0f, 254 / 255.0f, 1.0f}) {
    for (const char* id : {"image.autoTone", "image.autoColor", "image.autoContrast"}) {
      Session s;
      doc::Document d("Flat", 16, 16, ColorMode::Rgb, SampleType::U8);
      d.layers.push_back(filled("Layer", {0, 0, 16, 16}, {v, v, v, 1}));
      open(s, std::move(d));
      ASSERT_TRUE(s.execute(id, Value())) << id;
      EXPECT_NEAR(pixel(*s.active_doc()->document().layers[0].content.raster(), 5, 5)[0], v, 0.5f / 255)
          << id << v;
    }
  }
  // A transparent layer gives the identity, yet the step is recorded.
  Session s;
  open(s, test::document_with({"Empty"}));
  const std::size_t steps = test::steps(s);
  ASSERT_TRUE(s.execute("image.autoContrast", Value()));
  EXPECT_EQ(test::steps(s), steps + 1);
  EXPECT_EQ(label(s), "Auto Contrast");
}

TEST(AutoLevels, PointsMediansAndGammas) {
  using namespace cmds::edit_cmds::auto_levels;
  // 1000 samples: a threshold of 1, so the points are where more than one sample is counted.
  Histogram h{};
  h[3] = 1;
  h[7] = 500;
  h[200] = 498;
  h[250] = 1;
  EXPECT_EQ(clip_points(h).black, 7);
  EXPECT_EQ(clip_points(h).white, 200);
  EXPECT_FLOAT_EQ(median(h), 7 / 255.0f);
  EXPECT_EQ(clip_points(Histogram{}).black, 0);
  EXPECT_EQ(clip_points(Histogram{}).white, 255);

  // Identical channels: Auto Color's gammas are 1; Auto Contrast shares the points.
  const auto color = channels({h, h, h}, Kind::Color);
  for (const auto& c : color) EXPECT_FLOAT_EQ(c.gamma, 1.0f);
  Histogram g{};
  g[50] = 1000;
  g[60] = 1000;
  const auto contrast = channels({h, g, g}, Kind::Contrast);
  EXPECT_EQ(contrast[0], contrast[1]);
  const auto tone = channels({h, g, g}, Kind::Tone);
  EXPECT_NE(tone[0], tone[1]);
  // A cast in the red midtones pulls red's median toward the others'.
  Histogram red{};
  red[0] = 10;
  red[200] = 1000;
  red[255] = 10;
  Histogram grey{};
  grey[0] = 10;
  grey[100] = 1000;
  grey[255] = 10;
  const auto cast = channels({red, grey, grey}, Kind::Color);
  EXPECT_LT(cast[0].gamma, 1.0f);
  EXPECT_GT(cast[1].gamma, 1.0f);
}

TEST(AutoLevels, SamplingStepBoundsTheWork) {
  using namespace cmds::edit_cmds::auto_levels;
  Surface surface(test::RGBA8);
  const std::array<float, 4> red{1, 0, 0, 1};
  surface.fill_rect({0, 0, 4000, 4000}, red);
  for (const geom::Rect area : {geom::Rect{0, 0, 4000, 4000}, geom::Rect{0, 0, 2000, 2000}}) {
    const auto counts = histograms(surface, area);
    std::uint64_t counted = 0;
    for (std::uint64_t c : counts[0]) counted += c;
    EXPECT_EQ(counted, 2000u * 2000u) << area.width();
  }
}

TEST(AutoTone, WorksThroughTheSelectionOnly) {
  Session s;
  open(s, ramps());
  select(s, {0, 0, 50, 5});
  const Surface before = *s.active_doc()->document().layers[0].content.raster();
  ASSERT_TRUE(s.execute("image.autoTone", Value()));
  const Surface& after = *s.active_doc()->document().layers[0].content.raster();
  EXPECT_EQ(pixel(after, 70, 2), pixel(before, 70, 2));
  EXPECT_EQ(pixel(after, 10, 8), pixel(before, 10, 8));
  EXPECT_NE(pixel(after, 10, 2), pixel(before, 10, 2));
}

}  // namespace
}  // namespace ostrel::engine
