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

const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

color::Color rgb(float r, float g, float b) {
  return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1};
}

// An 8 × 8 RGB document with one layer, "Alpha 1" (white over its top half, blue overlay at 0.3,
// selected areas) and "Spot 1" (a green spot at solidity 0.2, overlay at 0.5).
DocState& open(Session& s) {
  doc::Document d("Doc", 8, 8, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(GREY8);
  const float one[1] = {1};
  alpha.surface.fill_rect({0, 0, 8, 4}, one);
  alpha.color = rgb(0, 0, 1);
  alpha.opacity = 0.3f;
  alpha.indicates = doc::ColorIndicates::SelectedAreas;
  d.channels.push_back(std::move(alpha));
  doc::AlphaChannel spot;
  spot.name = "Spot 1";
  spot.surface = Surface(GREY8);
  spot.spot = std::pair{rgb(0, 1, 0), 0.2f};
  d.channels.push_back(std::move(spot));
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

TEST(ChannelOptions, RulesOnAlphaAndSpotChannels) {
  struct Case {
    std::string_view params;
    std::size_t channel;
    std::string name;
    color::Color overlay;
    float opacity;
    doc::ColorIndicates indicates;
    std::optional<std::pair<color::Color, float>> spot;
  };
  using doc::ColorIndicates;
  const Case cases[] = {
      // Without "indicates" a spot takes colour and solidity (opacity standing in), the overlay stays.
      {R"({"channel":"Spot 1","opacity":40})", 1, "Spot 1", rgb(1, 0, 0), 0.5f, ColorIndicates::MaskedAreas,
       std::pair{rgb(0, 1, 0), 0.4f}},
      {R"({"channel":1,"opacity":40,"solidity":250,"color":"#0000ff"})", 1, "Spot 1", rgb(1, 0, 0), 0.5f,
       ColorIndicates::MaskedAreas, std::pair{rgb(0, 0, 1), 1.0f}},
      // ... an alpha channel takes them as its overlay; solidity means nothing to it.
      {R"({"channel":0,"opacity":-5,"solidity":70,"color":[1,1,0],"name":"  Mask  "})", 0, "Mask", rgb(1, 1, 0), 0.0f,
       ColorIndicates::SelectedAreas, std::nullopt},
      // A spot channel turned into an alpha channel keeps its overlay.
      {R"({"channel":1,"indicates":"selected"})", 1, "Spot 1", rgb(1, 0, 0), 0.5f, ColorIndicates::SelectedAreas,
       std::nullopt},
      // An alpha channel made a spot takes its overlay colour as ink, solidity 0; opacity is ignored.
      {R"({"channel":0,"indicates":"spot","opacity":90,"name":"   "})", 0, "Alpha 1", rgb(0, 0, 1), 0.3f,
       ColorIndicates::SelectedAreas, std::pair{rgb(0, 0, 1), 0.0f}},
      // An existing spot keeps its ink and solidity unless given.
      {R"({"channel":1,"indicates":"spot","solidity":60})", 1, "Spot 1", rgb(1, 0, 0), 0.5f,
       ColorIndicates::MaskedAreas, std::pair{rgb(0, 1, 0), 0.6f}},
      // Unreadable colours are red.
      {R"({"channel":0,"indicates":"maskedAreas","color":"teal"})", 0, "Alpha 1",
       rgb(1, 0, 0), 0.3f, ColorIndicates::MaskedAreas, std::nullopt},
  };
  // Values of the wrong type are refused.
  for (const auto& [params, message] : {std::pair<const char*, const char*>{R"({"channel":0,"opacity":"50"})",
                                                                         "`opacity` must be a number, not \"50\""},
                                        {R"({"channel":0,"name":7})", "`name` must be a string, not 7"}}) {
    Session s;
    const doc::AlphaChannel before = open(s).document().channels[0];
    EXPECT_EQ(error_of(s.execute("channel.options", parse(params))),
              std::string("invalid parameters for `channel.options`: ") + message);
    EXPECT_EQ(s.active_doc()->document().channels[0].name, before.name);
  }
  for (const Case& c : cases) {
    Session s;
    const Surface pixels = open(s).document().channels[c.channel].surface;
    auto r = s.execute("channel.options", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    const DocState& state = *s.active_doc();
    EXPECT_EQ(*r, channels_json::channels_json(state)) << c.params;
    const doc::AlphaChannel& ch = state.document().channels[c.channel];
    EXPECT_EQ(ch.name, c.name) << c.params;
    EXPECT_EQ(ch.color, c.overlay) << c.params;
    EXPECT_EQ(ch.opacity, c.opacity) << c.params;
    EXPECT_EQ(ch.indicates, c.indicates) << c.params;
    EXPECT_EQ(ch.spot, c.spot) << c.params;
    // The values of a channel never change with how it is shown.
    EXPECT_EQ(ch.surface, pixels) << c.params;
    EXPECT_EQ(state.history.current_label(), "Channel Options") << c.params;
  }
}

TEST(ChannelOptions, RefusalsChangeNothing) {
  Session s;
  open(s);
  const ops::DocumentRef before = s.active_doc()->doc;
  const std::string any = "`channel` must be an alpha/spot channel or \"quickMask\"";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", "missing or unknown `channel`"},
      {R"({"channel":"nothing"})", "missing or unknown `channel`"},
      {R"({"channel":"composite"})", any},
      {R"({"channel":"red"})", any},
      {R"({"channel":2,"name":"x"})", any},
      {R"({"channel":"selection"})", any},
      {R"({"channel":0,"indicates":"Spot"})", "unknown `indicates` Spot"},
      {R"({"channel":"quickMask","indicates":"spot"})", "Quick Mask can't be a spot channel"},
      {R"({"channel":"quick mask","indicates":"inverted","opacity":10})", "unknown `indicates` inverted"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("channel.options", parse(params))),
              "invalid parameters for `channel.options`: " + message)
        << params;
  }
  EXPECT_EQ(s.active_doc()->doc, before);
  EXPECT_EQ(s.quick_mask_options, channel_view::QuickMaskOptions{});
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);
}

