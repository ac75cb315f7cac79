// Vanishing Point and Perspective Crop through the session: their parameter checks, pastes and clone
// strokes on planes, the paste onto an opaque layer, and the crop of every layer, mask and channel
// as one undo step.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "vp_cmds.hpp"

namespace ostrel::cmds {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::doc_of;
using engine::test::error_of;
using engine::test::parse;
using engine::test::pixel;
using engine::test::steps;
using geom::Rect;

// No alpha channel, so a pixel read from such a surface has three values and cannot become
// transparent.
const color::PixelFormat RGB8{color::ColorMode::Rgb, color::SampleType::U8, false};
const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};
// A trapezoid like a floor seen in perspective: 60 px wide at the top (y = 30) and 90 px at the
// bottom (y = 90), with its corners clockwise from the top left.
const char* const FLOOR = R"({"corners":[[20,30],[80,30],[95,90],[5,90]]})";

// Sets up one session per test with "Base" active, so scenes that ask for no new layer paint on
// "Base". "Logo" sits above it as the image to paste. Tests build their scene as JSON text and
// send it through `run`.
class VanishingPoint : public ::testing::Test {
 protected:
  Session s;

  // 100 × 100: an opaque grey "Background"-like pixel layer without alpha, and "Logo", a red square.
  void SetUp() override {
    doc::Document d("t", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer base = doc::Layer::raster("Base", RGB8);
    // 0.5 is not an 8-bit value and is stored as 128/255, which is the number the exact
    // comparisons below expect.
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    base.content.raster()->fill_rect({0, 0, 100, 100}, grey);
    d.layers.push_back(std::move(base));
    d.layers.push_back(engine::test::painted_layer("Logo", {0, 0, 10, 10}));
    s.add_document(std::move(d), std::nullopt);
    s.active_doc()->active = engine::test::id_of(doc_of(s), "Base");
  }
  engine::EngineResult<Value> run(const std::string& params) {
    return s.execute("filter.vanishingPoint", parse(params));
  }
};

TEST_F(VanishingPoint, SceneRefusals) {
  const std::string bad = "invalid parameters for `filter.vanishingPoint`: ";
  // A scene cut off after its first plane. Each case adds further planes or closes the list and
  // goes on with `paste` or `clone`, so the first plane is known to be valid.
  const std::string floor = std::string("{\"planes\":[") + FLOOR;
  // Covers the plane list, then each plane, then pastes and clones. The four corners of the fourth
  // case include three on one line, and `"from":1` in plane 1 names the plane itself, which is not
  // an earlier one. Planes, pastes and clones are numbered from 0 in the messages.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", bad + R"(pass `planes`: [{"corners":[[x,y]×4]}, {"from":0,"edge":"top","angle":90}])"},
      {R"({"planes":[]})",
       bad + R"(pass `planes`: [{"corners":[[x,y]×4]}, {"from":0,"edge":"top","angle":90}])"},
      {R"({"planes":[{"from":0}]})", bad + "the first plane needs four `corners`"},
      {R"({"planes":[{"corners":[[0,0],[10,0],[20,0],[0,10]]}]})",
       bad + "plane 0: the four corners must form a convex quad"},
      {floor + R"(,{"from":1}]})", bad + "plane 1: `corners` or `from` (an earlier plane)"},
      {floor + R"(,{"from":0,"edge":"up"}]})", bad + "plane 1: unknown edge `up`"},
      {floor + R"(],"paste":[{"plane":5}]})", bad + "paste 0: no plane 5"},
      {floor + R"(],"paste":[{}]})", bad + "paste 0: nothing on the clipboard (or pass `layer`)"},
      {floor + R"(],"clone":[{"source":[5]}]})", bad + "clone 0: `source` [x,y]"},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(error_of(run(params)), message) << params;
  EXPECT_EQ(steps(s), 1u);

  // Anticlockwise corners pass; "from": 0 alone tears a plane off the top edge at 90 degrees.
  auto r = run(R"({"planes":[{"corners":[[5,90],[95,90],[80,30],[20,30]]},{"from":0,"edge":3}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["planes"].size(), 2u);
  // No clone strokes were given, so no dabs are painted.
  EXPECT_EQ((*r)["dabs"], 0);
}

TEST_F(VanishingPoint, PasteOntoAnOpaqueLayerAndCloneOnANewOne) {
  // A head-on rectangle: no focal length from it, so the larger side is used, and its aspect is its
  // width over its height.
  auto head_on = run(R"({"planes":[{"corners":[[10,10],[90,10],[90,50],[10,50]]}]})");
  ASSERT_TRUE(head_on);
  // The document is 100 by 100, so its larger side is 100. The rectangle is 80 by 40, which gives
  // the aspect of 2.
  EXPECT_EQ((*head_on)["focal"], 100);
  EXPECT_NEAR((*head_on)["planes"][0]["aspect"].get<double>(), 2, 1e-9);

  // The pasted image's transparent surroundings leave the opaque layer's grey as it was.
  const std::string logo = std::to_string(engine::test::id_of(doc_of(s), "Logo").value);
  auto pasted = run(std::string("{\"planes\":[") + FLOOR + R"(],"paste":[{"layer":)" + logo +
                    R"(,"at":[0.3,0.3],"width":0.4}]})");
  ASSERT_TRUE(pasted) << pasted.error().message();
  const raster::Surface& base = *doc_of(s).layers.front().content.raster();
  // Both points lie outside the floor's quad, one at the top left and one below its bottom edge at
  // y = 90.
  EXPECT_EQ(pixel(base, 2, 2), (std::vector<float>{128.0f / 255, 128.0f / 255, 128.0f / 255}));
  EXPECT_EQ(pixel(base, 50, 95), (std::vector<float>{128.0f / 255, 128.0f / 255, 128.0f / 255}));
  // Where the logo lands depends on the perspective mapping, so the floor's bounding box is
  // searched for one nearly pure red pixel instead of checking a fixed place.
  bool red = false;
  for (std::int32_t y = 30; y < 90 && !red; ++y) {
    for (std::int32_t x = 5; x < 95 && !red; ++x)
      red = pixel(base, x, y)[0] > 0.9f && pixel(base, x, y)[1] < 0.1f;
  }
  EXPECT_TRUE(red);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Vanishing Point");

  // On a new layer, the clone samples the flattened document; the new layer becomes active.
  auto cloned =
      run(std::string("{\"planes\":[") + FLOOR +
          R"(],"newLayer":true,"clone":[{"source":[40,60],"points":[[60,60],[62,61]],"size":12}]})");
  ASSERT_TRUE(cloned) << cloned.error().message();
  EXPECT_GT((*cloned)["dabs"].get<std::size_t>(), 0u);
  // The result names the layer that was painted on, which is how the test finds the new one.
  const doc::LayerId made{(*cloned)["layer"].get<std::uint64_t>()};
  EXPECT_EQ(s.active_doc()->active, made);
  const doc::Layer* fresh = doc_of(s).layer(made);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(std::string_view(fresh->name).starts_with("Vanishing Point"));
  EXPECT_FALSE(fresh->content.raster()->content_bounds().is_empty());
  // A source off every plane paints nothing; a locked target refuses.
  auto off =
      run(std::string("{\"planes\":[") + FLOOR + R"(],"clone":[{"source":[2,2],"points":[[60,60]]}]})");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["dabs"], 0);
  // The new layer is the active one, so it is the target of a scene that asks for no other;
  // locking its pixels is enough to refuse even a scene with nothing to paint.
  doc_of(s).layer_mut(made)->locks.pixels = true;
  EXPECT_EQ(error_of(run(std::string("{\"planes\":[") + FLOOR + "]}")),
            "layer \"" + std::string(std::string_view(fresh->name)) + "\" is locked");
}

TEST_F(VanishingPoint, OverWithoutAlphaBlendsByCoverage) {
  raster::Surface dst(RGB8);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  dst.fill_rect({0, 0, 4, 1}, grey);
  // Floating point with alpha, so that a coverage of exactly 0.5 can be stored.
  raster::Surface src(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::F32, true});
  const float clear_black[4] = {0, 0, 0, 0}, half_red[4] = {1, 0, 0, 0.5f}, red[4] = {1, 0, 0, 1};
  src.fill_rect({0, 0, 1, 1}, clear_black);
  src.fill_rect({1, 0, 2, 1}, half_red);
  src.fill_rect({2, 0, 3, 1}, red);
  // The source colours are not multiplied by their alpha. Red at 0.5 over grey gives 0.5 × 1 + 0.5
  // × 0.5 = 0.75 in red and 0.5 × 0.5 = 0.25 in green. Clear black has to leave the grey alone and
  // not darken it.
  vp_cmds::over(dst, src);
  EXPECT_EQ(pixel(dst, 0, 0), (std::vector<float>{128.0f / 255, 128.0f / 255, 128.0f / 255}));
  EXPECT_NEAR(pixel(dst, 1, 0)[0], 0.75f, 1.0f / 255);
  EXPECT_NEAR(pixel(dst, 1, 0)[1], 0.25f, 1.0f / 255);
  EXPECT_EQ(pixel(dst, 2, 0), (std::vector<float>{1, 0, 0}));
}

