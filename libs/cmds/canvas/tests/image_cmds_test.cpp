#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "budget_fixture.hpp"
#include "crop_fill.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "text_refresh_fault.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// A w × h RGB document: an opaque Background (white) under a layer holding an opaque red square.
void open_with_square(Session& session, std::uint32_t w, std::uint32_t h, const geom::Rect& square,
                      bool background = true) {
  doc::Document d("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  if (background) {
    doc::Layer bg = doc::Layer::raster("Background", RGBA8);
    const float white[4] = {1, 1, 1, 1};
    bg.content.raster()->fill_rect({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, white);
    bg.locks.transparency = bg.locks.position = true;
    d.layers.push_back(std::move(bg));
  }
  doc::Layer top = doc::Layer::raster("Square", RGBA8);
  const float red[4] = {1, 0, 0, 1};
  top.content.raster()->fill_rect(square, red);
  d.layers.push_back(std::move(top));
  session.add_document(std::move(d), std::nullopt);
}

const doc::Document& doc_of(Session& s) {
  return s.active_doc()->document();
}

// The command refuses the parameters with this message and leaves a w × h document as it was.
void expect_refused(std::string_view command, const Value& params, const std::string& error, std::uint32_t w,
                    std::uint32_t h) {
  SCOPED_TRACE(std::string(command) + " " + params.dump());
  Session session;
  open_with_square(session, w, h, {0, 0, 1, 1});
  const ops::DocumentRef before = session.active_doc()->doc;
  EXPECT_EQ(error_of(session.execute(command, params)), error);
  EXPECT_EQ(session.active_doc()->doc, before);
}

TEST(CanvasSize, AnchorsMoveTheContentExactly) {
  struct Case {
    const char* anchor;
    int width, height;
    int dx, dy;
  };
  // 400 × 300 grown to 500 × 400 (or the odd 401 / 399 of the rounding rule).
  const Case cases[] = {
      {"topLeft", 500, 400, 0, 0},      {"top", 500, 400, 50, 0},      {"topRight", 500, 400, 100, 0},
      {"left", 500, 400, 0, 50},        {"center", 500, 400, 50, 50},  {"right", 500, 400, 100, 50},
      {"bottomLeft", 500, 400, 0, 100}, {"bottom", 500, 400, 50, 100}, {"bottomRight", 500, 400, 100, 100},
      {"center", 401, 300, 1, 0},       {"center", 399, 300, -1, 0},   {"bottomRight", 300, 250, -100, -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " " + std::to_string(c.width));
    Session session;
    open_with_square(session, 400, 300, {10, 20, 30, 40});
    session.active_doc()->samplers = {{15.5, 25.5}};
    auto r = session.execute("image.canvasSize",
                             Value{{"width", c.width}, {"height", c.height}, {"anchor", c.anchor}});
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ((*r)["offset"], Value::array({c.dx, c.dy}));
    const doc::Document& d = doc_of(session);
    EXPECT_EQ(d.size, (geom::Size{std::uint32_t(c.width), std::uint32_t(c.height)}));
    EXPECT_EQ(d.layers[1].content.raster()->content_bounds(),
              (geom::Rect{10 + c.dx, 20 + c.dy, 30 + c.dx, 40 + c.dy}));
    EXPECT_EQ(session.active_doc()->history.current_label(), "Canvas Size");
  }
}

TEST(CanvasSize, BackgroundTakesTheExtensionColourOrBecomesALayer) {
  {
    Session session;
    open_with_square(session, 4, 4, {0, 0, 1, 1});
    auto r = session.execute(
        "image.canvasSize",
        Value{{"width", 6}, {"height", 4}, {"anchor", "left"}, {"extensionColor", "#ff8000"}});
    ASSERT_EQ(error_of(r), "");
    const raster::Surface& bg = *doc_of(session).layers[0].content.raster();
    const raster::Rgba grown = bg.rgba(5, 2), kept = bg.rgba(3, 2);
    EXPECT_NEAR(grown[0], 1, 1e-6);
    EXPECT_NEAR(grown[1], 128 / 255.0, 1e-6);
    EXPECT_NEAR(grown[2], 0, 1e-6);
    EXPECT_NEAR(kept[1], 1, 1e-6);
  }
  {
    Session session;
    open_with_square(session, 4, 4, {0, 0, 1, 1});
    auto r = session.execute("image.canvasSize", Value{{"width", 6}, {"extensionColor", "transparent"}});
    ASSERT_EQ(error_of(r), "");
    const doc::Layer& bg = doc_of(session).layers[0];
    EXPECT_EQ(std::string_view(bg.name), "Layer 0");
    EXPECT_FALSE(bg.locks.transparency);
    EXPECT_EQ(bg.content.raster()->rgba(5, 1)[3], 0);
  }
  Session session;
  open_with_square(session, 4, 4, {0, 0, 1, 1});
  EXPECT_EQ(error_of(session.execute("image.canvasSize", Value{{"anchor", "middle"}})),
            "invalid parameters for `image.canvasSize`: `anchor` must be one of "
            "topLeft|top|topRight|left|center|right|bottomLeft|bottom|bottomRight");
}

TEST(Trim, BoundsOfTheVisibleContent) {
  struct Case {
    Value params;
    geom::Rect expect;
  };
  const Case cases[] = {{Value::object(), {30, 40, 40, 50}},
                        {Value{{"left", false}}, {0, 40, 40, 50}},
                        {Value{{"right", false}, {"bottom", false}}, {30, 40, 100, 80}},
                        {Value{{"basedOn", "TopLeft"}}, {30, 40, 40, 50}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Session session;
    open_with_square(session, 100, 80, {30, 40, 40, 50}, false);
    auto r = session.execute("image.trim", c.params);
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(*r, (Value{{"x", c.expect.x0},
                         {"y", c.expect.y0},
                         {"width", c.expect.width()},
                         {"height", c.expect.height()}}));
    EXPECT_EQ(doc_of(session).size,
              (geom::Size{std::uint32_t(c.expect.width()), std::uint32_t(c.expect.height())}));
  }
  // Colour mode: a red square on white, trimmed against the top-left colour.
  Session session;
  open_with_square(session, 100, 80, {30, 40, 35, 45});
  auto r = session.execute("image.trim", Value{{"basedOn", "topLeft"}});
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(*r, (Value{{"x", 30}, {"y", 40}, {"width", 5}, {"height", 5}}));
  // Against the bottom-right colour of an opaque white image nothing differs.
  Session plain;
  open_with_square(plain, 10, 10, {0, 0, 0, 0});
  EXPECT_EQ(error_of(plain.execute("image.trim", Value{{"basedOn", "bottomRight"}})), "nothing to trim to");
}

TEST(Trim, ReadsTheCompositeABandAtATime) {
  // 2300 rows of 600 pixels are read in two bands; the square crosses from the first into the second.
  const geom::Rect square{50, 1700, 150, 1900};
  const std::pair<const char*, bool> cases[] = {{"transparentPixels", false}, {"topLeft", true}, {"bottomRight", true}};
  for (const auto& [basis, background] : cases) {
    SCOPED_TRACE(basis);
    Session session;
    open_with_square(session, 600, 2300, square, background);
    auto r = session.execute("image.trim", Value{{"basedOn", basis}});
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(*r, (Value{{"x", 50}, {"y", 1700}, {"width", 100}, {"height", 200}}));
  }
  Session session;
  open_with_square(session, 600, 2300, square);
  engine::test::expect_refused_by_budget(session, "image.trim", Value::object(), "Trim");
}

TEST(Crop, ResultsAndBackgroundFill) {
  Session session;
  open_with_square(session, 400, 300, {110, 60, 130, 70});
  session.active_doc()->samplers = {{120.5, 60.2}, {50, 50}};
  auto r = session.execute("image.crop", Value{{"x", 100}, {"y", 50}, {"width", 200}, {"height", 100}});
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(*r, (Value{{"x", 100},
                       {"y", 50},
                       {"width", 200},
                       {"height", 100},
                       {"documentWidth", 200},
                       {"documentHeight", 100},
                       {"resolution", 72.0}}));
  const doc::Document& d = doc_of(session);
  EXPECT_EQ(d.layers[1].content.raster()->content_bounds(), (geom::Rect{10, 10, 30, 20}));
  ASSERT_EQ(session.active_doc()->samplers.size(), 1u);
  EXPECT_NEAR(session.active_doc()->samplers[0].x, 20.5, 1e-9);
  EXPECT_NEAR(session.active_doc()->samplers[0].y, 10.2, 1e-9);
  EXPECT_FALSE(d.selection.has_value());

  // A crop reaching left of the canvas: the Background shows the background colour there.
  Session grow;
  open_with_square(grow, 40, 30, {0, 0, 1, 1});
  grow.tools.background = {0, 0, 1, 1};
  ASSERT_EQ(error_of(grow.execute("image.crop", Value{{"x", -5}, {"y", 0}, {"width", 45}, {"height", 30}})),
            "");
  const raster::Surface& bg = *doc_of(grow).layers[0].content.raster();
  EXPECT_EQ(bg.rgba(2, 10), (raster::Rgba{0, 0, 1, 1}));
  EXPECT_EQ(bg.rgba(5, 10), (raster::Rgba{1, 1, 1, 1}));
  EXPECT_EQ(doc_of(grow).layers[1].content.raster()->content_bounds(), (geom::Rect{5, 0, 6, 1}));

  // With a target size the document is resampled in the same step.
  Session sized;
  open_with_square(sized, 400, 300, {110, 60, 130, 70});
  auto s = sized.execute("image.crop", Value{{"x", 100},
                                             {"y", 50},
                                             {"width", 200},
                                             {"height", 100},
                                             {"targetWidth", 400},
                                             {"targetHeight", 200},
                                             {"resolution", 300}});
  ASSERT_EQ(error_of(s), "");
  EXPECT_EQ((*s)["documentWidth"], 400);
  EXPECT_EQ((*s)["resolution"], 300.0);
  EXPECT_EQ(sized.active_doc()->history.undo_entries().size(), 1u);
}

TEST(Crop, RefusesBadParameters) {
  struct Case {
    Value params;
    const char* error;
  };
  const Case cases[] = {
      {Value{{"x", 10}, {"y", 10}, {"width", 0}, {"height", 50}},
       "nothing to crop: pass x/y/width/height or make a selection"},
      {Value{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"angle", 3600.5}},
       "invalid parameters for `image.crop`: `angle` must be a finite number of degrees within ±3600"},
      {Value{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"angle", "5"}},
       "invalid parameters for `image.crop`: `angle` must be a number of degrees"},
      {Value{{"targetWidth", 100}},
       "invalid parameters for `image.crop`: `targetWidth` and `targetHeight` go together"},
      {Value{{"targetWidth", 100.0}, {"targetHeight", 50}},
       "invalid parameters for `image.crop`: `targetWidth` = 100.0 must be a whole number of pixels from 1 "
       "to 300000"},
      {Value{{"targetWidth", 100}, {"targetHeight", 50}, {"resample", "none"}},
       "invalid parameters for `image.crop`: a `targetWidth` x `targetHeight` crop needs resampling: "
       "`resample` can't be \"none\""},
      {Value{{"resolution", 0.5}},
       "invalid parameters for `image.crop`: `resolution` = 0.5 must be a number of pixels per inch from 1 "
       "to 10000"},
      {Value{{"contentAware", 1}},
       "invalid parameters for `image.crop`: `contentAware` must be true or false, not 1"},
      {Value{{"angle", 10}},
       "invalid parameters for `image.crop`: an `angle` needs an explicit `x`, `y`, `width` and `height`"},
  };
  for (const Case& c : cases) expect_refused("image.crop", c.params, c.error, 40, 30);
}

