/*
 * Runs image.applyImage and image.calculations through a Session and checks the pixels, results,
 * history label and error texts that come back. Each test gets a fresh document from open(), with
 * values simple enough to blend by hand, and reads samples from the DocState that it returns. The
 * document stores floats, so expected values follow from plain arithmetic without 8-bit rounding.
 * Commands change the session, so later steps in a test build on what earlier ones left behind.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "channel_test_helpers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace channel_test;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// A 16 × 8 RGB document: "Layer" opaque (0.2, 0.4, 0.6) over its left half, transparent right;
// alpha channel "Alpha 1" at 0.5 everywhere.
DocState& open(Session& s) {
  doc::Document d("Doc", 16, 8, ColorMode::Rgb, SampleType::F32);
  doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{ColorMode::Rgb, SampleType::F32, true});
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1};
  layer.content.raster()->fill_rect({0, 0, 8, 8}, colour);
  d.layers.push_back(std::move(layer));
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::F32, false});
  const float half[1] = {0.5f};
  alpha.surface.fill_rect({0, 0, 16, 8}, half);
  d.channels.push_back(std::move(alpha));
  // The session takes the document over, so the state has to be fetched from it after this call,
  // and the returned reference is usable only while the session lives.
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  // A failed ASSERT leaves only this helper, not the calling test. It keeps the loop from reading
  // past the end of the shorter vector.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " sample " << i;
}

TEST(ApplyImage, BlendsIntoTheLayerAndKeepsOrFillsTransparency) {
  Session s;
  DocState& state = open(s);
  // Defaults: the document's own composite, Multiply, 100 %; transparent pixels take the source.
  auto r = s.execute("image.applyImage", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value());
  // With a single layer the composite equals that layer, so Multiply squares the colours: 0.2
  // becomes 0.04, 0.4 becomes 0.16 and 0.6 becomes 0.36.
  expect_near(pixel(*state.document().layers[0].surface(), 2, 2), {0.04f, 0.16f, 0.36f, 1}, "multiplied");
  // Column 12 lies in the transparent half. The source is empty there too and reads as black, and
  // the pixel becomes opaque.
  expect_near(pixel(*state.document().layers[0].surface(), 12, 2), {0, 0, 0, 1}, "filled with the source");
  EXPECT_EQ(state.history.current_label(), "Apply Image");

  // A second session is needed because the first call has already changed its layer.
  Session t;
  DocState& kept = open(t);
  r = t.execute("image.applyImage",
                parse(R"({"sourceChannel":"Alpha 1","blending":"add","scale":2,"preserveTransparency":true})"));
  ASSERT_TRUE(r) << error_of(r);
  // Add with scale 2 gives (layer + alpha channel) / 2, so (0.2 + 0.5) / 2 = 0.35, and likewise
  // 0.45 and 0.55.
  expect_near(pixel(*kept.document().layers[0].surface(), 2, 2), {0.35f, 0.45f, 0.55f, 1}, "added");
  expect_near(pixel(*kept.document().layers[0].surface(), 12, 2), {0, 0, 0, 0}, "kept transparent");

  // The first two refusals carry this prefix; the target channel that is out of range comes back
  // as a bare message.
  const std::string id = "invalid parameters for `image.applyImage`: ";
  EXPECT_EQ(error_of(t.execute("image.applyImage", parse(R"({"blending":"hue"})"))), id + "unsupported blending `hue`");
  EXPECT_EQ(error_of(t.execute("image.applyImage", parse(R"({"source":{"channel":"Cyan"}})"))), id + "unknown `channel`");
  EXPECT_EQ(error_of(t.execute("image.applyImage", parse(R"({"target":{"channel":3}})"))),
            "no alpha channel 3 (document has 1)");
}

TEST(ApplyImage, IntoAChannelUsesTheMeanOfTheSourceUnderTheSelection) {
  Session s;
  DocState& state = open(s);
  // Targeting the channel first is what sends the result into it, since the apply command below
  // names no target.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Alpha 1"})")));
  auto r = s.execute("image.applyImage", parse(R"({"source":{"layer":"Layer"},"blending":"normal","opacity":50})"));
  ASSERT_TRUE(r) << error_of(r);
  const Surface& alpha = state.document().channels[0].surface;
  // The plain mean of 0.2, 0.4 and 0.6 is 0.4, where a luma-weighted grey would be about 0.363.
  // Opacity is a percentage, so 50 goes halfway from 0.5 to 0.4, which is 0.45.
  EXPECT_NEAR(pixel(alpha, 2, 2)[0], 0.5f + (0.4f - 0.5f) * 0.5f, 1e-5f);
  // Transparent source pixels count as 0, which gives 0.25.
  EXPECT_NEAR(pixel(alpha, 12, 2)[0], 0.5f + (0.0f - 0.5f) * 0.5f, 1e-5f);
  // The layer is the source here and must stay untouched, hence the exact comparison.
  EXPECT_EQ(pixel(*state.document().layers[0].surface(), 2, 2)[0], 0.2f);
}

TEST(Calculations, BlendsTwoGreySourcesIntoEachResult) {
  Session s;
  DocState& state = open(s);
  // Source 2 is the base and source 1 is taken from it. The offset is given in 0..255 units: 51 /
  // 255 = 0.2.
  auto r = s.execute("image.calculations", parse(R"({"source1":{"channel":"Alpha 1"},"source2":{"channel":"red","layer":"Layer"},"blending":"subtract","offset":51})"));
  ASSERT_TRUE(r) << error_of(r);
  // The new channel is appended, so its index equals the old channel count.
  EXPECT_EQ(*r, parse(R"({"channel":1})"));
  EXPECT_EQ(state.document().channels[1].name, "Alpha 2");
  // (0.2 − 0.5) + 0.2 clamps to 0; (0 − 0.5) + 0.2 as well.
  EXPECT_NEAR(pixel(state.document().channels[1].surface, 2, 2)[0], 0.0f, 1e-6f);
  r = s.execute("image.calculations", parse(R"({"source1":{"channel":"Alpha 1"},"source2":{"channel":0},"blending":"add","name":""})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(state.document().channels[2].name, "");
  // A bare number names an alpha channel, so both sources are "Alpha 1" and 0.5 + 0.5 reaches 1.
  EXPECT_NEAR(pixel(state.document().channels[2].surface, 2, 2)[0], 1.0f, 1e-6f);

  r = s.execute("image.calculations", parse(R"({"source1":{"channel":"selection"},"result":"selection"})"));
  ASSERT_TRUE(r) << error_of(r);
  // Nothing was selected beforehand, which is accepted for a source, and the flag reports that no
  // selection results.
  EXPECT_EQ(*r, parse(R"({"selected":false})"));
  r = s.execute("image.calculations", parse(R"({"result":"newDocument","name":"Product"})"));
  ASSERT_TRUE(r) << error_of(r);
  // The new document goes behind the open one, at index 1, and is Grayscale although its sources
  // are RGB.
  EXPECT_EQ(*r, parse(R"({"document":1})"));
  EXPECT_EQ(s.docs[1].document().name, "Product");
  EXPECT_EQ(s.docs[1].document().mode, ColorMode::Grayscale);
  EXPECT_EQ(error_of(s.execute("image.calculations", parse(R"({"result":"clipboard"})"))),
            "invalid parameters for `image.calculations`: unknown result `clipboard` (newChannel|newDocument|selection)");
}

}  // namespace
}  // namespace ostrel::engine