// Holds one of each thing the crop has to carry along: a white Background of 120 by 80, a layer
// "Mark" with a mask, a guide at x = 30, and a selection. Tests compare their places before and
// after the crop.
class PerspectiveCrop : public ::testing::Test {
 protected:
  Session s;

  void SetUp() override {
    doc::Document d =
        doc::Document::with_background("t", 120, 80, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
    d.layers.push_back(engine::test::painted_layer("Mark", {20, 20, 30, 30}));
    doc::LayerMask mask = doc::LayerMask::reveal_all();
    const float black[1] = {0};
    // The mask is white except for this block, so it can be followed by where its black pixels end
    // up.
    mask.surface.fill_rect({10, 10, 40, 15}, black);
    d.layers.back().mask = mask;
    d.guides.vertical.push_back(30);
    raster::Surface sel(GREY8);
    const float on[1] = {1};
    // Selects the whole canvas, so the test can see whether the crop keeps the selection.
    sel.fill_rect({0, 0, 120, 80}, on);
    d.selection = sel;
    s.add_document(std::move(d), std::nullopt);
  }
  engine::EngineResult<Value> run(const std::string& params) {
    return s.execute("image.perspectiveCrop", parse(params));
  }
};

TEST_F(PerspectiveCrop, Refusals) {
  const std::string bad = "invalid parameters for `image.perspectiveCrop`: ";
  const std::string four =
      bad + "`corners` must be four [x, y] points: top-left, top-right, bottom-right, bottom-left";
  const std::string convex = bad +
                             "the corners must form a convex quadrilateral at least 1 px in area, in order "
                             "top-left, top-right, bottom-right, bottom-left (clockwise on screen)";
  // A 100 by 50 rectangle without outer braces, so that a case can put one faulty option behind
  // valid corners.
  const std::string quad = R"("corners":[[10,10],[110,10],[110,60],[10,60]])";
  // The fifth case lists its corners anticlockwise and is refused, though Vanishing Point accepts
  // that order. A side can also be too long through the proportions: a quad 1 px wide and 100 px
  // tall at width 300000 would be 30,000,000 px tall, although the width itself is allowed.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", four},
      {R"({"corners":[[0,0],[1,0],[1,1]]})", four},
      {R"({"corners":[[0,0],[1,0],[1,1],[0,"1"]]})", four},
      {R"({"corners":[[10000001,0],[1,0],[1,1],[0,1]]})",
       bad + "corner [10000001, 0] must be finite and within ±10000000 px"},
      {R"({"corners":[[10,10],[10,60],[110,60],[110,10]]})", convex},
      {R"({"corners":[[0,0],[1,0],[2,0],[0,1]]})", convex},
      {"{" + quad + R"(,"width":0.4})", bad + "`width` = 0.4 must be a number of pixels from 1 to 300000"},
      {"{" + quad + R"(,"width":"200"})",
       bad + "`width` = \"200\" must be a number of pixels from 1 to 300000"},
      {"{" + quad + R"(,"width":300000.5})",
       bad + "`width` = 300000.5 must be a number of pixels from 1 to 300000"},
      {R"({"corners":[[0,0],[1,0],[1,100],[0,100]],"width":300000})",
       bad + "the output would be 30000000 px on a side; the limit is 300000"},
      {R"({"corners":[[0,0],[100,0],[100,1],[0,1]],"height":300000})",
       bad + "the output would be 30000000 px on a side; the limit is 300000"},
      {"{" + quad + R"(,"resolution":0.5})",
       bad + "`resolution` = 0.5 must be a number of pixels per inch from 1 to 10000"},
      {"{" + quad + R"(,"resolution":10000.5})",
       bad + "`resolution` = 10000.5 must be a number of pixels per inch from 1 to 10000"},
      {"{" + quad + R"(,"interpolation":"Bicubic"})",
       bad + "`interpolation` = \"Bicubic\" must be \"bicubic\", \"bilinear\" or \"nearest\""},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(error_of(run(params)), message) << params;
  // None of the refusals may have added a step to the history.
  EXPECT_EQ(steps(s), 1u);
  // The first corner sits exactly on the limit of 10,000,000 and the next one 1 px past it.
  EXPECT_TRUE(run(R"({"corners":[[10000000,0],[10000001,0],[10000001,1],[10000000,1]]})")
                  .error()
                  .message()
                  .find("corner") != std::string::npos);
}

TEST_F(PerspectiveCrop, CropsEverythingAsOneStep) {
  // An upright rectangle at its own size makes the crop a plain shift by (-10, -10), so pixels can
  // be compared exactly. 10000 is the highest resolution allowed.
  auto r = run(R"({"corners":[[10,10],[110,10],[110,60],[10,60]],"resolution":10000})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["width"], 100);
  EXPECT_EQ((*r)["height"], 50);
  EXPECT_EQ((*r)["resolution"], 10000);
  const doc::Document& d = doc_of(s);
  EXPECT_EQ(d.size.width, 100u);
  // The selection is dropped by the crop and not carried into the new frame.
  EXPECT_FALSE(d.selection);
  ASSERT_EQ(d.guides.vertical.size(), 1u);
  // The guide moves with the picture: 30 - 10 = 20.
  EXPECT_DOUBLE_EQ(d.guides.vertical[0], 20);
  const raster::Surface& mark = *d.layers.back().content.raster();
  // The square's top left corner was at (20, 20) and is now at (10, 10). The pixel to its left is
  // checked too, so a shift that is off by one would show.
  EXPECT_EQ(pixel(mark, 10, 10), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(mark, 9, 10)[3], 0.0f);
  const raster::Surface& mask = d.layers.back().mask->surface;
  // (5, 2) was (15, 12), inside the mask's black block, and (50, 40) was (60, 50), where the mask
  // is white.
  EXPECT_EQ(pixel(mask, 5, 2)[0], 0.0f);
  EXPECT_EQ(pixel(mask, 50, 40)[0], 1.0f);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Perspective Crop");
  // A single undo has to bring back both the size and the selection.
  EXPECT_TRUE(s.undo());
  EXPECT_EQ(doc_of(s).size.width, 120u);
  EXPECT_TRUE(doc_of(s).selection);

  // Sizes: one side given keeps the proportions; a quad reaching outside the canvas shows the
  // background colour on the Background and transparency elsewhere.
  EXPECT_EQ((*run(R"({"corners":[[10,10],[110,10],[110,60],[10,60]],"width":200})"))["height"], 100);
  // Each crop changes the canvas, so it is undone before the next one, whose corners refer to the
  // original 120 by 80. The rectangle is 2 to 1: width 200 gives height 100, and height 25 gives
  // width 50.
  s.undo();
  EXPECT_EQ((*run(R"({"corners":[[10,10],[110,10],[110,60],[10,60]],"height":25})"))["width"], 50);
  s.undo();
  // Blue occurs nowhere in the document, so blue pixels in the result can come only from this
  // setting.
  s.tools.background = {0, 0, 1, 1};
  ASSERT_TRUE(run(R"({"corners":[[-20,-10],[100,-10],[100,60],[-20,60]]})"));
  // Pixel (2, 2) of the result was (-18, -8), outside the canvas. The Background fills it with
  // blue and "Mark" is transparent there.
  EXPECT_EQ(pixel(*doc_of(s).layers.front().content.raster(), 2, 2), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(pixel(*doc_of(s).layers.back().content.raster(), 2, 2)[3], 0.0f);
  // The mask reveals everything outside its black block, and this also holds beyond the canvas.
  EXPECT_EQ(pixel(doc_of(s).layers.back().mask->surface, 2, 2)[0], 1.0f);
}

TEST_F(PerspectiveCrop, RasterizesTypeInTheSameStep) {
  doc::Document d = doc_of(s);
  doc::TextLayer text;
  text.text = "Hi";
  text.transform = geom::Affine::translate(20, 40);
  d.layers.push_back(doc::Layer("Hi", doc::LayerContent(std::move(text))));
  // The type layer is put in by swapping the document, not by a command, and the counts are taken
  // afterwards, so the differences below belong to the crop alone.
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  const std::size_t before = steps(s);
  const std::size_t journal = s.journal.size();
  ASSERT_TRUE(run(R"({"corners":[[10,10],[110,10],[110,60],[10,60]]})"));
  EXPECT_TRUE(doc_of(s).layers.back().content.raster());
  EXPECT_EQ(steps(s), before + 1);
  // Turning the type into pixels must not be recorded as a command of its own: the journal grows
  // by one entry, just as the history grows by one step.
  EXPECT_EQ(s.journal.size(), journal + 1);
  EXPECT_TRUE(s.undo());
  // The one undo gives back the editable text together with the old canvas size.
  EXPECT_TRUE(doc_of(s).layers.back().content.text());
  EXPECT_EQ(doc_of(s).size.width, 120u);
}

}  // namespace
}  // namespace ostrel::cmds