TEST(ImageSize, SizesFromParameters) {
  struct Case {
    Value params;
    std::uint32_t width, height;
  };
  const Case cases[] = {{Value{{"width", 200}}, 200, 150},
                        {Value{{"height", 100}}, 133, 100},
                        {Value{{"percent", 50}, {"width", 100}}, 100, 150},
                        {Value{{"resolution", 144}, {"keepPrintSize", true}}, 800, 600},
                        {Value{{"resolution", 144}}, 400, 300},
                        {Value{{"width", 800}, {"resample", "none"}}, 400, 300},
                        {Value{{"width", 0.6}, {"height", 1}}, 1, 1},
                        // A side worked out from the other keeps at least a pixel.
                        {Value{{"width", 1}}, 1, 1},
                        {Value{{"width", 300000}, {"resample", "none"}}, 400, 300},
                        {Value{{"percent", 0.1}}, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Session session;
    open_with_square(session, 400, 300, {100, 100, 200, 200});
    auto r = session.execute("image.imageSize", c.params);
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(*r, (Value{{"width", c.width}, {"height", c.height}}));
    EXPECT_EQ(doc_of(session).size, (geom::Size{c.width, c.height}));
  }
  Session session;
  open_with_square(session, 400, 300, {100, 100, 200, 200});
  EXPECT_EQ(error_of(session.execute("image.imageSize", Value{{"percent", -5}})),
            "invalid parameters for `image.imageSize`: `percent` must be a positive number");
  EXPECT_EQ(
      error_of(session.execute("image.imageSize", Value{{"width", 50000}, {"height", 50000}})),
      "invalid parameters for `image.imageSize`: 50000 x 50000 px is 2500 megapixels; resampling at this bit "
      "depth is limited to 2147 megapixels. Choose a smaller size, or turn Resample off to change only the "
      "resolution");
  // A half-size resample keeps the square where it was, scaled.
  ASSERT_EQ(error_of(session.execute("image.imageSize", Value{{"width", 200}, {"resample", "bilinear"}})),
            "");
  EXPECT_EQ(doc_of(session).layers[1].content.raster()->content_bounds(), (geom::Rect{50, 50, 100, 100}));
}

// A size a command is asked for: refused with these words, or (none) taken with this result.
struct SizeCase {
  Value params;
  std::string error;
  std::uint32_t width = 0, height = 0;
};

// The case's refusal leaves a 400 × 300 document as it was; a case taken gives the size asked for.
void expect_size(std::string_view command, const SizeCase& c, bool background) {
  if (!c.error.empty()) {
    expect_refused(command, c.params, c.error, 400, 300);
    return;
  }
  SCOPED_TRACE(c.params.dump());
  Session session;
  open_with_square(session, 400, 300, {100, 100, 200, 200}, background);
  EXPECT_EQ(error_of(session.execute(command, c.params)), "");
  EXPECT_EQ(doc_of(session).size, (geom::Size{c.width, c.height}));
}

// A side that can be a size is clamped into 1…300000 as it rounds (0.4 becomes 1, ten million
// 300000 and then meets the resampling budget); one that cannot be a size (none, less, a resolution
// of none or less) is refused by the key that asks for it, and nothing changes.
TEST(ImageSize, SizesAreClampedAndImpossibleOnesRefusedByName) {
  const std::string pre = "invalid parameters for `image.imageSize`: ";
  const std::string budget =
      "resampling at this bit depth is limited to 2147 megapixels. Choose a smaller size, or "
      "turn Resample off to change only the resolution";
  const SizeCase cases[] = {
      {Value{{"width", -5}}, pre + "`width` must be a positive number of pixels, not -5"},
      {Value{{"width", 0}}, pre + "`width` must be a positive number of pixels, not 0"},
      {Value{{"height", -0.25}, {"width", 10}},
       pre + "`height` must be a positive number of pixels, not -0.25"},
      {Value{{"width", -5}, {"percent", 50}}, pre + "`width` must be a positive number of pixels, not -5"},
      {Value{{"percent", 0}}, pre + "`percent` must be a positive number"},
      {Value{{"resolution", -72}},
       pre + "`resolution` must be a positive number of pixels per inch, not -72"},
      {Value{{"resolution", 0}, {"keepPrintSize", true}},
       pre + "`resolution` must be a positive number of pixels per inch, not 0"},
      {Value{{"width", 10000000}}, pre + "300000 x 300000 px is 90000 megapixels; " + budget},
      {Value{{"width", 10000000}, {"height", 100000}},
       pre + "300000 x 100000 px is 30000 megapixels; " + budget},
      {Value{{"percent", 1e6}}, pre + "300000 x 300000 px is 90000 megapixels; " + budget},
      {Value{{"height", 0.4}, {"width", 10}}, "", 10, 1},
      {Value{{"width", 0.4}}, "", 1, 1},
      {Value{{"height", 400000}, {"width", 10}}, "", 10, 300000},
      {Value{{"height", 300001}, {"resample", "none"}}, "", 400, 300},
  };
  for (const SizeCase& c : cases) expect_size("image.imageSize", c, false);
  // A resolution above none is clamped as the size is: 0.5 ppi is stored as 1, 20000 as 10000.
  for (const auto& [asked, stored] : {std::pair{0.5, 1.0f}, std::pair{20000.0, 10000.0f}}) {
    Session session;
    open_with_square(session, 40, 30, {1, 1, 2, 2});
    ASSERT_EQ(error_of(session.execute("image.imageSize", Value{{"resolution", asked}})), "");
    EXPECT_EQ(doc_of(session).resolution_dpi, stored);
  }
}

// Sizes are never refused for being out of range: they are clamped. Only one that cannot be a size
// is refused, by its key.
TEST(CanvasSize, SizesAreClampedAndImpossibleOnesRefusedByName) {
  const std::string pre = "invalid parameters for `image.canvasSize`: ";
  const SizeCase cases[] = {
      {Value{{"width", -5}}, pre + "`width` must be a positive number of pixels, not -5"},
      {Value{{"height", 0}}, pre + "`height` must be a positive number of pixels, not 0"},
      {Value{{"relative", true}, {"width", -400}}, pre + "`width` -400 would make the canvas 0 pixels wide"},
      {Value{{"relative", true}, {"width", 10}, {"height", -350}},
       pre + "`height` -350 would make the canvas -50 pixels high"},
      {Value{{"height", 400000}, {"width", 1}, {"extensionColor", "transparent"}}, "", 1, 300000},
      {Value{{"relative", true}, {"width", 299601}, {"height", -299.6}, {"extensionColor", "transparent"}},
       "", 300000, 1},
      {Value{{"relative", true}, {"width", -399.6}, {"height", -299}}, "", 1, 1},
      {Value{{"width", 1}, {"height", 300000}, {"extensionColor", "transparent"}}, "", 1, 300000},
      {Value{{"width", 0.4}}, "", 1, 300},
  };
  for (const SizeCase& c : cases) expect_size("image.canvasSize", c, true);
}

// A crop that meets neither the canvas nor a pixel kept beyond its edge would make a picture of
// nothing: it is refused by its rectangle. One that reaches past the canvas, or over the pixels an
// earlier crop kept beyond it, still crops.
TEST(Crop, ARectangleOfNothingIsRefusedByName) {
  const std::string pre = "invalid parameters for `image.crop`: ";
  for (const Value& params : {Value{{"x", 100}, {"y", 100}, {"width", 10}, {"height", 10}},
                              Value{{"x", -20}, {"y", 0}, {"width", 20}, {"height", 30}},
                              Value{{"x", 100}, {"y", 100}, {"width", 10}, {"height", 10}, {"angle", 30}}}) {
    const std::string at = fmt::format("{}, {}, {}, {}", params["x"].get<int>(), params["y"].get<int>(),
                                       params["width"].get<int>(), params["height"].get<int>());
    expect_refused("image.crop", params,
                   pre + "`x`, `y`, `width`, `height` = " + at +
                       " lie wholly outside the 40 x 30 canvas: the crop would keep nothing of the picture",
                   40, 30);
  }
  Session session;
  open_with_square(session, 40, 30, {30, 20, 40, 30});
  // Touching the canvas by one column is a crop that grows it.
  ASSERT_EQ(
      error_of(session.execute("image.crop", Value{{"x", -19}, {"y", 0}, {"width", 20}, {"height", 30}})),
      "");
  EXPECT_EQ(doc_of(session).size, (geom::Size{20, 30}));
  // The square was cut off with its pixels kept: a crop over them, wholly outside the canvas, brings it back.
  Session kept;
  open_with_square(kept, 40, 30, {30, 20, 40, 30});
  ASSERT_EQ(error_of(kept.execute(
                "image.crop",
                Value{{"x", 0}, {"y", 0}, {"width", 20}, {"height", 15}, {"deleteCroppedPixels", false}})),
            "");
  ASSERT_EQ(error_of(kept.execute("image.crop", Value{{"x", 30}, {"y", 20}, {"width", 10}, {"height", 10}})),
            "");
  EXPECT_EQ(doc_of(kept).layers[1].content.raster()->content_bounds(), (geom::Rect{0, 0, 10, 10}));
}

TEST(BitDepth, CurvesAndRoundTrips) {
  Session session;
  doc::Document d("Doc", 2, 1, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("P", RGBA8);
  const float grey[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
  layer.content.raster()->fill_rect({0, 0, 2, 1}, grey);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  EXPECT_EQ(error_of(session.execute("image.mode.bits32", Value{{"ignored", 1}})),
            "invalid parameters for `image.mode.bits32`: unknown parameter `ignored`; it takes no parameters");
  ASSERT_EQ(error_of(session.execute("image.mode.bits32", Value())), "");
  const raster::Surface& s = *doc_of(session).layers[0].content.raster();
  std::vector<float> px(4);
  s.read_pixel(0, 0, px);
  EXPECT_NEAR(px[0], 0.21586, 1e-4);
  EXPECT_NEAR(px[3], 128 / 255.0, 1e-6);  // alpha takes no curve
  ASSERT_EQ(error_of(session.execute("image.mode.bits8", Value::object())), "");
  doc_of(session).layers[0].content.raster()->read_pixel(0, 0, px);
  EXPECT_NEAR(px[0], 128 / 255.0, 1e-6);
  const std::size_t steps = session.active_doc()->history.undo_entries().size();
  EXPECT_EQ(*session.execute("image.mode.bits8", Value::object()), Value());
  EXPECT_EQ(session.active_doc()->history.undo_entries().size(), steps);
}

// Into 32 bits an RGB or grey document enters linear light and is tagged with the linear profile of
// its space; out of it, it is encoded back through the profile it entered with and tagged with that
// again. Its profile says what its samples hold: a document already linear takes no curve in, one of
// another profile of the space is carried in through that profile, a 32-bit one tagged with a profile
// that is not linear takes none out. CMYK and Lab keep their values; the mask and the alpha channel
// never take a curve.
TEST(BitDepth, EachDocumentEntersLinearLightAndLeavesIt) {
  using color::ColorMode;
  using color::SampleType;
  const auto bytes_of = [](cms::Builtin::Id id) { return cms::Builtin(id).profile()->to_bytes(); };
  const doc::SharedBytes linear_rgb = bytes_of(cms::Builtin::LinearSrgb);
  const doc::SharedBytes linear_grey = cms::builtin::linear_gray()->to_bytes();
  const auto srgb = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
  const double v = 128 / 255.0, w = 32896 / 65535.0;
  struct Case {
    const char* name;
    ColorMode mode;
    SampleType from;
    doc::SharedBytes profile;
    std::array<float, 3> colour;
    SampleType to;
    std::array<double, 3> want;  // the colour samples in 32 bits
    doc::SharedBytes tagged;     // the profile in 32 bits
    double tolerance;
  };
  const Case cases[] = {
      {"rgb untagged", ColorMode::Rgb, SampleType::U8, nullptr, {float(v), float(v), 1}, SampleType::F32,
       {srgb(v), srgb(v), 1}, linear_rgb, 2e-7},
      {"rgb sRGB", ColorMode::Rgb, SampleType::U8, bytes_of(cms::Builtin::Srgb), {float(v), 0, 1}, SampleType::F32,
       {srgb(v), 0, 1}, linear_rgb, 2e-7},
      {"rgb 16-bit", ColorMode::Rgb, SampleType::U16, nullptr, {float(w), float(w), float(w)}, SampleType::F32,
       {srgb(w), srgb(w), srgb(w)}, linear_rgb, 2e-7},
      // Untagged grey is sGray, as every reader takes it; the working grey is a profile of its own.
      {"grey untagged", ColorMode::Grayscale, SampleType::U8, nullptr, {float(v), 0, 0}, SampleType::F32,
       {srgb(v), 0, 0}, linear_grey, 2e-7},
      {"grey Dot Gain 20%", ColorMode::Grayscale, SampleType::U8, bytes_of(cms::Builtin::DotGain20), {float(v), 0, 0},
       SampleType::F32, {std::pow(v, 1.732), 0, 0}, linear_grey, 2e-5},
      // Adobe RGB's green in linear sRGB, outside its gamut: (1.3983 −0.3983 0 | 0 1 0 | 0 −0.0429 1.0429).
      {"rgb Adobe RGB", ColorMode::Rgb, SampleType::U8, bytes_of(cms::Builtin::AdobeRgbCompat), {0, 1, 0},
       SampleType::F32, {-0.3983, 1, -0.0429}, linear_rgb, 2e-3},
      {"rgb 16-bit linear", ColorMode::Rgb, SampleType::U16, linear_rgb, {float(w), 0, 1}, SampleType::F32,
       {w, 0, 1}, linear_rgb, 1e-7},
      {"cmyk", ColorMode::Cmyk, SampleType::U8, nullptr, {float(v), 0, 1}, SampleType::F32, {v, 0, 1}, nullptr, 1e-7},
      {"lab", ColorMode::Lab, SampleType::U8, nullptr, {float(v), 64 / 255.0f, 1}, SampleType::F32, {v, 64 / 255.0, 1},
       nullptr, 1e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    doc::Document d("Doc", 300, 1, c.mode, c.from);
    d.icc_profile = c.profile;
    const color::PixelFormat format{c.mode, c.from, true};
    doc::Layer layer = doc::Layer::raster("P", format);
    std::vector<float> px(format.channels(), 0.0f);
    for (std::size_t k = 0; k + 1 < px.size() && k < 3; ++k) px[k] = c.colour[k];
    px.back() = float(v);
    layer.content.raster()->fill_rect({0, 0, 300, 1}, px);
    // The two tiles are one shared tile.
    auto first = layer.content.raster()->tiles().at({0, 0});
    layer.content.raster()->put_tiles(raster::TileEntry{{1, 0}, first});
    layer.mask = doc::LayerMask::reveal_all();
    const float grey[1] = {float(v)};
    layer.mask->surface.fill_rect({0, 0, 300, 1}, grey);
    d.layers.push_back(std::move(layer));
    doc::AlphaChannel channel;
    channel.surface.fill_rect({0, 0, 300, 1}, grey);
    d.channels.push_back(std::move(channel));
    session.add_document(std::move(d), std::nullopt);
    const doc::Document before = doc_of(session);

    ASSERT_EQ(error_of(session.execute("image.mode.bits32", Value())), "");
    const doc::Document& deep = doc_of(session);
    EXPECT_TRUE(doc::same_bytes(deep.icc_profile, c.tagged));
    const raster::Surface& s = *deep.layers[0].content.raster();
    std::vector<float> got(s.format().channels());
    for (std::int32_t x : {0, 299}) {
      s.read_pixel(x, 0, got);
      for (std::size_t k = 0; k + 1 < got.size() && k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], c.tolerance) << x << " " << k;
      EXPECT_FLOAT_EQ(got.back(), float(v));  // alpha takes no curve
    }
    EXPECT_EQ(s.tiles().at({0, 0}), s.tiles().at({1, 0}));
    std::vector<float> m(1);
    deep.layers[0].mask->surface.read_pixel(0, 0, m);
    EXPECT_FLOAT_EQ(m[0], float(v));
    deep.channels[0].surface.read_pixel(0, 0, m);
    EXPECT_FLOAT_EQ(m[0], float(v));

    // Back to the depth it came from: the samples and the profile it had, Adobe RGB's wider gamut
    // included (a linear one comes back encoded and untagged, what an untagged document means).
    ASSERT_EQ(error_of(session.execute(c.from == SampleType::U8 ? "image.mode.bits8" : "image.mode.bits16", Value())), "");
    const doc::Document& back = doc_of(session);
    const bool linear_in = doc::same_bytes(c.profile, linear_rgb);
    EXPECT_TRUE(doc::same_bytes(back.icc_profile, linear_in ? nullptr : c.profile));
    if (!linear_in) {
      EXPECT_EQ(*back.layers[0].content.raster(), *before.layers[0].content.raster());
    }
    ASSERT_TRUE(session.undo());
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(*doc_of(session).layers[0].content.raster(), *before.layers[0].content.raster());
  }
}

// A 32-bit document tagged with a profile that is not linear holds that profile's values: it leaves
// 32 bits with them as they are.
TEST(BitDepth, A32BitDocumentOfAnotherProfileLeavesWithoutACurve) {
  Session session;
  doc::Document d("Doc", 2, 1, color::ColorMode::Rgb, color::SampleType::F32);
  d.icc_profile = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  const color::PixelFormat f32{color::ColorMode::Rgb, color::SampleType::F32, true};
  doc::Layer layer = doc::Layer::raster("P", f32);
  const float grey[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
  layer.content.raster()->fill_rect({0, 0, 2, 1}, grey);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  ASSERT_EQ(error_of(session.execute("image.mode.bits8", Value())), "");
  std::vector<float> px(4);
  doc_of(session).layers[0].content.raster()->read_pixel(0, 0, px);
  EXPECT_FLOAT_EQ(px[0], 128 / 255.0f);
  EXPECT_TRUE(doc::same_bytes(doc_of(session).icc_profile, cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes()));
}

// The profile a document entered 32 bits with is its way back only while it holds that light: a
// profile assigned at 32 bits is what it leaves with.
TEST(BitDepth, AProfileAssignedAt32BitsIsTheOneItLeavesWith) {
  Session session;
  doc::Document d("Doc", 2, 1, color::ColorMode::Rgb, color::SampleType::U8);
  d.icc_profile = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  doc::Layer layer = doc::Layer::raster("P", RGBA8);
  const float green[4] = {0.2f, 0.9f, 0.1f, 1};
  layer.content.raster()->fill_rect({0, 0, 2, 1}, green);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  ASSERT_EQ(error_of(session.execute("image.mode.bits32", Value())), "");
  ASSERT_EQ(error_of(session.execute("edit.assignProfile", Value{{"profile", "srgb"}})), "");
  ASSERT_EQ(error_of(session.execute("image.mode.bits8", Value())), "");
  EXPECT_TRUE(doc::same_bytes(doc_of(session).icc_profile, cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes()));
  EXPECT_FALSE(doc_of(session).profile_before_linear);
}

// The colours the layers keep go the samples' way through 32 bits and back, so that each layer keeps
// its look: in, a colour as at 8 bits becomes the linear light of the profile the document entered
// with (the sRGB curve untagged, Adobe RGB's own colours tagged so); out, it comes back as it was.
// Photo Filter's colour is an sRGB colour at every depth and never moves.
TEST(BitDepth, TheColoursLayersKeepGoTheSamplesWay) {
  using color::ColorMode;
  namespace fx = doc::effects;
  const auto rgb = [](float r, float g, float b) { return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1}; };
  const color::Color orange = rgb(0.75f, 0.25f, 0.0f), teal = rgb(0.0f, 0.5f, 0.5f);
  const std::array<float, 3> tint{0.8f, 0.6f, 0.4f};
  doc::Document d("Doc", 4, 4, ColorMode::Rgb, color::SampleType::U8);
  doc::GradientFill gradient;
  gradient.stops = {{0.0f, orange}, {1.0f, teal}};
  d.layers.emplace_back("solid", doc::LayerContent(doc::Fill(orange)));
  d.layers.emplace_back("gradient", doc::LayerContent(doc::Fill(gradient)));
  doc::vector::ShapeLayer shape;
  shape.fill = doc::Fill(teal);
  shape.stroke = doc::vector::ShapeStroke{};
  shape.stroke->paint = doc::Fill(orange);
  d.layers.emplace_back("shape", doc::LayerContent(std::move(shape)));
  doc::TextLayer text;
  text.text = "a";
  text.color = orange;
  text.runs = {{1, doc::text::CharStyle{}}};
  text.runs[0].style.color = teal;
  d.layers.emplace_back("text", doc::LayerContent(std::move(text)));
  doc::Layer styled = doc::Layer::raster("styled", RGBA8);
  fx::Bevel bevel;
  bevel.shadow_color = orange;
  styled.effects.items = {fx::Effect::make<fx::EffectKind::ColorOverlay>(fx::ColorOverlay{{}, teal}),
                          fx::Effect::make<fx::EffectKind::BevelEmboss>(bevel)};
  d.layers.push_back(std::move(styled));
  doc::GroupContent board;
  board.artboard = doc::Artboard{{0, 0, 4, 4}, doc::ArtboardBackground(orange), ""};
  d.layers.emplace_back("board", doc::LayerContent(std::move(board)));
  doc::adjust::GradientMap map;
  map.stops = {{0.0f, tint}, {1.0f, {1, 1, 1}}};
  d.layers.emplace_back("map", doc::LayerContent(doc::adjust::Adjustment(map)));
  doc::adjust::BlackWhite bw;
  bw.tint = tint;
  d.layers.emplace_back("bw", doc::LayerContent(doc::adjust::Adjustment(bw)));
  doc::adjust::PhotoFilter photo;
  photo.color = tint;
  d.layers.emplace_back("photo", doc::LayerContent(doc::adjust::Adjustment(photo)));
  doc::text_styles::CharacterStyleDef sheet_style{
      1, "orange", doc::text_styles::JsonBox(Value{{"color", base::json::value_of(orange)}})};
  d.text_styles.character.push_back(sheet_style);

  // Every colour the records hold, in the order above.
  const auto colours = [](const doc::Document& doc) {
    const auto& l = doc.layers;
    std::vector<std::array<float, 3>> out;
    const auto add = [&](const color::Color& c) { out.push_back({c.c[0], c.c[1], c.c[2]}); };
    add(*l[0].content.fill()->solid());
    add(l[1].content.fill()->gradient()->stops[1].second);
    add(*l[2].content.shape()->fill->solid());
    add(*l[2].content.shape()->stroke->paint.solid());
    add(l[3].content.text()->color);
    add(l[3].content.text()->runs[0].style.color);
    add(l[4].effects.items[0].get<fx::EffectKind::ColorOverlay>()->color);
    add(l[4].effects.items[1].get<fx::EffectKind::BevelEmboss>()->shadow_color);
    add(*l[5].content.group()->artboard->background.custom());
    out.push_back(l[6].content.adjustment()->get_if<doc::adjust::GradientMap>()->stops[0].second);
    out.push_back(*l[7].content.adjustment()->get_if<doc::adjust::BlackWhite>()->tint);
    out.push_back(l[8].content.adjustment()->get_if<doc::adjust::PhotoFilter>()->color);
    add(*base::json::read<color::Color>(doc.text_styles.character[0].attrs.get().at("color")));
    return out;
  };
  const std::vector<std::array<float, 3>> given = colours(d);
  const std::size_t photo_filter = 11;

  for (const bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "Adobe RGB" : "untagged");
    Session session;
    doc::Document tagged = d;
    if (adobe) tagged.icc_profile = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
    session.add_document(std::move(tagged), std::nullopt);
    ASSERT_EQ(error_of(session.execute("image.mode.bits32", Value())), "");
    const color::light::ColorIntake intake = doc::color_intake(doc_of(session));
    ASSERT_TRUE(intake.decodes());
    const std::vector<std::array<float, 3>> deep = colours(doc_of(session));
    for (std::size_t i = 0; i < given.size(); ++i) {
      const std::array<float, 3> want = i == photo_filter ? given[i] : intake.rgb(given[i]);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(deep[i][k], want[k], 1e-6) << i << " " << k;
    }
    // Taken in, not left as given: orange's green is far from its linear light.
    EXPECT_LT(deep[0][1], 0.1f);
    ASSERT_EQ(error_of(session.execute("image.mode.bits8", Value())), "");
    const std::vector<std::array<float, 3>> back = colours(doc_of(session));
    for (std::size_t i = 0; i < given.size(); ++i)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[i][k], given[i][k], 2e-5) << i << " " << k;
  }
}

TEST(Duplicate, FreshIdsAndMergedCopy) {
  Session session;
  open_with_square(session, 20, 10, {0, 0, 5, 5});
  const doc::Document& source = doc_of(session);
  const doc::LayerId first = source.layers[0].id, second = source.layers[1].id;
  auto r = session.execute("image.duplicate", Value::object());
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ((*r)["name"], "Doc copy");
  const doc::Document& copy = doc_of(session);
  ASSERT_EQ(copy.layers.size(), 2u);
  EXPECT_NE(copy.layers[0].id, first);
  EXPECT_NE(copy.layers[1].id, second);
  auto m = session.execute("image.duplicate", Value{{"mergedOnly", true}, {"name", ""}});
  ASSERT_EQ(error_of(m), "");
  EXPECT_EQ((*m)["name"], "");
  ASSERT_EQ(doc_of(session).layers.size(), 1u);
  EXPECT_EQ(doc_of(session).layers[0].content.raster()->rgba(1, 1), (raster::Rgba{1, 0, 0, 1}));
}

// Text that cannot be laid out again at its new place refuses the whole canvas change: the
// document, its history and its dirty state stay as they were, whichever road the text took.
TEST(CanvasChange, TextThatCannotBeLaidOutAgainRefusesTheWholeChange) {
  struct Case {
    const char* id;
    Value params;
  };
  const Case cases[] = {
      {"image.imageSize", Value{{"width", 80}, {"height", 60}}},
      {"image.crop",
       Value{{"x", 2}, {"y", 2}, {"width", 20}, {"height", 10}, {"targetWidth", 40}, {"targetHeight", 20}}},
      {"image.crop", Value{{"x", 2}, {"y", 2}, {"width", 20}, {"height", 10}, {"angle", 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Session session;
    open_with_square(session, 40, 30, {4, 4, 8, 8});
    {
      doc::Document d = doc_of(session);
      doc::TextLayer text;
      text.text = "Hi";
      text.transform = geom::Affine::translate(5, 20);
      d.layers.push_back(doc::Layer("Hi", doc::LayerContent(std::move(text))));
      session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
    }
    const doc::Document* before = &doc_of(session);
    const std::size_t steps = session.active_doc()->history.undo_entries().size();
    const bool dirty = session.active_doc()->dirty();
    test::TextRefreshFault fault;
    EXPECT_EQ(error_of(session.execute(c.id, c.params)), test::TextRefreshFault::MESSAGE);
    EXPECT_GE(test::TextRefreshFault::calls(), 1);
    EXPECT_EQ(&doc_of(session), before);
    EXPECT_EQ(doc_of(session).layers[2].content.text()->transform.m[4], 5);
    EXPECT_EQ(session.active_doc()->history.undo_entries().size(), steps);
    EXPECT_EQ(session.active_doc()->dirty(), dirty);
  }
}

// A crop with an angle is the canvas turned the other way about the frame, then cut to the frame,
// as one step: a quarter turn shows it exactly against the two commands run one after the other.
TEST(RotatedCrop, IsTheTurnThenTheCutInOneStep) {
  const Value frame{{"x", 10}, {"y", 5}, {"width", 20}, {"height", 10}};
  Session one;
  open_with_square(one, 40, 30, {20, 8, 21, 9});
  one.active_doc()->samplers = {{20.5, 8.5}};
  Value rotated = frame;
  rotated["angle"] = 90;
  auto r = one.execute("image.crop", rotated);
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ((*r)["angle"], 90.0);
  EXPECT_EQ(doc_of(one).size, (geom::Size{20, 10}));
  EXPECT_EQ(one.active_doc()->history.undo_entries().size(), 1u);
  EXPECT_EQ(one.active_doc()->history.current_label(), "Crop");
  // (x, y) turns to (y, 39 − x), then moves up by the frame's 15 rows.
  EXPECT_EQ(doc_of(one).layers[1].content.raster()->content_bounds(), (geom::Rect{8, 4, 9, 5}));
  ASSERT_EQ(one.active_doc()->samplers.size(), 1u);
  EXPECT_NEAR(one.active_doc()->samplers[0].x, 8.5, 1e-9);
  EXPECT_NEAR(one.active_doc()->samplers[0].y, 4.5, 1e-9);

  Session two;
  open_with_square(two, 40, 30, {20, 8, 21, 9});
  ASSERT_EQ(error_of(two.execute("image.rotation.arbitrary", Value{{"angle", 90}, {"direction", "ccw"}})),
            "");
  ASSERT_EQ(error_of(two.execute("image.crop", Value{{"x", 0}, {"y", 15}, {"width", 20}, {"height", 10}})),
            "");
  for (std::size_t i = 0; i < 2; ++i) {
    const raster::Surface& a = *doc_of(one).layers[i].content.raster();
    const raster::Surface& b = *doc_of(two).layers[i].content.raster();
    EXPECT_EQ(a.read_region({0, 0, 20, 10}), b.read_region({0, 0, 20, 10})) << i;
  }

  ASSERT_TRUE(one.undo());
  EXPECT_EQ(doc_of(one).size, (geom::Size{40, 30}));
  EXPECT_EQ(doc_of(one).layers[1].content.raster()->content_bounds(), (geom::Rect{20, 8, 21, 9}));
}

// Any angle: the frame's centre stays the picture's centre and the result is the frame's size; where
// the turned frame reaches past the picture, the Background shows the background colour.
TEST(RotatedCrop, AnyAngleKeepsTheFramesCentreAndSize) {
  for (double angle : {30.0, -12.5, 200.0}) {
    SCOPED_TRACE(angle);
    Session session;
    open_with_square(session, 400, 300, {190, 140, 210, 160});
    session.tools.background = {0, 0, 1, 1};
    auto r = session.execute("image.crop",
                             Value{{"x", 100}, {"y", 10}, {"width", 200}, {"height", 280}, {"angle", angle}});
    ASSERT_EQ(error_of(r), "");
    const doc::Document& d = doc_of(session);
    EXPECT_EQ(d.size, (geom::Size{200, 280}));
    EXPECT_EQ(d.layers[1].content.raster()->rgba(100, 140), (raster::Rgba{1, 0, 0, 1}));
    EXPECT_EQ(d.layers[1].content.raster()->rgba(100, 200)[3], 0);
    // The turned frame reaches past the picture: two of its corners show the background colour.
    const raster::Surface& bg = *d.layers[0].content.raster();
    int blue = 0;
    const std::pair<std::int32_t, std::int32_t> corners[] = {{0, 0}, {199, 0}, {0, 279}, {199, 279}};
    for (const auto& [x, y] : corners) blue += bg.rgba(x, y) == raster::Rgba{0, 0, 1, 1};
    EXPECT_EQ(blue, 2);
    EXPECT_EQ(bg.rgba(100, 60), (raster::Rgba{1, 1, 1, 1}));
    EXPECT_EQ(session.active_doc()->history.undo_entries().size(), 1u);
  }
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::cmds::crop_fill {
namespace {

TEST(ContentAwareCrop, AreasAreEightConnectedAndNumberedInReadingOrder) {
  constexpr std::uint32_t U = UNLABELLED;
  // Two strips at the sides, and an L touching a diagonal neighbour: three areas.
  std::vector<std::uint32_t> labels{
      U, 0, 0, 0, U,  //
      U, 0, 0, 0, U,  //
      0, 0, 0, 0, 0,  //
      U, U, 0, 0, 0,  //
      U, 0, U, 0, 0,  //
  };
  auto areas = label_components(labels, 5, 5);
  ASSERT_TRUE(areas);
  EXPECT_EQ(*areas, (std::vector<geom::Rect>{{0, 0, 1, 2}, {4, 0, 5, 2}, {0, 3, 3, 5}}));
  EXPECT_EQ(labels[0], 1u);
  EXPECT_EQ(labels[9], 2u);
  EXPECT_EQ(labels[22], 3u);
  EXPECT_EQ(labels[2], 0u);
}

}  // namespace
}  // namespace ostrel::cmds::crop_fill

namespace ostrel::engine {
namespace {

// A 60 × 40 document whose Background is a soft horizontal ramp of green, under an empty layer.
void open_ramp(Session& session) {
  open_with_square(session, 60, 40, {0, 0, 0, 0});
  doc::Document& d = const_cast<doc::Document&>(session.active_doc()->document());
  raster::Surface& bg = *d.layers.front().content.raster();
  for (std::int32_t y = 0; y < 40; ++y)
    for (std::int32_t x = 0; x < 60; ++x)
      bg.write_pixel(x, y, std::vector<float>{0.2f, 0.4f + x / 300.0f, 0.1f, 1});
  ASSERT_TRUE(session.select_layer(test::id_of(d, "Square")));
}

TEST(ContentAwareCrop, FillsWhatThePictureDoesNotCoverFromThePicture) {
  Session session;
  open_ramp(session);
  const std::vector<float> inside =
      doc_of(session).layers.front().content.raster()->read_region({0, 0, 60, 40});
  auto r = session.execute(
      "image.crop", Value{{"x", -10}, {"y", 0}, {"width", 80}, {"height", 40}, {"contentAware", true}});
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(session.active_doc()->history.undo_entries().size(), 1u);
  const raster::Surface& bg = *doc_of(session).layers.front().content.raster();
  // The old picture moved 10 to the right, untouched.
  EXPECT_EQ(bg.read_region({10, 0, 70, 40}), inside);
  // Both strips are opaque green of the ramp's range (the crop alone leaves the background colour).
  for (const std::int32_t x : {0, 5, 9, 70, 75, 79})
    for (const std::int32_t y : {0, 20, 39}) {
      const auto p = test::pixel(bg, x, y);
      EXPECT_NEAR(p[0], 0.2f, 0.02f) << x << "," << y;
      EXPECT_GE(p[1], 0.38f) << x << "," << y;
      EXPECT_LE(p[1], 0.62f) << x << "," << y;
      EXPECT_NEAR(p[3], 1.0f, 1e-6f) << x << "," << y;
    }
  // The Background is filled although another layer is active; that layer is left alone.
  EXPECT_TRUE(doc_of(session).layers.back().content.raster()->content_bounds().is_empty());
  // The same request gives the same pixels.
  Session again;
  open_ramp(again);
  ASSERT_EQ(
      error_of(again.execute(
          "image.crop", Value{{"x", -10}, {"y", 0}, {"width", 80}, {"height", 40}, {"contentAware", true}})),
      "");
  EXPECT_EQ(doc_of(again).layers.front().content.raster()->read_region({0, 0, 80, 40}),
            bg.read_region({0, 0, 80, 40}));
}

TEST(ContentAwareCrop, RefusalsLeaveTheDocumentAsItWas) {
  struct Case {
    Value crop;
    bool group_active;
    std::string error;
  };
  const Case cases[] = {
      {Value{{"x", 100}, {"y", 0}, {"width", 20}, {"height", 20}}, false,
       "Content-Aware fill needs some of the image inside the crop to sample from"},
      {Value{{"x", 0}, {"y", 0}, {"width", 20000}, {"height", 20001}}, false,
       "the 20000 x 20001 crop is too large for Content-Aware fill"},
      {Value{{"x", -5}, {"y", 0}, {"width", 30}, {"height", 20}}, true,
       "Content-Aware crop fill needs a Background or an active pixel layer"},
      // Turned, the frame still lies wholly beside the picture: the rotation is undone too.
      {Value{{"x", 200}, {"y", 0}, {"width", 20}, {"height", 20}, {"angle", 10}}, false,
       "Content-Aware fill needs some of the image inside the crop to sample from"},
  };
  for (const Case& c : cases) {
    Session session;
    open_with_square(session, 60, 40, {5, 5, 20, 20}, !c.group_active);
    session.active_doc()->samplers = {{30.5, 20.5}};
    if (c.group_active) {
      doc::Document& d = const_cast<doc::Document&>(session.active_doc()->document());
      d.layers.push_back(test::group_layer("Group", {}));
      ASSERT_TRUE(session.select_layer(test::id_of(d, "Group")));
    }
    Value crop = c.crop;
    crop["contentAware"] = true;
    EXPECT_EQ(error_of(session.execute("image.crop", crop)), c.error);
    EXPECT_EQ(doc_of(session).size, (geom::Size{60, 40})) << c.error;
    EXPECT_TRUE(session.active_doc()->history.undo_entries().empty()) << c.error;
    EXPECT_EQ(session.active_doc()->samplers, (std::vector<geom::Point>{{30.5, 20.5}})) << c.error;
    const doc::Document& d = doc_of(session);
    EXPECT_EQ(d.layer(test::id_of(d, "Square"))->content.raster()->content_bounds(),
              (geom::Rect{5, 5, 20, 20}));
  }
}

// A turned frame over the whole picture opens four corner wedges: content-aware, they take the
// picture's colours; without it they show the background colour.
TEST(ContentAwareCrop, FillsTheCornersATurnedFrameOpens) {
  for (const bool aware : {false, true}) {
    SCOPED_TRACE(aware);
    Session session;
    open_ramp(session);
    session.tools.background = {0, 0, 1, 1};
    auto r = session.execute(
        "image.crop",
        Value{{"x", 0}, {"y", 0}, {"width", 60}, {"height", 40}, {"angle", 10}, {"contentAware", aware}});
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(doc_of(session).size, (geom::Size{60, 40}));
    EXPECT_EQ(session.active_doc()->history.undo_entries().size(), 1u);
    const raster::Surface& bg = *doc_of(session).layers.front().content.raster();
    for (const auto& [x, y] : {std::pair{0, 0}, {59, 0}, {0, 39}, {59, 39}}) {
      const auto p = test::pixel(bg, x, y);
      EXPECT_NEAR(p[3], 1.0f, 1e-6f) << x << "," << y;
      if (aware) {
        EXPECT_NEAR(p[0], 0.2f, 0.02f) << x << "," << y;
        EXPECT_LT(p[2], 0.2f) << x << "," << y;
      } else {
        EXPECT_EQ(p, (std::vector<float>{0, 0, 1, 1})) << x << "," << y;
      }
    }
    // The middle of the picture is the picture, turned.
    EXPECT_NEAR(test::pixel(bg, 30, 20)[0], 0.2f, 0.01f);
  }
}

}  // namespace
}  // namespace ostrel::engine
