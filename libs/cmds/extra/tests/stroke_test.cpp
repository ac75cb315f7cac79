// Edit > Stroke against a brute-force distance computation of the band, and its parameter readers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "extra_test_support.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// Each test opens a small document in a fresh Session, runs `edit.stroke` with JSON parameters and
// reads the pixels of layer "L" back. The band test computes coverage twice: alpha_map thresholds
// what the command painted, and expected_cover searches the distances by brute force, both indexed
// as y * W + x. The other tests check single pixels at band edges, the error texts of refused
// parameters and the effect of layer locks. Strokes accumulate on a layer, so cases that must not
// influence each other get their own session.
constexpr std::int32_t W = 16, H = 16;

// A 16 × 16 document with one transparent layer "L" (active).
Session& blank(Session& s) {
  doc::Document d("D", W, H, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("L"));
  open(s, std::move(d));
  return s;
}

// Whether the stroke of a hard mask covers (x, y): outside pixels nearer than o + 1 to the mask,
// mask pixels whose nearest pixel outside it (beyond the canvas too) is nearer than i + 0.5.
bool expected_cover(const std::vector<bool>& mask, std::int32_t x, std::int32_t y, int o, int i) {
  // The bounds are tested before the index is formed, so any coordinate may be passed; a pixel off
  // the canvas counts as outside the mask.
  auto in = [&](std::int32_t px, std::int32_t py) {
    return px >= 0 && py >= 0 && px < W && py < H && mask[static_cast<std::size_t>(py * W + px)];
  };
  // Stays at 1e9 when no pixel of the opposite kind exists, which makes both comparisons below
  // false.
  double nearest = 1e9;
  const bool inside = in(x, y);
  // The search runs 30 pixels past each canvas edge, so a mask that touches the edge still finds
  // outside neighbours there.
  for (std::int32_t py = -30; py < H + 30; ++py) {
    for (std::int32_t px = -30; px < W + 30; ++px) {
      if (in(px, py) == inside) continue;
      nearest = std::min(nearest, std::hypot(double(px - x), double(py - y)));
    }
  }
  // With o = 1, a pixel beside the mask (distance 1) or diagonal to its corner (1.41) is covered,
  // and one at distance 2 is not. With i = 1, the mask's edge pixels (1 < 1.5) are covered and the
  // next ring is not. A zero on either side covers nothing there, since the nearest opposite pixel
  // is at least 1 away.
  return inside ? nearest < i + 0.5 : nearest < o + 1;
}

// Thresholding alpha at 0.5 compares coverage only, not colour or exact opacity.
std::vector<bool> alpha_map(const Session& s) {
  const raster::Surface& pixels = *layer_named(s, "L").content.raster();
  std::vector<bool> out;
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) out.push_back(pixel(pixels, x, y)[3] > 0.5f);
  }
  return out;
}

TEST(Stroke, HardSelectionBandsMatchTheirDistances) {
  struct Case {
    std::string_view params;
    int outer, inner;
  };
  // A width without a location acts like "middle", and the odd pixel goes inside: 3 splits into 1
  // outside and 2 inside, 1 into 0 and 1. A width of 2.2 counts as 3 before it is split.
  const Case cases[] = {
      {R"({"width":1,"location":"inside"})", 0, 1},
      {R"({"width":1,"location":"outside"})", 1, 0},
      {R"({"width":1})", 0, 1},
      {R"({"width":3})", 1, 2},
      {R"({"width":2.2,"location":"middle"})", 1, 2},
      {R"({"width":2,"location":"outside"})", 2, 0},
      {R"({"width":4,"location":"inside"})", 0, 4},
  };
  std::vector<bool> mask(W * H, false);
  // Must describe the same pixels as the selection below, whose right and bottom edges are
  // exclusive: columns 3 to 11, rows 4 to 10.
  for (std::int32_t y = 4; y < 11; ++y) {
    for (std::int32_t x = 3; x < 12; ++x) mask[static_cast<std::size_t>(y * W + x)] = true;
  }
  for (const Case& c : cases) {
    Session s;
    blank(s);
    select(s, {3, 4, 12, 11});
    EXPECT_EQ(run(s, "edit.stroke", c.params), Value());
    const std::vector<bool> got = alpha_map(s);
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        EXPECT_EQ(got[static_cast<std::size_t>(y * W + x)], expected_cover(mask, x, y, c.outer, c.inner))
            << c.params << " at " << x << "," << y;
      }
    }
    EXPECT_EQ(label(s), "Stroke");
    EXPECT_TRUE(doc_of(s).selection) << "the selection stays";
  }
}

