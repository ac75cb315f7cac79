/*
 * Runs the image.mode.bitmap command on small grey documents built in memory and checks the
 * pixels, document fields and error text it leaves. A test adds its document to a session, which
 * makes it the active one, executes the command with JSON parameters and reads the pixels back
 * through levels. Where a plain grey layer is not enough, a test copies the document, edits the
 * copy and adds that too, so it must fetch active_doc again before looking at the outcome.
 * Halftone parameters are also checked directly through read_settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bitmap_cmds.hpp"
#include "ostrel/algo/modes/bitmap.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;
using raster::Surface;

// Success gives an empty string, since error() is read only from a failed result.
template <class T>
std::string error_of(const EngineResult<T>& r) {
  return r ? "" : r.error().message();
}

// levels reads exactly this area, so a document handed to it must be W by H. Across 300 columns
// the ramp rises by 1/299 a pixel, finer than the 1/255 step of 8 bits.
constexpr std::int32_t W = 300, H = 40;

// A Grayscale document whose one layer is a left-to-right ramp of grey, or a flat grey.
DocState& open_grey(Session& s, SampleType depth, std::optional<float> flat = std::nullopt) {
  doc::Document d("Doc", W, H, ColorMode::Grayscale, depth);
  // The halftone run depends on this value too: 150 over a frequency of 30 gives a cell of 5
  // pixels.
  d.resolution_dpi = 150;
  doc::Layer layer = doc::Layer::raster("Ramp", PixelFormat{ColorMode::Grayscale, depth, true});
  std::vector<float> values;
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      // Dividing by W - 1 makes the ramp reach both ends: column 0 is 0 and column 299 is 1. The
      // sample pushed after it is the alpha.
      values.push_back(flat ? *flat : static_cast<float>(x) / (W - 1));
      values.push_back(1.0f);
    }
  layer.content.raster()->write_region(Rect{0, 0, W, H}, values);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

// The grey of every pixel (0 or 1 after the conversion), checking the layer is opaque.
std::vector<float> levels(const doc::Document& d) {
  const std::vector<float> px = d.layers.at(0).content.raster()->read_region(Rect{0, 0, W, H});
  std::vector<float> out;
  // Samples come in pairs of grey and alpha, so the step is 2 and the result holds W * H values,
  // indexed y * W + x. EXPECT is used because ASSERT needs a function that returns void.
  for (std::size_t i = 0; i < px.size(); i += 2) {
    EXPECT_EQ(px[i + 1], 1.0f);
    out.push_back(px[i]);
  }
  return out;
}

TEST(Bitmap, DefaultsDiffuseTheCompositeIntoOneBackground) {
  Session s;
  DocState& state = open_grey(s, SampleType::U16);
  // A hidden layer vanishes with the flattening.
  doc::Document d = state.document();
  doc::Layer hidden = doc::Layer::raster("Hidden", PixelFormat{ColorMode::Grayscale, SampleType::U16, true});
  hidden.content.raster()->fill_rect(Rect{0, 0, W, H}, std::array<float, 2>{0, 1});
  hidden.visible = false;
  d.layers.push_back(std::move(hidden));
  // Read back from the 16-bit layer rather than computed, so the expected values carry the
  // rounding of the command's own input. It has to happen before the document is moved into the
  // session.
  const std::vector<float> ramp = d.layers[0].content.raster()->read_region(Rect{0, 0, W, H});
  s.add_document(std::move(d), std::nullopt);
  DocState& doc_state = *s.active_doc();

  auto r = s.execute("image.mode.bitmap", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value(nullptr));
  const doc::Document& out = doc_state.document();
  EXPECT_EQ(out.mode, ColorMode::Bitmap);
  EXPECT_EQ(out.depth, SampleType::U8);
  EXPECT_EQ(out.size.width, static_cast<std::uint32_t>(W));
  EXPECT_EQ(out.resolution_dpi, 150.0f);
  ASSERT_EQ(out.layers.size(), 1u);
  const doc::Layer& bg = out.layers[0];
  EXPECT_EQ(std::string_view(bg.name), "Background");
  EXPECT_TRUE(bg.locks.transparency);
  EXPECT_TRUE(bg.locks.position);
  EXPECT_FALSE(bg.locks.pixels);
  EXPECT_EQ(bg.content.raster()->format(), (PixelFormat{ColorMode::Grayscale, SampleType::U8, true}));
  EXPECT_EQ(doc_state.active, bg.id);
  EXPECT_EQ(doc_state.history.current_label(), "Bitmap");

  // What error diffusion makes of the ramp's grey.
  std::vector<float> grey;
  for (std::size_t i = 0; i < ramp.size(); i += 2) grey.push_back(ramp[i]);
  // Works in place: grey goes in as the ramp and comes out as the expected black and white pixels.
  algo::bitmap::to_bitmap(grey, W, {algo::bitmap::Method::Diffusion});
  EXPECT_EQ(levels(out), grey);
}

TEST(Bitmap, ThresholdSplitsAtHalfAndTransparencyTurnsWhite) {
  // The largest float below 0.5. F32 storage keeps the two apart, so the pair pins the split to
  // one exact value: 0.5 itself turns white, the next float down turns black.
  const float just_below = std::nextafter(0.5f, 0.0f);
  for (const auto& [value, white] : {std::pair{0.5f, true}, std::pair{just_below, false}}) {
    Session s;
    DocState& state = open_grey(s, SampleType::F32, value);
    // A transparent hole: white paper before the reduction.
    doc::Document d = state.document();
    d.layers[0].content.raster()->fill_rect(Rect{0, 0, 5, 5}, std::array<float, 2>{0, 0});
    s.add_document(std::move(d), std::nullopt);
    DocState& holed = *s.active_doc();
    ASSERT_TRUE(s.execute("image.mode.bitmap", Value::parse(R"({"method":"threshold50"})")));
    const std::vector<float> got = levels(holed.document());
    // Row 2, column 2 lies in the 5 by 5 hole; row 20, column 200 lies in the flat grey. The hole
    // is stored as black with alpha 0, so a reduction that ignored alpha would give 0 here.
    EXPECT_EQ(got[2 * W + 2], 1.0f);
    EXPECT_EQ(got[20 * W + 200], white ? 1.0f : 0.0f) << value;
  }
}

TEST(Bitmap, HalftoneReadsItsScreen) {
  using algo::bitmap::HalftoneShape;
  using bitmap = algo::bitmap::Settings;
  struct Case {
    std::string_view params;
    float resolution;
    float cell, angle;
    HalftoneShape shape;
  };
  // The cell is resolution / frequency in pixels, raised to 2 where smaller, and a missing or null
  // frequency counts as 53: 530 / 53 = 10, while 300 / 5000 = 0.06 becomes 2. Frequency 0 acts
  // like 1, giving 300 / 1 = 300. A NAN resolution also ends at 2. A number as the shape falls
  // back to round, and both ends of the angle range are accepted.
  const Case cases[] = {
      {R"({"method":"halftone"})", 72, 2, 45, HalftoneShape::Round},  // 72 / 53 is below 2
      {R"({"method":"halftone","frequency":0})", 300, 300, 45, HalftoneShape::Round},
      {R"({"method":"halftone","frequency":5000})", 300, 2, 45, HalftoneShape::Round},
      {R"({"method":"halftone","frequency":null,"angle":-180,"shape":"cross"})", 530, 10, -180, HalftoneShape::Cross},
      {R"({"method":"halftone","frequency":10,"angle":180,"shape":3})", 0.5f, 2, 180, HalftoneShape::Round},
      {R"({"method":"halftone","frequency":10})", NAN, 2, 45, HalftoneShape::Round},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto got = cmds::bitmap_cmds::read_settings(Value::parse(c.params), c.resolution);
    ASSERT_TRUE(got) << error_of(got);
    EXPECT_EQ(got->method, algo::bitmap::Method::Halftone);
    EXPECT_FLOAT_EQ(got->cell, c.cell);
    EXPECT_EQ(got->angle, c.angle);
    EXPECT_EQ(got->shape, c.shape);
  }
  (void)sizeof(bitmap);

  // Through the command: every pixel black or white, the mean grey kept roughly.
  Session s;
  DocState& state = open_grey(s, SampleType::U8, 0.3f);
  auto r = s.execute("image.mode.bitmap", Value::parse(R"({"method":"halftone","frequency":30,"shape":"diamond"})"));
  ASSERT_TRUE(r) << error_of(r);
  const std::vector<float> got = levels(state.document());
  double white = 0;
  for (float v : got) {
    ASSERT_TRUE(v == 0.0f || v == 1.0f);
    white += v;
  }
  // Of 12000 pixels, 3000 to 4200 may be white. Dots in a 5 pixel cell grow by whole pixels, so
  // the mean cannot be expected to match exactly.
  EXPECT_NEAR(white / got.size(), 0.3, 0.05);
}

TEST(Bitmap, BadParametersChangeNothing) {
  struct Case {
    std::string_view params;
    std::string message;
  };
  const std::string prefix = "invalid parameters for `image.mode.bitmap`: ";
  // Messages are compared whole, so their wording is fixed here, down to the quotes around a
  // string value. A number written as a string is refused, not converted.
  const Case cases[] = {
      {R"({"method":"dots"})", "method `dots` (threshold|pattern|diffusion|halftone)"},
      {R"({"method":"halftone","angle":181})", "angle 181 is outside -180..180"},
      {R"({"method":"halftone","angle":-180.5})", "angle -180.5 is outside -180..180"},
      {R"({"method":"halftone","frequency":"53"})", "`frequency` must be a number, not \"53\""},
      {R"({"method":"halftone","angle":true})", "`angle` must be a number, not true"},
      {R"({"method":"halftone","shape":"star"})", "shape: round|ellipse|line|square|diamond|cross"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // With a new session for each case, an undo entry found afterwards could only come from the
    // refused command.
    Session s;
    DocState& state = open_grey(s, SampleType::U8);
    auto r = s.execute("image.mode.bitmap", Value::parse(c.params));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), prefix + c.message);
    EXPECT_EQ(state.document().mode, ColorMode::Grayscale);
    EXPECT_TRUE(state.history.undo_entries().empty());
  }
  // The screen's settings are not read for the other methods.
  Session s;
  open_grey(s, SampleType::U8);
  auto r = s.execute("image.mode.bitmap", Value::parse(R"({"method":"diffusion","angle":999,"shape":"star"})"));
  EXPECT_TRUE(r) << error_of(r);
}

TEST(Bitmap, ChannelsSurviveAsEightBitAndQuickMaskEnds) {
  Session s;
  DocState& state = open_grey(s, SampleType::U16, 0.8f);
  doc::Document d = state.document();
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  // Starts at 16 bits so that the U8 format checked below can only come from the conversion.
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::U16, false});
  alpha.surface.fill_rect(Rect{0, 0, 3, 3}, std::array<float, 1>{1.0f});
  doc::AlphaChannel spot = alpha;
  spot.name = "Gold foil";
  spot.spot = std::pair{color::Color{ColorMode::Rgb, {0.9f, 0.7f, 0.1f, 0}, 1}, 0.25f};
  d.channels = {alpha, spot};
  d.quick_mask = alpha;
  // Present, like the quick mask, only so that the conversion has something to remove.
  d.duotone = doc::Duotone{{doc::DuotoneInk("Black", {0, 0, 0})}, nullptr};
  s.add_document(std::move(d), std::nullopt);
  DocState& doc_state = *s.active_doc();
  ASSERT_TRUE(s.execute("image.mode.bitmap", Value::parse(R"({"method":"pattern"})")));
  const doc::Document& out = doc_state.document();
  ASSERT_EQ(out.channels.size(), 2u);
  for (const doc::AlphaChannel& c : out.channels) {
    EXPECT_EQ(c.surface.format(), (PixelFormat{ColorMode::Grayscale, SampleType::U8, false}));
    std::array<float, 1> v{};
    c.surface.read_pixel(1, 1, v);
    EXPECT_EQ(v[0], 1.0f);
  }
  EXPECT_EQ(out.channels[1].name, "Gold foil");
  ASSERT_TRUE(out.channels[1].spot);
  EXPECT_EQ(out.channels[1].spot->second, 0.25f);
  EXPECT_FALSE(out.quick_mask);
  EXPECT_FALSE(out.duotone);
  EXPECT_FALSE(out.color_table);
}


TEST(Bitmap, ALoneLayerGivesWhatItsRenderGives) {
  // The same half-transparent ramp alone (read from its tiles) and under a hidden layer (rendered).
  std::vector<std::vector<float>> results;
  for (const bool rendered : {false, true}) {
    Session s;
    doc::Document d("Doc", W, H, ColorMode::Grayscale, SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Ramp", PixelFormat{ColorMode::Grayscale, SampleType::U8, true});
    std::vector<float> values;
    for (std::int32_t y = 0; y < H; ++y)
      for (std::int32_t x = 0; x < W; ++x) {
        values.push_back(static_cast<float>(x) / (W - 1));
        // Half alpha in the lower rows makes the blend with white paper matter: black at column 0
        // must reach the reduction as about mid grey on both routes.
        values.push_back(y < H / 2 ? 1.0f : 0.5f);
      }
    layer.content.raster()->write_region(Rect{0, 0, W, H}, values);
    d.layers.push_back(std::move(layer));
    if (rendered) {
      doc::Layer hidden = doc::Layer::raster("Hidden", PixelFormat{ColorMode::Grayscale, SampleType::U8, true});
      hidden.visible = false;
      d.layers.push_back(std::move(hidden));
    }
    s.add_document(std::move(d), std::nullopt);
    for (const char* method : {"diffusion", "pattern"}) {
      ASSERT_TRUE(s.execute("image.mode.bitmap", Value{{"method", method}}));
      results.push_back(levels(s.active_doc()->document()));
      // Brings the grey layer back, so that pattern starts from the same picture as diffusion and
      // not from its black and white result.
      ASSERT_TRUE(s.undo());
    }
  }
  // Each pass adds two results: 0 and 2 are diffusion, alone and rendered, 1 and 3 are pattern.
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(results[1], results[3]);
}

}  // namespace
}  // namespace ostrel::engine
