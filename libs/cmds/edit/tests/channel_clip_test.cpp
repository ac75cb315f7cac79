#include <gtest/gtest.h>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using test::error_of;
using test::GREY8;
using test::parse;
using test::pixel;
using test::select;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

const PixelFormat GREYA8{ColorMode::Grayscale, SampleType::U8, true};

// A 16 × 8 RGB document at 150 ppi: "Layer" opaque (0.2, 0.4, 0.6) over the canvas, a group above
// it, and four alpha channels, the last white over its left half.
DocState& open_channels(Session& s) {
  doc::Document d("Doc", 16, 8, ColorMode::Rgb, SampleType::U8);
  d.resolution_dpi = 150;
  doc::Layer layer = test::pixel_layer("Layer");
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1};
  layer.content.raster()->fill_rect({0, 0, 16, 8}, colour);
  d.layers.push_back(std::move(layer));
  d.layers.push_back(test::group_layer("Group", {}));
  for (int i = 0; i < 4; ++i) {
    doc::AlphaChannel c;
    c.name = "Alpha " + std::to_string(i + 1);
    c.surface = Surface(GREY8);
    d.channels.push_back(std::move(c));
  }
  const float one[1] = {1};
  d.channels[3].surface.fill_rect({0, 0, 8, 8}, one);
  s.add_document(std::move(d), std::nullopt);
  EXPECT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Layer")));
  return *s.active_doc();
}

TEST(ChannelCopy, ColourAndAlphaChannelsAsGrey) {
  Session s;
  open_channels(s);
  // On the composite the layer's own pixels are copied.
  auto own = s.execute("edit.copy", Value());
  ASSERT_TRUE(own) << error_of(own);
  EXPECT_EQ(*own, parse(R"({"bounds":[0,0,16,8]})"));
  EXPECT_EQ(s.clipboard->pixels.format().mode, ColorMode::Rgb);

  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"green"})")));
  auto r = s.execute("edit.copy", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"bounds":[0,0,16,8],"channel":1})"));
  ASSERT_TRUE(s.clipboard);
  EXPECT_EQ(s.clipboard->resolution, 150.0f);
  EXPECT_EQ(s.clipboard->bounds, (geom::Rect{0, 0, 16, 8}));
  EXPECT_FALSE(s.clipboard->layers);
  EXPECT_EQ(s.clipboard->pixels.format(), GREYA8);
  EXPECT_EQ(pixel(s.clipboard->pixels, 5, 5),
            (std::vector<float>{pixel(*s.active_doc()->document().layers[0].content.raster(), 5, 5)[1], 1}));
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);

  // A soft selection gives partial alpha; the clip covers its bounds.
  select(s, {2, 1, 6, 3}, 0.5f);
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  EXPECT_EQ(s.clipboard->bounds, (geom::Rect{2, 1, 6, 3}));
  EXPECT_NEAR(pixel(s.clipboard->pixels, 3, 2)[1], 0.5f, 0.003f);

  // An alpha channel: its only sample.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":3})")));
  select(s, {0, 0, 16, 8}, 1.0f);
  auto a = s.execute("edit.copy", Value());
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, parse(R"({"bounds":[0,0,16,8],"channel":0})"));
  EXPECT_EQ(pixel(s.clipboard->pixels, 2, 2), (std::vector<float>{1, 1}));
  EXPECT_EQ(pixel(s.clipboard->pixels, 12, 2), (std::vector<float>{0, 1}));
}

TEST(ChannelCopy, FailuresKeepTheClipboard) {
  Session s;
  open_channels(s);
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"red"})")));
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  const Surface kept = s.clipboard->pixels;

  // A selection that selects nothing inside its stored tiles is empty.
  select(s, {0, 0, 4, 4}, 0.0f);
  EXPECT_EQ(error_of(s.execute("edit.copy", Value())), "Could not copy: the selected area is empty");
  // A selection wholly off the canvas leaves nothing to copy either.
  select(s, {20, 20, 30, 30}, 1.0f);
  EXPECT_EQ(error_of(s.execute("edit.copy", Value())), "Could not copy: the selected area is empty");
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Group")));
  EXPECT_EQ(error_of(s.execute("edit.copy", Value())),
            "command `edit.copy` is not available right now: the active layer has no pixels");
  EXPECT_EQ(s.clipboard->pixels, kept);
}

