// Rotate and flip through Free Transform: where the pixels land, and what has nothing to turn.
#include <gtest/gtest.h>

#include "extra_test_support.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// A 40 × 20 document; "L" holds red over x 10..14 and blue over x 14..30, rows 2..6.
Session& striped(Session& s) {
  doc::Document d("D", 40, 20, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = filled("L", {10, 2, 14, 6}, {1, 0, 0, 1});
  layer.content.raster()->fill_rect({14, 2, 30, 6}, std::array{0.f, 0.f, 1.f, 1.f});
  d.layers.push_back(std::move(layer));
  d.layers.push_back(engine::test::pixel_layer("Empty"));
  open(s, std::move(d));
  activate(s, "L");
  return s;
}

const raster::Surface& pixels(const Session& s) {
  return *layer_named(s, "L").content.raster();
}

TEST(TransformPresets, FlipsAndTurnsAboutTheFrame) {
  Session s;
  striped(s);
  run(s, "edit.transform.flipHorizontal");
  EXPECT_EQ(label(s), "Free Transform");
  EXPECT_EQ(pixels(s).content_bounds(), (geom::Rect{10, 2, 30, 6}));
  EXPECT_EQ(pixel(pixels(s), 29, 3), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(pixels(s), 25, 3), (std::vector<float>{0, 0, 1, 1}));

  Session turned;
  striped(turned);
  const raster::Surface before = pixels(turned);
  run(turned, "edit.transform.rotate180");
  EXPECT_EQ(pixel(pixels(turned), 29, 5), (std::vector<float>{1, 0, 0, 1}));
  run(turned, "edit.transform.rotate180");
  for (std::int32_t y = 0; y < 20; ++y) {
    for (std::int32_t x = 0; x < 40; ++x)
      ASSERT_EQ(pixel(pixels(turned), x, y), pixel(before, x, y)) << x << "," << y;
  }

  // A quarter turn of a 20 × 4 frame centred on (20, 4) lands on whole pixels.
  Session quarter;
  striped(quarter);
  run(quarter, "edit.transform.rotate90Cw");
  EXPECT_EQ(pixels(quarter).content_bounds(), (geom::Rect{18, -6, 22, 14}));
  EXPECT_EQ(pixel(pixels(quarter), 20, -5), (std::vector<float>{1, 0, 0, 1}));
}

TEST(TransformPresets, NothingToTurnIsRefused) {
  Session s;
  striped(s);
  activate(s, "Empty");
  const std::size_t n = steps(s);
  EXPECT_EQ(error(s, "edit.transform.flipVertical"), "nothing to transform");
  EXPECT_EQ(error(s, "edit.transform.rotate180", R"({"target":"quickMask"})"), "not in Quick Mask mode");
  EXPECT_EQ(error(s, "edit.transform.rotate180", R"({"target":{"channel":2}})"),
            "no alpha channel 2 (document has 0)");

  // An unlinked mask turns alone, within the selection's bounds, which must meet its content.
  activate(s, "L");
  change(s, [](doc::Document& d) {
    doc::LayerMask mask;
    mask.surface = raster::Surface(GREY8);
    mask.surface.fill_rect({0, 0, 4, 4}, std::array{1.0f});
    mask.linked = false;
    d.layers[0].mask = std::move(mask);
  });
  select(s, {30, 10, 40, 20});
  EXPECT_EQ(error(s, "edit.transform.rotate180", R"({"target":"mask"})"), "nothing to transform");
  EXPECT_EQ(steps(s), n + 2);
  run(s, "select.deselect");
  run(s, "edit.transform.flipHorizontal", R"({"target":"mask"})");
  EXPECT_EQ(layer_named(s, "L").mask->surface.content_bounds(), (geom::Rect{0, 0, 4, 4}));
  EXPECT_EQ(pixels(s).content_bounds(), (geom::Rect{10, 2, 30, 6})) << "the pixels stay";
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
