/*
 * Runs channel.split and channel.merge through Session::execute on small documents and compares
 * the JSON reply, the list of open documents and single samples. photo() builds a source, greys()
 * fills a session with grey ones, and grey_at() reads a result back. Documents are addressed by
 * their index in the session, so an expected reply also pins where the new ones land after the
 * sources have closed. Refusals are compared by their full text, which tells an unavailable
 * command from a bad parameter.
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

// An 8 × 4 document `name`: a visible layer of `colour` over the left half, a hidden one over the
// whole canvas; the alpha channels white over the top row.
doc::Document photo(std::string name, ColorMode mode, const std::vector<float>& colour,
                    std::initializer_list<std::string> alphas = {}, SampleType depth = SampleType::U8) {
  doc::Document d(std::move(name), 8, 4, mode, depth);
  d.resolution_dpi = 300;
  doc::Layer hidden = doc::Layer::raster("Hidden", PixelFormat{mode, depth, true});
  // One value more than the colour has, for alpha. At full value everywhere, this layer would show
  // in the right half if a command counted hidden layers.
  std::vector<float> opaque(colour.size() + 1, 1.0f);
  hidden.content.raster()->fill_rect({0, 0, 8, 4}, opaque);
  hidden.visible = false;
  // The hidden layer goes in first, so layers[0] of a photo() is not the visible one.
  d.layers.push_back(std::move(hidden));
  doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{mode, depth, true});
  std::vector<float> px = colour;
  px.push_back(1.0f);
  // Columns 4 to 7 are left unpainted and so transparent in the visible layer.
  layer.content.raster()->fill_rect({0, 0, 4, 4}, px);
  d.layers.push_back(std::move(layer));
  for (const std::string& a : alphas) {
    doc::AlphaChannel c;
    c.name = a;
    c.surface = Surface(PixelFormat{ColorMode::Grayscale, depth, false});
    const float one[1] = {1};
    // Row 0 alone is white, over the full width: a sample at y = 2 reads 0 and one at (6, 0) reads
    // 1.
    c.surface.fill_rect({0, 0, 8, 1}, one);
    d.channels.push_back(std::move(c));
  }
  return d;
}

// The value of a grey document's only layer at (x, y).
float grey_at(const Session& s, std::size_t index, std::int32_t x, std::int32_t y) {
  // Reads layer 0, which suits the one-layer documents the commands make; on a photo() it would
  // read the hidden layer.
  return sample(*s.docs.at(index).document().layers.at(0).content.raster(), x, y);
}

TEST(SplitChannels, OneGreyDocumentPerChannel) {
  Session s;
  s.add_document(photo("Other", ColorMode::Grayscale, {0.5f}), std::nullopt);
  // Added last, this document is the active one that the split works on. It holds index 1, so once
  // it closes its four channels take 1 to 4.
  s.add_document(photo("photo", ColorMode::Rgb, {0.2f, 0.6f, 1.0f}, {"Alpha 1"}), std::nullopt);
  auto r = s.execute("channel.split", Value());
  ASSERT_TRUE(r) << error_of(r);
  // The source is gone; the four new documents follow the other one, the last active.
  EXPECT_EQ(*r, parse(R"({"documents":[1,2,3,4]})"));
  ASSERT_EQ(s.docs.size(), 5u);
  EXPECT_EQ(s.active, 4u);
  const char* names[] = {"photo_R", "photo_G", "photo_B", "photo_Alpha 1"};
  // Expected values at (1, 2): the three colour components as given, then 0 for the alpha channel,
  // whose white row is row 0.
  const float left[] = {0.2f, 0.6f, 1.0f, 0.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    const doc::Document& d = s.docs[i + 1].document();
    EXPECT_EQ(d.name, names[i]);
    EXPECT_EQ(d.mode, ColorMode::Grayscale);
    EXPECT_EQ(d.resolution_dpi, 300.0f);
    EXPECT_EQ(d.size.width, 8u);
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].name, "Background");
    EXPECT_TRUE(d.layers[0].locks.transparency && d.layers[0].locks.position);
    EXPECT_TRUE(d.channels.empty());
    // A new document starts with nothing to undo; the split is not a step in its history.
    EXPECT_EQ(s.docs[i + 1].history.undo_entries().size(), 0u);
    // The tolerance lies between half an 8-bit step (about 0.002) and a whole one (about 0.004),
    // so it allows for rounding but not for a neighbouring value.
    EXPECT_NEAR(grey_at(s, i + 1, 1, 2), left[i], 0.003f) << names[i];
    // The composite, not a layer: the hidden layer is not there, transparency reads as 0.
    EXPECT_EQ(grey_at(s, i + 1, 6, 2), 0.0f) << names[i];
    // Sample 1 of a grey pixel is its alpha: the transparent half has become opaque black.
    EXPECT_EQ(pixel(*d.layers[0].content.raster(), 6, 2)[1], 1.0f) << names[i];
  }
  // The alpha channel is copied over the full width, also where the composite is transparent.
  EXPECT_EQ(grey_at(s, 4, 6, 0), 1.0f);

  // Kept open on request; the letters of CMYK.
  Session k;
  k.add_document(photo("ink", ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}), std::nullopt);
  auto kept = k.execute("channel.split", parse(R"({"closeOriginal":false})"));
  ASSERT_TRUE(kept) << error_of(kept);
  EXPECT_EQ(*kept, parse(R"({"documents":[1,2,3,4]})"));
  // With the original kept at index 0, the new documents start at 1. The fourth ink's suffix is B,
  // not K.
  const char* letters[] = {"ink", "ink_C", "ink_M", "ink_Y", "ink_B"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(k.docs.at(i).document().name, letters[i]);
}

TEST(SplitChannels, NeedsTwoChannels) {
  Session s;
  s.add_document(photo("g", ColorMode::Grayscale, {0.5f}), std::nullopt);
  EXPECT_EQ(error_of(s.execute("channel.split", Value())),
            "command `channel.split` is not available right now: only one channel to split");
  // The document still has a single channel, yet the reply is about the parameter: its type is
  // checked before availability.
  EXPECT_EQ(error_of(s.execute("channel.split", parse(R"({"closeOriginal":"no"})"))),
            "invalid parameters for `channel.split`: `closeOriginal` must be a boolean, not \"no\"");
  // One alpha channel beside the grey one makes two, which is enough to split.
  Session t;
  t.add_document(photo("g", ColorMode::Grayscale, {0.5f}, {"Mask"}), std::nullopt);
  auto r = t.execute("channel.split", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"documents":[0,1]})"));
  EXPECT_EQ(t.docs[0].document().name, "g_G");
  EXPECT_EQ(t.docs[1].document().name, "g_Mask");
  EXPECT_NEAR(grey_at(t, 0, 0, 3), 0.5f, 0.003f);
}

// Grey documents "A" (0.1), "B" (0.2), "C" (0.3) … of 8 × 4, each value over the left half.
Session& greys(Session& s, std::size_t count, std::size_t active) {
  for (std::size_t i = 0; i < count; ++i) {
    // Document i holds 0.1 × (i + 1), so the value read from a merged channel tells which document
    // it came from.
    const float v = 0.1f * static_cast<float>(i + 1);
    s.add_document(photo(std::string(1, static_cast<char>('A' + i)), ColorMode::Grayscale, {v}), std::nullopt);
  }
  // Has to follow the loop, because adding a document makes that one active.
  s.set_active(active);
  return s;
}

TEST(MergeChannels, DefaultListStartsWithTheActiveDocument) {
  Session s;
  greys(s, 3, 1);
  // Neither this document nor the next may be picked by default: one is not grey, the other is 4 ×
  // 4 instead of 8 × 4.
  s.add_document(photo("rgb", ColorMode::Rgb, {1, 1, 1}), std::nullopt);
  s.add_document(doc::Document("small", 4, 4, ColorMode::Grayscale, SampleType::U8), std::nullopt);
  s.set_active(1);
  EXPECT_EQ(error_of(s.execute("channel.merge", parse(R"({"mode":3,"name":"Merged"})"))),
            "invalid parameters for `channel.merge`: `mode` must be a string, not 3");
  // The refused call has closed nothing.
  ASSERT_EQ(s.docs.size(), 5u);
  auto r = s.execute("channel.merge", parse(R"({"name":"Merged"})"));
  ASSERT_TRUE(r) << error_of(r);
  // Five documents less the three merged, plus the new one, leave three; the new one comes last,
  // at index 2.
  ASSERT_EQ(s.docs.size(), 3u);
  EXPECT_EQ(*r, parse(R"({"document":2})"));
  EXPECT_EQ(s.active, 2u);
  EXPECT_EQ(s.docs[0].document().name, "rgb");
  const doc::Document& merged = s.docs[2].document();
  EXPECT_EQ(merged.name, "Merged");
  EXPECT_EQ(merged.mode, ColorMode::Rgb);
  EXPECT_EQ(merged.resolution_dpi, 300.0f);
  ASSERT_EQ(merged.layers.size(), 1u);
  EXPECT_EQ(merged.layers[0].name, "Background");
  EXPECT_TRUE(merged.layers[0].locks.transparency && merged.layers[0].locks.position);
  // B is active and goes first, then A and C follow in the order they were opened, which gives
  // 0.2, 0.1, 0.3.
  const std::vector<float> p = pixel(*merged.layers[0].content.raster(), 2, 2);
  EXPECT_NEAR(p[0], 0.2f, 0.003f);  // the active document is red
  EXPECT_NEAR(p[1], 0.1f, 0.003f);
  EXPECT_NEAR(p[2], 0.3f, 0.003f);
  EXPECT_EQ(p[3], 1.0f);
  // The sources are transparent here; their channels read as 0 and the merged pixel is opaque.
  EXPECT_EQ(pixel(*merged.layers[0].content.raster(), 6, 2), (std::vector<float>{0, 0, 0, 1}));
}

TEST(MergeChannels, ExtraDocumentsBecomeAlphaChannels) {
  Session s;
  greys(s, 5, 0);
  // The list order decides the roles: E, D and C become red, green and blue (0.5, 0.4, 0.3), and B
  // and A become the two alpha channels (0.2, 0.1).
  auto r = s.execute("channel.merge", parse(R"({"documents":[4,3,2,1,0]})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"document":0})"));
  ASSERT_EQ(s.docs.size(), 1u);
  const doc::Document& merged = s.docs[0].document();
  EXPECT_EQ(merged.name, "Untitled");
  ASSERT_EQ(merged.channels.size(), 2u);
  EXPECT_EQ(merged.channels[0].name, "Alpha 1");
  EXPECT_EQ(merged.channels[1].name, "Alpha 2");
  EXPECT_FALSE(merged.channels[0].spot);
  EXPECT_EQ(merged.channels[0].opacity, 0.5f);
  EXPECT_NEAR(sample(merged.channels[1].surface, 1, 1), 0.1f, 0.003f);
  EXPECT_NEAR(pixel(*merged.layers[0].content.raster(), 1, 1)[0], 0.5f, 0.003f);

  // CMYK takes four, Lab three as its normalized samples; the first document's depth counts.
  Session k;
  greys(k, 4, 0);
  doc::Document deep = photo("deep", ColorMode::Grayscale, {0.9f}, {}, SampleType::U16);
  k.add_document(std::move(deep), std::nullopt);
  // Index 4 is the 16-bit document, so it supplies the first Lab sample and the depth, although
  // the other two are 8-bit.
  auto lab = k.execute("channel.merge", parse(R"({"mode":"lab","documents":[4,0,1]})"));
  ASSERT_TRUE(lab) << error_of(lab);
  const doc::Document& made = k.active_doc()->document();
  EXPECT_EQ(made.mode, ColorMode::Lab);
  EXPECT_EQ(made.depth, SampleType::U16);
  // In 8 bits 0.9 would be stored as 230/255, about 0.902, and miss this tolerance; passing shows
  // that the samples really are kept at 16 bits.
  EXPECT_NEAR(pixel(*made.layers[0].content.raster(), 0, 0)[0], 0.9f, 0.0001f);
  // The two grey documents left are too few for CMYK.
  EXPECT_EQ(error_of(k.execute("channel.merge", parse(R"({"mode":"cmyk"})"))),
            "invalid parameters for `channel.merge`: Cmyk needs 4 grayscale documents, got 2");
}

TEST(MergeChannels, RefusalsCloseNothing) {
  Session s;
  greys(s, 2, 0);
  s.add_document(photo("colour", ColorMode::Rgb, {1, 1, 1}), std::nullopt);
  s.set_active(0);
  const std::string bad = "invalid parameters for `channel.merge`: ";
  // Indexes 0 and 1 are grey and 2 is RGB, so 3 is past the end. Mode names are matched in lower
  // case, an index written as 1.0 is refused although it equals 1, and a missing mode means RGB.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", "Rgb needs 3 grayscale documents, got 2"},
      {R"({"mode":"cmyk"})", "Cmyk needs 4 grayscale documents, got 2"},
      {R"({"mode":"RGB"})", "unknown mode `RGB`"},
      {R"({"documents":[]})", "Rgb needs 3 grayscale documents, got 0"},
      {R"({"documents":[0,0,1]})", "document 0 is listed more than once"},
      {R"({"documents":[0,3,1]})", "bad document index"},
      {R"({"documents":[0,-1,1]})", "bad document index"},
      {R"({"documents":[0,1.0,1]})", "bad document index"},
      {R"({"documents":[0,1,2]})", "\"colour\" is not a grayscale document of the same size"},
  };
  // The cases share one session, so each relies on the refusals before it having left the
  // documents open.
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("channel.merge", parse(params))), bad + message) << params;
  }
  EXPECT_EQ(s.docs.size(), 3u);
  // With one grey document the command is unavailable. With two, as above, it is available, and
  // the count is then refused as a parameter error.
  Session one;
  greys(one, 1, 0);
  EXPECT_EQ(error_of(one.execute("channel.merge", Value())),
            "command `channel.merge` is not available right now: "
            "Merge Channels needs at least two open grayscale documents of the same size");
}

}  // namespace
}  // namespace ostrel::engine
