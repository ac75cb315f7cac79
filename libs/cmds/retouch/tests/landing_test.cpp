// The content-aware landing: band widths, the erosion that finds the core, and landing a source
// into a document's target.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "landing.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"

namespace ostrel::cmds::content_aware_move {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::test::error_of;
using geom::Rect;

// A square hole of `side` pixels at (x, y) in a w × h mask.
Mask square(std::size_t w, std::size_t h, std::size_t x, std::size_t y, std::size_t side) {
  Mask m(w * h, 0);
  for (std::size_t j = y; j < y + side; ++j) {
    for (std::size_t i = x; i < x + side; ++i) m[j * w + i] = 1;
  }
  return m;
}

std::size_t count(const Mask& m) {
  return static_cast<std::size_t>(std::ranges::count_if(m, [](std::uint8_t v) { return v != 0; }));
}

TEST(Landing, BandWidths) {
  struct Case {
    std::uint8_t structure;
    std::uint32_t shorter;
    std::size_t band;
  };
  const Case cases[] = {
      {4, 40, 6},    {3, 10, 6}, {7, 1000, 6}, {1, 100, 30},   {2, 100, 18},
      {1, 500, 128}, {1, 0, 12}, {2, 10, 9},   {2, 2000, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(band_width(c.structure, c.shorter), c.band) << int{c.structure} << " " << c.shorter;
  }
}

TEST(Landing, ErosionFindsTheCore) {
  // A 40 × 40 hole with a 6-pixel band: the inner 28 × 28 is core, 816 pixels are band.
  const Mask hole = square(60, 60, 10, 10, 40);
  const Mask core = erode(60, 60, hole, 6);
  EXPECT_EQ(count(core), 784u);
  EXPECT_EQ(core, square(60, 60, 16, 16, 28));
  // No 13 × 13 box fits a 10 × 10 hole.
  EXPECT_EQ(count(erode(60, 60, square(60, 60, 5, 5, 10), 6)), 0u);
  EXPECT_EQ(erode(60, 60, hole, 0), hole);
  // Beyond the window's edge counts as set: a hole at the corner keeps its core up to the edge.
  const Mask corner = erode(30, 30, square(30, 30, 0, 0, 20), 6);
  EXPECT_EQ(corner, square(30, 30, 0, 0, 14));
  // A mask shorter than the rectangle: the missing entries are unset, so only the top row, whose
  // boxes reach past the edge and into the set second row, stays.
  EXPECT_EQ(erode(4, 4, Mask(8, 1), 1), (Mask{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(count(erode(4, 4, Mask(16, 1), 3)), 16u);
}

// A document with one 64 × 64 layer of `format`, filled with a smooth gradient.
struct Scene {
  doc::Document doc{"Untitled", 64, 64, ColorMode::Rgb, SampleType::U8};
  doc::LayerId id;
  PixelFormat format;

  explicit Scene(const PixelFormat& f) : format(f) {
    doc::Layer layer = doc::Layer::raster("Layer 1", f);
    raster::Surface& s = *layer.content.raster();
    for (std::int32_t y = 0; y < 64; ++y) {
      for (std::int32_t x = 0; x < 64; ++x) {
        const float px[4] = {0.2f + 0.004f * static_cast<float>(x), 0.3f,
                             0.5f + 0.003f * static_cast<float>(y), 1.0f};
        s.write_pixel(x, y, px);
      }
    }
    id = layer.id;
    doc.layers.push_back(std::move(layer));
  }
  raster::Surface& surface() { return *doc.layer_mut(id)->content.raster(); }
};

// A source of one colour over the window.
paint::Region flat(const Rect& window, std::vector<float> px) {
  paint::Region r;
  r.rect = window;
  r.channels = px.size();
  for (std::size_t i = 0; i < window.area(); ++i) r.pixels.insert(r.pixels.end(), px.begin(), px.end());
  return r;
}

TEST(Landing, CoreIsTheSourceAndTheBandIsSynthesised) {
  Scene scene(PixelFormat{ColorMode::Rgb, SampleType::F32, true});
  const Rect window{0, 0, 64, 64};
  const Mask hole = square(64, 64, 12, 12, 40);
  const paint::Region source = flat(window, {0.9f, 0.1f, 0.1f, 0.75f});
  const Mask keep_out(64 * 64, 0);
  const raster::Surface before = scene.surface();
  engine::JobCtx job;
  const Landing landing{window, hole, source, 1.0f, keep_out, 4, 0};
  auto r = land(scene.doc, {scene.id, false}, Value::object(), landing, job, "Patch (Content-Aware)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, window);
  const Mask core = erode(64, 64, hole, 6);
  std::size_t band_changed = 0;
  for (std::int32_t y = 0; y < 64; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x);
      const std::vector<float> now = engine::test::pixel(scene.surface(), x, y);
      const std::vector<float> was = engine::test::pixel(before, x, y);
      if (!hole[i]) {
        ASSERT_EQ(now, was) << x << "," << y;
      } else if (core[i]) {
        // Colour 0 copies the core unchanged, and its alpha is always the source's.
        ASSERT_EQ(now, (std::vector<float>{0.9f, 0.1f, 0.1f, 0.75f})) << x << "," << y;
      } else {
        band_changed += now != was;
      }
    }
  }
  EXPECT_GT(band_changed, 700u);
  EXPECT_FLOAT_EQ(job.progress_value(), 1.0f);
}

TEST(Landing, ColourLevelsMatchTheSurroundings) {
  // The source is the destination darkened by 0.1 everywhere: colour 10 brings the core back to
  // the destination's level, colour 0 keeps the source's.
  Scene scene(PixelFormat{ColorMode::Rgb, SampleType::F32, false});
  const Rect window{0, 0, 64, 64};
  paint::Region source{scene.surface().read_region(window), window, 3};
  for (float& v : source.pixels) v -= 0.1f;
  const Mask hole = square(64, 64, 16, 16, 32);
  const Mask keep_out(64 * 64, 0);
  for (const std::uint8_t color : {0, 10}) {
    Scene copy(scene.format);
    engine::JobCtx job;
    const Landing landing{window, hole, source, 0.5f, keep_out, 7, color};
    ASSERT_TRUE(land(copy.doc, {copy.id, false}, Value::object(), landing, job, "x"));
    const float got = engine::test::pixel(copy.surface(), 32, 32)[1];
    EXPECT_NEAR(got, color == 0 ? 0.2f : 0.3f, 1e-3f) << int{color};
    EXPECT_LE(job.progress_value(), 0.5f);
  }
}

TEST(Landing, FillsTheMachineCannotHoldAreRefusedFirst) {
  const Rect huge{0, 0, 2000000000, 2000000000};
  EXPECT_TRUE(error_of(admit_fill(huge, {10, 10, 20, 20}, 4))
                  .starts_with("not enough memory for the content-aware fill"));
  EXPECT_EQ(error_of(admit_fill({0, 0, 512, 512}, {10, 10, 20, 20}, 4)), "");
}

TEST(Landing, WholeWindowHolesCancellationAndTargets) {
  Scene scene(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  const Rect window{8, 8, 24, 24};
  const Mask all(16 * 16, 1);
  const paint::Region source = flat(window, {0, 0, 1, 1});
  const Mask keep_out(16 * 16, 0);
  {
    // Every pixel is core: no band, so no fill and no fill progress.
    engine::JobCtx job;
    const Landing landing{window, all, source, 1.0f, keep_out, 4, 5};
    ASSERT_TRUE(land(scene.doc, {scene.id, false}, Value::object(), landing, job, "x"));
    EXPECT_EQ(scene.surface().rgba(10, 20), (raster::Rgba{0, 0, 1, 1}));
    EXPECT_EQ(job.progress_value(), 0.0f);
  }
  const raster::Surface before = scene.surface();
  engine::JobCtx cancelled;
  cancelled.request_cancel();
  const Mask hole = square(16, 16, 2, 2, 12);
  const Landing landing{window, hole, flat(window, {1, 0, 0, 1}), 1.0f, keep_out, 4, 0};
  EXPECT_EQ(error_of(land(scene.doc, {scene.id, false}, Value::object(), landing, cancelled, "x")),
            "cancelled");
  EXPECT_EQ(scene.surface(), before);
  engine::JobCtx job;
  EXPECT_EQ(error_of(land(scene.doc, {std::nullopt, false}, base::json::Value{{"target", "quickMask"}},
                          landing, job, "x")),
            "not in Quick Mask mode");
  EXPECT_EQ(scene.surface(), before);
}

}  // namespace
}  // namespace ostrel::cmds::content_aware_move