TEST(Stroke, WithoutSelectionTheLayerEdgeShapesTheBand) {
  Session s;
  blank(s);
  change(s, [](doc::Document& d) {
    // The square covers columns and rows 5 to 8, so column 9 is at distance 1 and column 10 at
    // distance 2, just past a band of width 1.
    d.layers[0].content.raster()->fill_rect({5, 5, 9, 9}, std::array{0.f, 0.f, 1.f, 1.f});
  });
  run(s, "edit.stroke", R"({"width":1,"location":"outside","color":"#00ff00"})");
  const raster::Surface& px = *layer_named(s, "L").content.raster();
  EXPECT_EQ(pixel(px, 4, 4), (std::vector<float>{0, 1, 0, 1}));  // the corner, at √2
  EXPECT_EQ(pixel(px, 9, 6), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(pixel(px, 10, 6), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(px, 6, 6), (std::vector<float>{0, 0, 1, 1}));  // the content itself is not stroked

  // An empty layer without a selection has no edge: nothing is painted, and that is a success.
  Session empty;
  blank(empty);
  EXPECT_EQ(run(empty, "edit.stroke"), Value());
  EXPECT_TRUE(layer_named(empty, "L").content.raster()->content_bounds().is_empty());
}

TEST(Stroke, TheWholeCanvasSelectedStrokesAFrameInsideAndNothingOutside) {
  Session s;
  blank(s);
  // Every pixel outside this selection is off the canvas, so an outside band has nowhere to land,
  // and the layer is still empty for the second stroke.
  select(s, {0, 0, W, H});
  run(s, "edit.stroke", R"({"location":"outside","width":5})");
  EXPECT_TRUE(layer_named(s, "L").content.raster()->content_bounds().is_empty());
  run(s, "edit.stroke", R"({"location":"inside","width":2})");
  const raster::Surface& px = *layer_named(s, "L").content.raster();
  // Column 1 is 2 away from column -1 and within 2.5; column 2 is 3 away and stays untouched.
  EXPECT_GT(pixel(px, 1, 8)[3], 0.5f);
  EXPECT_EQ(pixel(px, 2, 8)[3], 0.0f);
  EXPECT_GT(pixel(px, 14, 14)[3], 0.5f);
}

TEST(Stroke, ParametersAreReadInOrderAndBadOnesRefused) {
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"mode":"nope"})", "unknown blend mode `nope`"},
      {R"({"mode":"passThrough"})", "unknown blend mode `passThrough`"},
      {R"({"mode":5})", "mode must be a blend mode name, not 5"},
      {R"({"opacity":"50"})", "opacity must be a finite number from 0 to 100"},
      {R"({"preserveTransparency":"yes"})", "preserveTransparency must be true or false"},
      {R"({"opacity":"x","mode":[1]})", "mode must be a blend mode name, not [1]"},
      {R"({"width":3,"location":5})", "`location` must be a string, not 5"},
      {R"({"width":"9"})", "`width` must be a number, not \"9\""},
  };
  Session s;
  blank(s);
  const std::size_t before = steps(s);
  for (const Case& c : cases) {
    EXPECT_EQ(error(s, "edit.stroke", c.params),
              fmt::format("invalid parameters for `edit.stroke`: {}", c.message));
  }
  EXPECT_EQ(steps(s), before);

  // Widths out of range or fractional clamp or round up.
  const auto stroked = [](std::string_view params) {
    Session t;
    blank(t);
    select(t, {3, 4, 12, 11});
    run(t, "edit.stroke", params);
    return alpha_map(t);
  };
  EXPECT_EQ(stroked(R"({"width":0})"), stroked(R"({"width":1})"));
  EXPECT_EQ(stroked(R"({"width":-4})"), stroked(R"({"width":1})"));
  EXPECT_EQ(stroked(R"({"width":2.2})"), stroked(R"({"width":3})"));
  EXPECT_EQ(stroked(R"({"width":300})"), stroked(R"({"width":250})"));
  // A numeric opacity above 100 is accepted, unlike the string "50" above, and both spellings of
  // the mode name are known.
  EXPECT_EQ(stroked(R"({"mode":"multiply","opacity":150})"), stroked(R"({"mode":"Multiply"})"));
}

TEST(Stroke, LocksAndKindsAreRefusedOrHonoured) {
  Session s;
  blank(s);
  change(s, [](doc::Document& d) {
    d.layers[0].content.raster()->fill_rect({0, 0, 8, 16}, std::array{1.f, 1.f, 1.f, 1.f});
    d.layers[0].locks.transparency = true;
    doc::TextLayer text;
    d.layers.emplace_back("T", doc::LayerContent(std::move(text)));
  });
  activate(s, "L");
  // The selection straddles the edge of the white half at x = 8, so one band crosses both opaque
  // and transparent pixels.
  select(s, {4, 4, 12, 12});
  run(s, "edit.stroke", R"({"width":2,"color":"#ff0000"})");
  const raster::Surface& px = *layer_named(s, "L").content.raster();
  EXPECT_EQ(pixel(px, 4, 6), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(px, 11, 6)[3], 0.0f) << "transparency is locked";

  // The `layer` parameter overrides the active layer, which is still "L".
  EXPECT_EQ(error(s, "edit.stroke", R"({"layer":"T"})"), "not a pixel layer");
  // A transparency lock only limits where paint lands, while a pixel lock refuses the whole
  // command.
  change(s, [](doc::Document& d) { d.layers[0].locks.pixels = true; });
  EXPECT_EQ(error(s, "edit.stroke"), "Could not complete your request because the layer \"L\" is locked");
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