TEST(ChannelOptions, QuickMaskOptionsLiveInTheSessionUntilQuickMaskMode) {
  Session s;
  open(s);
  // Outside Quick Mask mode: stored for later, no history step.
  auto r = s.execute("channel.options",
                     parse(R"({"channel":"quickMask","color":"#00ff00","opacity":25,"indicates":"selected","name":"Q","solidity":9})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, channels_json::channels_json(*s.active_doc()));
  EXPECT_EQ(s.quick_mask_options,
            (channel_view::QuickMaskOptions{rgb(0, 1, 0), 0.25f, doc::ColorIndicates::SelectedAreas}));
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);
  // Entering uses them: no selection and selected areas give an all-0 mask.
  ASSERT_TRUE(s.execute("select.editInQuickMaskMode", Value()));
  const doc::AlphaChannel& entered = *s.active_doc()->document().quick_mask;
  EXPECT_EQ(entered.color, rgb(0, 1, 0));
  EXPECT_EQ(sample(entered.surface, 3, 3), 0.0f);

  // Untouched, the blank of one setting becomes the blank of the other, both ways.
  ASSERT_TRUE(s.execute("channel.options", parse(R"({"channel":"quickMask","indicates":"masked"})")));
  EXPECT_EQ(s.active_doc()->history.current_label(), "Quick Mask Options");
  const doc::AlphaChannel* mask = &*s.active_doc()->document().quick_mask;
  EXPECT_EQ(mask->indicates, doc::ColorIndicates::MaskedAreas);
  EXPECT_EQ(mask->color, rgb(0, 1, 0));
  EXPECT_EQ(sample(mask->surface, 7, 7), 1.0f);
  ASSERT_TRUE(s.execute("channel.options", parse(R"({"channel":"quickMask","indicates":"selected"})")));
  mask = &*s.active_doc()->document().quick_mask;
  EXPECT_EQ(sample(mask->surface, 7, 7), 0.0f);
  EXPECT_EQ(s.quick_mask_options.indicates, doc::ColorIndicates::SelectedAreas);

  // Once painted (one pixel off the blank by more than half a step) the pixels stay.
  doc::Document painted = s.active_doc()->document();
  const float dot[1] = {0.01f};
  painted.quick_mask->surface.write_pixel(2, 2, dot);
  ASSERT_TRUE(s.commit_edit("Paint", std::move(painted), s.active_doc()->active));
  ASSERT_TRUE(s.execute("channel.options", parse(R"({"channel":"quickMask","indicates":"masked"})")));
  mask = &*s.active_doc()->document().quick_mask;
  EXPECT_EQ(mask->indicates, doc::ColorIndicates::MaskedAreas);
  EXPECT_NEAR(sample(mask->surface, 2, 2), 0.01f, 0.003f);
  EXPECT_EQ(sample(mask->surface, 7, 7), 0.0f);
  // Undo brings the setting back; the session keeps the options it was given.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->document().quick_mask->indicates, doc::ColorIndicates::SelectedAreas);
  EXPECT_EQ(s.quick_mask_options.indicates, doc::ColorIndicates::MaskedAreas);
}

}  // namespace
}  // namespace ostrel::engine