TEST(ChannelPaste, BlendsLuminosityIntoOneChannel) {
  Session s;
  open_channels(s);
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"blue"})")));
  EXPECT_EQ(error_of(s.execute("edit.paste", Value())),
            "command `edit.paste` is not available right now: the clipboard is empty");
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);

  // An RGB clip inside the canvas, opaque on its left column and half covered on its right one.
  Surface clip(PixelFormat{ColorMode::Rgb, SampleType::F32, true});
  const float opaque[4] = {1, 0.5f, 0, 1}, half[4] = {1, 0.5f, 0, 0.5f};
  clip.fill_rect({4, 2, 5, 4}, opaque);
  clip.fill_rect({5, 2, 6, 4}, half);
  s.clipboard = Clip{72.0f, clip, clip.content_bounds(), nullptr};
  select(s, {0, 0, 2, 2}, 1.0f);

  const doc::LayerId layer = *s.active_doc()->active;
  auto r = s.execute("edit.paste", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"channel", 2}, {"layer", layer.value}, {"offset", {0, 0}}}));
  const DocState& state = *s.active_doc();
  EXPECT_EQ(state.history.current_label(), "Paste");
  EXPECT_FALSE(state.document().selection);
  const Surface& pixels = *state.document().layers[0].content.raster();
  const float lum = 0.299f + 0.587f * 0.5f;
  const std::vector<float> full = pixel(pixels, 4, 3), mixed = pixel(pixels, 5, 3),
                           outside = pixel(pixels, 8, 3);
  EXPECT_NEAR(full[2], lum, 0.003f);
  EXPECT_NEAR(mixed[2], 0.6f + 0.5f * (lum - 0.6f), 0.003f);
  EXPECT_NEAR(outside[2], 0.6f, 0.003f);
  for (const auto& p : {full, mixed, outside}) {
    EXPECT_NEAR(p[0], 0.2f, 0.003f);
    EXPECT_NEAR(p[1], 0.4f, 0.003f);
    EXPECT_EQ(p[3], 1.0f);
  }
  // Undo brings back the channel and the selection.
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(s.active_doc()->document().selection);
  EXPECT_NEAR(pixel(*s.active_doc()->document().layers[0].content.raster(), 4, 3)[2], 0.6f, 0.003f);
}

TEST(ChannelPaste, PlacesLikeAnOrdinaryPaste) {
  struct Case {
    geom::Rect clip;
    std::string_view params;
    std::array<std::int32_t, 2> offset;
  };
  const Case cases[] = {
      {{4, 2, 6, 4}, "{}", {0, 0}},                      // inside: where it was
      {{-4, 0, 20, 8}, "{}", {0, 0}},                    // larger than the canvas: centred
      {{10, 6, 20, 10}, "{}", {-7, -4}},                 // partly outside: centred
      {{4, 2, 6, 4}, R"({"center":[1,1]})", {-4, -2}},   // on the point asked for
      {{4, 2, 6, 4}, R"({"center":[0,3.4]})", {-5, 0}},  // a fraction rounds
      {{4, 2, 6, 4}, R"({"center":"middle"})", {3, 1}},  // unusable: the canvas centre
  };
  for (const Case& c : cases) {
    Session s;
    open_channels(s);
    ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"red"})")));
    Surface clip(GREYA8);
    const float white[2] = {1, 1};
    clip.fill_rect(c.clip, white);
    s.clipboard = Clip{std::nullopt, clip, clip.content_bounds(), nullptr};
    auto r = s.execute("edit.paste", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ((*r)["offset"], (Value{c.offset[0], c.offset[1]})) << c.params;
  }
}

TEST(ChannelCut, CopiesThenClearsTheChannel) {
  Session s;
  open_channels(s);
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"red"})")));
  select(s, {0, 0, 4, 8}, 1.0f);
  auto r = s.execute("edit.cut", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"bounds":[0,0,4,8],"channel":0})"));
  EXPECT_NEAR(pixel(s.clipboard->pixels, 1, 1)[0], 0.2f, 0.003f);
  EXPECT_EQ(s.active_doc()->history.current_label(), "Cut Pixels");
  const Surface& pixels = *s.active_doc()->document().layers[0].content.raster();
  EXPECT_EQ(pixel(pixels, 1, 1)[0], 1.0f);  // the background colour's red
  EXPECT_NEAR(pixel(pixels, 1, 1)[1], 0.4f, 0.003f);
  EXPECT_NEAR(pixel(pixels, 9, 1)[0], 0.2f, 0.003f);

  // A layer that cannot be cleared keeps the document and the clipboard as they were.
  const Surface kept = s.clipboard->pixels;
  doc::Document locked = s.active_doc()->document();
  locked.layers[0].locks.pixels = true;
  ASSERT_TRUE(s.commit_edit("Lock", std::move(locked), s.active_doc()->active));
  select(s, {8, 0, 16, 8}, 1.0f);
  EXPECT_EQ(error_of(s.execute("edit.cut", Value())),
            "Could not complete your request because the layer \"Layer\" is locked");
  EXPECT_EQ(s.clipboard->pixels, kept);
  // With an alpha channel targeted Cut works on the layer's pixels, which the lock refuses.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":0})")));
  EXPECT_EQ(error_of(s.execute("edit.cut", Value())),
            "Could not complete your request because the layer \"Layer\" is locked");
}

}  // namespace
}  // namespace ostrel::engine
