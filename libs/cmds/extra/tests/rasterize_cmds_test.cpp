/*
 * Turns smart objects into pixel layers by command and checks what survives the conversion. The
 * fixture document holds a plain pixel layer, a smart object with a rendered cache and one
 * without, so that a test can pick the case it needs by layer name. Each test runs the command
 * through a Session, on a named layer or on the active and selected ones, and then reads the layer
 * again from the session's current document. The checks cover the pixels, the layer's look, its
 * file records, the result value, the history and the refusals.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extra_test_support.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::extra_cmds {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::id_of;
using engine::test::pixel;

using extra_test::block;
using extra_test::block_keys;

// An embedded smart object whose rendered cache is green over (8, 8)–(24, 24), or with no cache.
doc::Layer smart_layer(std::string name, bool cached) {
  // Opacity, blend mode and mask are set to values that a newly made layer would not be expected
  // to have, so a conversion that builds a new layer instead of changing this one shows up in the
  // tests.
  doc::SmartObject smart;
  // The embedded contents are the single byte 'x', which cannot be opened as a document. A cache
  // can therefore never be rebuilt from the source, and the one set below is the sole picture
  // available.
  smart.source = doc::SmartSource::Embedded{"c.ostrel", doc::share_bytes({'x'})};
  if (cached) {
    raster::Surface cache(engine::test::RGBA8);
    const float green[4] = {0, 1, 0, 1};
    cache.fill_rect({8, 8, 24, 24}, green);
    smart.cache = std::move(cache);
  }
  doc::Layer layer(std::move(name), doc::LayerContent(std::move(smart)));
  layer.opacity = 0.5F;
  layer.blend = color::blend::BlendMode::Multiply;
  layer.mask = doc::LayerMask{};
  // Three of these keys, SoLE, PlLd and SoLd, belong to the smart object and must go with it. The
  // first and last stand for unrelated records, placed at both ends so that a change in their
  // order is noticed too.
  layer.psd_blocks = {block("luni"), block("SoLE"), block("PlLd"), block("SoLd"), block("lsct")};
  return layer;
}

// "Pixel" at the bottom, then "Smart" (cached) and "Uncached", in a document of this depth.
Session& open(Session& session, color::SampleType depth = color::SampleType::U8) {
  // The smart object's cache is 8-bit whatever depth is chosen here, so a deeper document forces a
  // conversion of the samples.
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, depth);
  d.layers.push_back(engine::test::painted_layer("Pixel", {0, 0, 4, 4}));
  d.layers.push_back(smart_layer("Smart", true));
  d.layers.push_back(smart_layer("Uncached", false));
  session.add_document(std::move(d), std::nullopt);
  return session;
}

// The lookup goes through the active document on each call, so call it again after a command or an
// undo to see the new state. The name must exist, since the result is dereferenced unchecked.
const doc::Layer& layer_named(const Session& session, std::string_view name) {
  const doc::Document& d = session.active_doc()->document();
  return *d.layer(id_of(d, name));
}

TEST(RasterizeSmartObject, TheCacheBecomesThePixelsAndTheLayerKeepsItsLook) {
  Session session;
  open(session);
  const doc::LayerId id = id_of(session.active_doc()->document(), "Smart");
  auto r = session.execute("layer.rasterize.smartObject", Value{{"layer", "Smart"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"layer", id.value}, {"layers", Value::array({id.value})}}));

  const doc::Layer& layer = layer_named(session, "Smart");
  ASSERT_NE(layer.content.raster(), nullptr);
  // The conversion happens in place: the id stays the same, so anything that refers to the layer
  // by id still finds it.
  EXPECT_EQ(layer.id, id);
  EXPECT_FLOAT_EQ(layer.opacity, 0.5F);
  EXPECT_EQ(layer.blend, color::blend::BlendMode::Multiply);
  EXPECT_TRUE(layer.mask.has_value());
  // Alpha is 1 here although the layer's opacity is 0.5. Opacity stays a layer setting; baking it
  // into the pixels as well would apply it twice.
  EXPECT_EQ(pixel(*layer.content.raster(), 10, 10), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(pixel(*layer.content.raster(), 30, 30), (std::vector<float>{0, 0, 0, 0}));
  // Only the smart object's own records go; the others are written back as they were.
  EXPECT_EQ(block_keys(layer), (std::vector<std::string>{"luni", "lsct"}));
  EXPECT_EQ(session.active_doc()->history.entries().back(), "Rasterize Smart Object");

  ASSERT_TRUE(session.undo());
  const doc::Layer& back = layer_named(session, "Smart");
  ASSERT_NE(back.content.smart(), nullptr);
  // All five records return, including the three that the conversion dropped.
  EXPECT_EQ(back.psd_blocks.size(), 5U);
}

TEST(RasterizeSmartObject, PixelsTakeTheDocumentDepth) {
  Session session;
  open(session, color::SampleType::U16);
  ASSERT_TRUE(session.execute("layer.rasterize.smartObject", Value{{"layer", "Smart"}}));
  const raster::Surface& pixels = *layer_named(session, "Smart").content.raster();
  EXPECT_EQ(pixels.format(), (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U16, true}));
  // Full green stays exactly 1 when 8-bit samples become 16-bit, so the values are rescaled to the
  // new range and not copied as raw integers.
  EXPECT_EQ(pixel(pixels, 10, 10), (std::vector<float>{0, 1, 0, 1}));
}

TEST(RasterizeSmartObject, AnObjectWhoseCacheCannotBeRefreshedStillBecomesPixels) {
  Session session;
  open(session);
  // The contents are not a readable file, so the refresh fails and the layer is rendered as it is.
  auto r = session.execute("layer.rasterize.smartObject", Value{{"layer", "Uncached"}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::Layer& layer = layer_named(session, "Uncached");
  // With neither a cache nor readable contents the conversion still succeeds. What the pixels hold
  // is left open here; the layer kind and the records are what count.
  ASSERT_NE(layer.content.raster(), nullptr);
  EXPECT_EQ(block_keys(layer), (std::vector<std::string>{"luni", "lsct"}));
}

TEST(RasterizeSmartObject, SelectedLayersAreConvertedInOneStep) {
  Session session;
  open(session);
  engine::DocState& state = *session.active_doc();
  const doc::Document& d = state.document();
  const doc::LayerId pixel_id = id_of(d, "Pixel"), smart = id_of(d, "Smart"), uncached = id_of(d, "Uncached");
  state.active = uncached;
  // The selection is deliberately out of tree order and includes a pixel layer, which shows that
  // the command sorts its targets and passes over the ones it cannot convert.
  state.selected = {uncached, pixel_id, smart};
  const std::size_t steps = state.history.entries().size();
  auto r = session.execute("layer.rasterize.smartObject", Value::object());
  ASSERT_TRUE(r) << error_of(r);
  // Tree order; the active layer is the one the result names.
  EXPECT_EQ(*r, (Value{{"layer", uncached.value}, {"layers", Value::array({smart.value, uncached.value})}}));
  EXPECT_EQ(session.active_doc()->history.entries().size(), steps + 1);
  // A single undo must bring back both smart objects, which it could not do if each had been
  // recorded separately.
  ASSERT_TRUE(session.undo());
  EXPECT_NE(layer_named(session, "Smart").content.smart(), nullptr);
  EXPECT_NE(layer_named(session, "Uncached").content.smart(), nullptr);
}

TEST(RasterizeSmartObject, LayersThatAreNotSmartObjectsAreRefused) {
  Session session;
  open(session);
  auto one = session.execute("layer.rasterize.smartObject", Value{{"layer", "Pixel"}});
  EXPECT_EQ(error_of(one), "the layer is not a smart layer");

  // The second document has no smart layer at all. With several layers selected, the command
  // refuses only when not one of them qualifies, and the message differs from the one for a single
  // named layer.
  doc::Document d = engine::test::document_with({"A", "B"});
  const doc::LayerId a = id_of(d, "A"), b = id_of(d, "B");
  session.add_document(std::move(d), std::nullopt);
  session.active_doc()->active = a;
  session.active_doc()->selected = {a, b};
  auto several = session.execute("layer.rasterize.smartObject", Value::object());
  EXPECT_EQ(error_of(several), "none of the selected layers is a smart layer");
}

TEST(RasterizeSmartObject, TheSmartObjectMenuEntryRasterizes) {
  Session session;
  open(session);
  session.active_doc()->active = id_of(session.active_doc()->document(), "Smart");
  // With nothing selected and no layer parameter, the command falls back to the active layer.
  session.active_doc()->selected = {};
  auto r = session.execute("layer.smartObjects.rasterize", Value::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_NE(layer_named(session, "Smart").content.raster(), nullptr);
}

}  // namespace
}  // namespace ostrel::cmds::extra_cmds
