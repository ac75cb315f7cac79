// The routines the dragged-selection tools share: target layer, selection area, offset, levels,
// coverage and masks, the sampled pixels, the working window and the masked write.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dragged_selection.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using engine::test::doc_of;
using engine::test::error_of;
using engine::test::parse;
using geom::Rect;

// The format of the selections: one 8-bit channel, so 0.5 is stored only to the nearest 1/255 and
// is compared with a tolerance of 0.003.
const PixelFormat kGray8{ColorMode::Grayscale, SampleType::U8, false};
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

// A 64 × 32 document with one RGBA layer: opaque red on the left half, transparent on the right.
doc::LayerId open(Session& s) {
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", kRgba8);
  const float red[4] = {1, 0, 0, 1};
  layer.content.raster()->fill_rect({0, 0, 32, 32}, red);
  // Read before the layer is moved into the document; the tests use it to address that layer
  // afterwards.
  const doc::LayerId id = layer.id;
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
  return id;
}

TEST(DraggedSelection, Offsets) {
  using Pair = std::pair<std::int32_t, std::int32_t>;
  // Halves round away from zero, so 3.5 gives 4 and -2.5 gives -3. Entries after the second are
  // ignored.
  const std::pair<const char*, Pair> good[] = {
      {R"({"offset": [3.5, -2.5]})", {4, -3}},
      {R"({"offset": [1, 2, 3]})", {1, 2}},
      {R"({"offset": [9999999.4, 0]})", {9999999, 0}},
      {R"({"offset": [-0.4, 2e0]})", {0, 2}},
  };
  for (const auto& [text, want] : good) {
    auto r = patch::offset("paint.patch", parse(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  // A wrong shape or type counts as a missing offset, while numbers that are too large get the
  // second message. The limit falls between 9999999.4, accepted above, and 10000000.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"offset": [1]})", "missing `offset` ([dx, dy])"},
      {R"({"offset": "1,2"})", "missing `offset` ([dx, dy])"},
      {R"({"offset": [1, "2"]})", "missing `offset` ([dx, dy])"},
      {R"({})", "missing `offset` ([dx, dy])"},
      {R"([1, 2])", "missing `offset` ([dx, dy])"},
      {R"({"offset": [10000000, 0]})", "`offset` must be two finite numbers"},
      {R"({"offset": [0, -1e300]})", "`offset` must be two finite numbers"},
  };
  // A different command name from the loop above, which shows that the message prefix follows the
  // argument.
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(error_of(patch::offset("paint.contentAwareMove", parse(text))),
              std::string("invalid parameters for `paint.contentAwareMove`: ") + message)
        << text;
  }
}

TEST(DraggedSelection, Levels) {
  // An explicit null is treated like an absent key and yields the default of 4; fractions round to
  // the nearest level, 2.5 to 3.
  const std::pair<const char*, std::uint8_t> good[] = {
      {R"({"structure": 2.5})", 3}, {R"({"structure": null})", 4}, {R"({})", 4},
      {R"({"structure": 7})", 7},   {R"({"structure": 1.0})", 1},
  };
  for (const auto& [text, want] : good) {
    // The arguments after the key are the default, the minimum and the maximum, both ends
    // included.
    auto r = patch::level(parse(text), "structure", 4, 1, 7);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  // The range is checked before rounding: 7.01 would round to 7 and is still refused. Strings,
  // booleans and arrays are not converted to numbers.
  for (const char* text : {R"({"structure": 0})", R"({"structure": "4"})", R"({"structure": true})",
                           R"({"structure": 7.01})", R"({"structure": [4]})"}) {
    EXPECT_EQ(error_of(patch::level(parse(text), "structure", 4, 1, 7)),
              "invalid parameters for `paint.patch`: `structure` must be a number 1..7")
        << text;
    // Both tools must apply the same rules and differ only in the command named in the message.
    EXPECT_EQ(error_of(content_aware_move::level(parse(text), "structure", 4, 1, 7)),
              "invalid parameters for `paint.contentAwareMove`: `structure` must be a number 1..7")
        << text;
  }
  EXPECT_EQ(*content_aware_move::level(parse(R"({"color": 10})"), "color", 0, 0, 10), 10);
  // The result is an 8-bit value, so a level above 255 saturates even where the given maximum
  // allows it; plain narrowing would turn 1000 into 232.
  EXPECT_EQ(*content_aware_move::level(parse(R"({"big": 1000})"), "big", 0, 0, 1000), 255);
}

TEST(DraggedSelection, TargetLayer) {
  Session s;
  // Runs before any document is opened, so having no document gives the same error as having no
  // active layer.
  EXPECT_EQ(error_of(patch::target_layer(s, Value::object())), "no active layer");
  const doc::LayerId id = open(s);
  // A `layer` that is not a usable id (text, negative, fractional) falls back to the active layer.
  // A well-formed id is returned without checking that it exists, and a target other than the
  // layer's pixels yields no id, even when `layer` is given.
  const std::pair<const char*, std::optional<doc::LayerId>> cases[] = {
      {R"({"layer": "Background"})", id},
      {R"({"layer": -3})", id},
      {R"({"layer": 2.5})", id},
      {R"({"layer": 987654})", doc::LayerId{987654}},
      {R"({"target": "quickMask"})", std::nullopt},
      {R"({"target": {"channel": 0}, "layer": 5})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto r = patch::target_layer(s, parse(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  s.active_doc()->active.reset();
  // A quick mask target needs no layer, so it still succeeds once the active layer is cleared; the
  // same call without a target fails.
  EXPECT_TRUE(patch::target_layer(s, parse(R"({"target": "quickMask"})")));
  EXPECT_EQ(error_of(patch::target_layer(s, Value::object())), "no active layer");
}

TEST(DraggedSelection, SelectionAreaCoverageAndMask) {
  const Rect canvas{0, 0, 100, 80};
  raster::Surface sel(kGray8);
  // An empty selection gives the empty rectangle, not the canvas.
  EXPECT_EQ(patch::selection_area(sel, canvas), Rect{});
  const float half = 0.5f, full = 1.0f;
  // Deliberately runs past the 100 × 80 canvas, so the result must be cut at its right and bottom
  // edges.
  sel.fill_rect({90, 70, 120, 95}, std::span(&full, 1));
  sel.write_pixel(10, 12, std::span(&half, 1));
  // The half-selected pixel alone sets the left and top bounds: partial coverage counts towards
  // the area.
  EXPECT_EQ(patch::selection_area(sel, canvas), (Rect{10, 12, 100, 80}));

  raster::Surface outside(kGray8);
  outside.fill_rect({200, 200, 210, 210}, std::span(&full, 1));
  EXPECT_EQ(patch::selection_area(outside, canvas), Rect{});

  const float everything = 1.0f;
  // Selected everywhere by default, with a small unselected corner. The selection has no outer
  // limit, so its area within the canvas is the whole canvas.
  raster::Surface inverted = raster::Surface::with_default(kGray8, std::span(&everything, 1));
  const float none = 0.0f;
  inverted.fill_rect({0, 0, 5, 5}, std::span(&none, 1));
  EXPECT_EQ(patch::selection_area(inverted, canvas), canvas);

  // One row of three pixels, x 9 to 11, with the half-selected one in the middle.
  const std::vector<float> cov = patch::coverage(sel, {9, 12, 12, 13});
  ASSERT_EQ(cov.size(), 3u);
  EXPECT_EQ(cov[0], 0.0f);
  EXPECT_NEAR(cov[1], 0.5f, 0.003f);
  EXPECT_EQ(cov[2], 0.0f);
  // A rectangle of zero width gives an empty list.
  EXPECT_TRUE(patch::coverage(sel, {5, 5, 5, 9}).empty());
  // The mask is binary: the half-covered pixel becomes 1 and the unselected ones stay 0.
  EXPECT_EQ(content_aware_move::mask(sel, {9, 12, 12, 13}), (content_aware_move::Mask{0, 1, 0}));

  // Coverage takes the first sample of each pixel, whatever the format, clamped to 0..1.
  raster::Surface wide(PixelFormat{ColorMode::Rgb, SampleType::F32, true});
  // Float samples can lie outside 0..1, so 1.5 must be clamped to 1 and the -0.5 below to 0. Pixel
  // 0 is never written and reads as 0.
  const float px[4] = {1.5f, 0.25f, 0.25f, 1.0f};
  wide.write_pixel(1, 0, px);
  const float neg[4] = {-0.5f, 1, 1, 1};
  wide.write_pixel(2, 0, neg);
  EXPECT_EQ(patch::coverage(wide, {0, 0, 3, 1}), (std::vector<float>{0, 1, 0}));
}

TEST(DraggedSelection, Windows) {
  const Rect big{0, 0, 5000, 5000};
  struct Case {
    Rect area, canvas, want;
  };
  // Each side of the area counts as at least 50 in the size formula, so a 10 × 10 area gets a
  // 200-pixel window centred on it. A window pushed in from an edge keeps its size. An area that
  // does not overlap the canvas gives an empty window; {-5, -5, 0, 0} only touches it, as the far
  // edges are exclusive.
  const Case cases[] = {
      // 4 × √(50 × 50) = 200 around a small area.
      {{2495, 2495, 2505, 2505}, big, {2400, 2400, 2600, 2600}},
      // 4 × √(1000 × 100) ≈ 1265, rows cut by the margin to 100 + 2 × 512.
      {{2000, 2000, 3000, 2100}, big, {1867, 1488, 3132, 2612}},
      // Pushed inside the canvas at its left and top edges.
      {{0, 0, 10, 10}, big, {0, 0, 200, 200}},
      {{4990, 4990, 5000, 5000}, big, {4800, 4800, 5000, 5000}},
      // A window wider than the canvas is the canvas.
      {{10, 10, 20, 20}, {0, 0, 150, 120}, {0, 0, 150, 120}},
      {big, big, big},
      {{6000, 6000, 6010, 6010}, big, {}},
      {{-5, -5, 0, 0}, big, {}},
  };
  for (const Case& c : cases) {
    const Rect w = content_aware_move::window_within(c.area, c.canvas, content_aware_move::MARGIN);
    EXPECT_EQ(w, c.want) << c.area.x0 << "," << c.area.y0 << " → " << w.x0 << "," << w.y0 << "," << w.x1
                         << "," << w.y1;
  }
  // Far from the limits the margin arithmetic saturates instead of wrapping.
  const Rect edge{2147483000, 0, 2147483647, 10};
  // The area already ends at the largest 32-bit integer, so adding the margin of 512 would
  // overflow unless it saturates.
  const Rect canvas{0, 0, 2147483647, 100};
  EXPECT_EQ(content_aware_move::window_within(edge, canvas, 512).x1, 2147483647);
}

TEST(DraggedSelection, ReadAndReplace) {
  Session s;
  const doc::LayerId id = open(s);
  doc::Document& d = doc_of(s);
  // A reference to the pixels inside the document, so it shows each write and can be assigned to
  // later to restore them.
  raster::Surface& layer = *d.layer_mut(id)->content.raster();
  const Rect rect{30, 0, 34, 1};  // two red pixels, two transparent ones
  const Value params = Value::object();

  // Reads through the layer's id into a float buffer, four channels per pixel, row by row.
  auto own = content_aware_move::read(d, {id, false}, params, rect);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->channels, 4u);
  EXPECT_EQ(own->rect, rect);
  EXPECT_EQ(own->pixels, (std::vector<float>{1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto all = content_aware_move::read(d, {id, true}, params, rect);
  ASSERT_TRUE(all);
  // With a single layer in the document, both settings of the second member must read the same
  // pixels.
  EXPECT_EQ(all->pixels, own->pixels);
  // Naming the quick mask as target overrides the layer id, and fails because the document is not
  // in that mode.
  EXPECT_EQ(error_of(content_aware_move::read(d, {id, false}, parse(R"({"target": "quickMask"})"), rect)),
            "not in Quick Mask mode");

  // Blue through the mask: the masked pixels take the whole buffer, alpha included.
  paint::Region blue{std::vector<float>(16, 0.0f), rect, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    blue.pixels[i * 4 + 2] = 1.0f;
    blue.pixels[i * 4 + 3] = 0.5f;
  }
  // Picks one red pixel (x 30) and one transparent one (x 32); their neighbours at 31 and 33 must
  // come through untouched.
  const content_aware_move::Mask mask{1, 0, 1, 0};

  // A buffer one pixel short is refused before anything is written.
  paint::Region short_one{std::vector<float>(12, 0.0f), rect, 4};
  EXPECT_EQ(error_of(content_aware_move::replace(d, id, params, short_one, mask)),
            "internal error: fill buffers disagree in size");
  // The mask must also have one entry per pixel: three entries for four pixels are refused in the
  // same way.
  EXPECT_EQ(error_of(content_aware_move::replace(d, id, params, blue, content_aware_move::Mask{1, 1, 1})),
            "internal error: fill buffers disagree in size");
  // Pixel 30 is selected by both masks, so it would have turned blue had either refused call
  // started writing.
  EXPECT_EQ(layer.rgba(30, 0), (raster::Rgba{1, 0, 0, 1}));

  // Locked transparency: transparent pixels stay transparent, the others keep their alpha.
  const raster::Surface before = layer;
  d.layer_mut(id)->locks.transparency = true;
  auto locked = content_aware_move::replace(d, id, params, blue, mask);
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_EQ(*locked, rect);
  // The colour is replaced, but alpha stays at 1 instead of taking the buffer's 0.5.
  EXPECT_EQ(layer.rgba(30, 0), (raster::Rgba{0, 0, 1, 1}));
  EXPECT_EQ(layer.rgba(31, 0), (raster::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(layer.rgba(32, 0)[3], 0.0f);

  // Restores the pixels in the document through the reference, undoing the locked write before the
  // lock is lifted.
  layer = before;
  d.layer_mut(id)->locks.transparency = false;
  ASSERT_TRUE(content_aware_move::replace(d, id, params, blue, mask));
  // Unlocked, both masked pixels take the buffer's alpha: the opaque one falls to 0.5 and the
  // transparent one rises to it.
  EXPECT_NEAR(layer.rgba(30, 0)[3], 0.5f, 0.003f);
  EXPECT_NEAR(layer.rgba(32, 0)[3], 0.5f, 0.003f);
  EXPECT_EQ(layer.rgba(31, 0), (raster::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(layer.rgba(33, 0)[3], 0.0f);
}

}  // namespace
}  // namespace ostrel::cmds
