/*
 * Runs `image.mode.multichannel` and checks how it turns a document's layers into one greyscale
 * plane per ink. Each test fills layers with known samples, opens the document, executes the
 * command and compares the planes that now stand in `channels`. The expected values follow the
 * source mode: RGB and grey are inverted into ink, CMYK is kept, Lab is inverted and duotone goes
 * through its curves. The same checks run on single layers and on stacks, because the two are
 * converted along different paths that must agree. Several tests also undo the command to see the
 * old layers, mode and records return.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "multichannel_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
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

constexpr std::int32_t W = 300, H = 4;  // wider than a tile, so the planes span two tile columns

// Gives an empty string on success, so it can be streamed into an assertion without first testing
// the result.
template <class T>
std::string error_of(const EngineResult<T>& r) {
  return r ? "" : r.error().message();
}

// Reads one sample of a pixel. The buffer has to hold as many floats as the surface has channels,
// and `k` must be below that number, as it is not checked. The default of 0 suits the ink planes,
// which have one channel.
float sample(const Surface& s, std::int32_t x, std::int32_t y, std::size_t k = 0) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out[k];
}

// A layer of `mode` (with alpha) holding `value` over `rect`.
doc::Layer filled(std::string name, ColorMode mode, SampleType depth, std::vector<float> value, const Rect& rect) {
  // The format has alpha, so `value` needs one float more than the mode has colours, with alpha
  // last: four for RGB and two for grey.
  doc::Layer layer = doc::Layer::raster(std::move(name), PixelFormat{mode, depth, true});
  layer.content.raster()->fill_rect(rect, value);
  return layer;
}

// The returned state is used again after the command and after undo, so it must refer to the
// session's document and not to a copy.
DocState& open(Session& s, doc::Document d) {
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

// Keeps the order of the channels, because the order of the inks is part of what the tests check.
std::vector<std::string> names(const doc::Document& d) {
  std::vector<std::string> out;
  for (const doc::AlphaChannel& c : d.channels) out.push_back(c.name);
  return out;
}

TEST(Multichannel, RgbLayersBecomeCyanMagentaYellowInks) {
  Session s;
  doc::Document d("Doc", W, H, ColorMode::Rgb, SampleType::U8);
  // White covers the canvas, red replaces columns 0 to 9 and cyan columns 10 to 19. The samples at
  // x = 5, 15 and 200 therefore read red, cyan and white.
  d.layers.push_back(filled("White", ColorMode::Rgb, SampleType::U8, {1, 1, 1, 1}, Rect{0, 0, W, H}));
  d.layers.push_back(filled("Red", ColorMode::Rgb, SampleType::U8, {1, 0, 0, 1}, Rect{0, 0, 10, H}));
  d.layers.push_back(filled("Cyan", ColorMode::Rgb, SampleType::U8, {0, 1, 1, 1}, Rect{10, 0, 20, H}));
  DocState& state = open(s, std::move(d));
  auto r = s.execute("image.mode.multichannel", Value::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, Value::parse(R"({"channels":["Cyan","Magenta","Yellow"],"mode":"multichannel"})"));
  const doc::Document& out = state.document();
  EXPECT_EQ(out.mode, ColorMode::Multichannel);
  EXPECT_EQ(out.depth, SampleType::U8);
  // The picture now lives in the channels alone, so there is no layer left that could be active.
  EXPECT_TRUE(out.layers.empty());
  EXPECT_FALSE(state.active);
  EXPECT_EQ(state.history.current_label(), "Multichannel");
  ASSERT_EQ(names(out), (std::vector<std::string>{"Cyan", "Magenta", "Yellow"}));
  // The display colours of cyan, magenta and yellow, in the order of the channels. They are
  // compared exactly, so they must be the same float values the command uses.
  const std::array<std::array<float, 3>, 3> inks = {{{0.0f, 0.682f, 0.937f}, {0.925f, 0.0f, 0.549f}, {1.0f, 0.949f, 0.0f}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const doc::AlphaChannel& c = out.channels[i];
    EXPECT_EQ(c.surface.format(), (PixelFormat{ColorMode::Grayscale, SampleType::U8, false}));
    ASSERT_TRUE(c.spot);
    EXPECT_EQ(c.spot->first.to_rgb(), inks[i]);
    EXPECT_EQ(c.spot->second, 0.0f);
    EXPECT_EQ(c.color.to_rgb(), (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(c.opacity, 0.5f);
    EXPECT_EQ(c.indicates, doc::ColorIndicates::MaskedAreas);
    // White lays no ink, and stores no tile where it covers a whole tile column.
    EXPECT_EQ(sample(c.surface, 200, 1), 0.0f);
    // The canvas spans two tile columns. The marks end at x = 20 and lie in the first column,
    // while the second is all white and has no ink, so just one tile may be stored. A conversion
    // that wrote zeros everywhere would leave two.
    EXPECT_EQ(c.surface.tiles().size(), 1u);
  }
  // Pure red: no cyan, full magenta and yellow; pure cyan: the reverse.
  EXPECT_EQ(sample(out.channels[0].surface, 5, 1), 0.0f);
  EXPECT_EQ(sample(out.channels[1].surface, 5, 1), 1.0f);
  EXPECT_EQ(sample(out.channels[2].surface, 5, 1), 1.0f);
  // Ink is one minus the light: cyan is (0, 1, 1) in RGB, which gives inks of 1, 0 and 0.
  EXPECT_EQ(sample(out.channels[0].surface, 15, 1), 1.0f);
  EXPECT_EQ(sample(out.channels[1].surface, 15, 1), 0.0f);

  // The document renders from its inks: full cyan ink on white paper is the cyan ink's colour.
  auto shown = compose::render_tiled(out, Rect{0, 0, W, H}, 256);
  ASSERT_TRUE(shown);
  // Pixels are stored row by row, so W + 15 is x = 15 in row 1, inside the cyan block, and W + 200
  // below is bare paper in the same row.
  const raster::Rgba cyan = shown->pixels[static_cast<std::size_t>(W + 15)];
  EXPECT_NEAR(cyan[0], 0.0f, 1e-5f);
  EXPECT_NEAR(cyan[1], 0.682f, 1e-5f);
  EXPECT_NEAR(cyan[2], 0.937f, 1e-5f);
  const raster::Rgba paper = shown->pixels[static_cast<std::size_t>(W + 200)];
  EXPECT_EQ(paper, (raster::Rgba{1, 1, 1, 1}));
}

// CMYK and Lab documents keep their channel values exactly, from one plain layer and from a stack
// of layers alike: the planes come from the document's own channel values, not through sRGB.
TEST(Multichannel, CmykInksAndLabValuesAreKeptExactly) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    bool layered;
    std::vector<float> below, above;  // colour samples, opaque
    std::vector<std::string> channels;
    // Tells how a plane relates to its source: CMYK samples are ink already and are kept, while
    // Lab samples v are stored as 1 - v.
    bool invert;
  };
  const std::vector<float> ink_a = {0.2f, 0.4f, 0.6f, 0.8f}, ink_b = {1.0f, 0.0f, 0.0f, 0.2f};
  const std::vector<float> lab_a = {0.7f, 0.3f, 0.8f}, lab_b = {0.2f, 0.55f, 0.45f};
  const std::vector<std::string> cmyk = {"Cyan", "Magenta", "Yellow", "Black"};
  const std::vector<std::string> lab = {"Alpha 1", "Alpha 2", "Alpha 3"};
  const Case cases[] = {
      {ColorMode::Cmyk, SampleType::U8, false, ink_a, ink_b, cmyk, false},
      {ColorMode::Cmyk, SampleType::U8, true, ink_a, ink_b, cmyk, false},
      {ColorMode::Cmyk, SampleType::U16, true, ink_a, ink_b, cmyk, false},
      {ColorMode::Lab, SampleType::U8, false, lab_a, lab_b, lab, true},
      {ColorMode::Lab, SampleType::U8, true, lab_a, lab_b, lab, true},
      {ColorMode::Lab, SampleType::U16, true, lab_a, lab_b, lab, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " depth " << static_cast<int>(c.depth)
                                    << (c.layered ? " layered" : " one layer"));
    Session s;
    doc::Document d("Doc", W, H, c.mode, c.depth);
    // Takes its argument by value and adds an opaque alpha to that copy, so the colours in the
    // case stay at the length used for the stored samples.
    auto with_alpha = [](std::vector<float> v) {
      v.push_back(1.0f);
      return v;
    };
    d.layers.push_back(filled("Below", c.mode, c.depth, with_alpha(c.below), Rect{0, 0, W, H}));
    if (c.layered) d.layers.push_back(filled("Above", c.mode, c.depth, with_alpha(c.above), Rect{0, 0, 10, H}));
    DocState& state = open(s, std::move(d));
    // The source values as stored, for the exact comparison.
    std::vector<float> stored_below(c.below.size()), stored_above(c.above.size());
    // Read before the command runs, as the layers are gone afterwards. Comparing with the literals
    // would be off by the rounding of storage: 0.55 in 8 bits becomes 140 / 255, about 0.549.
    const Surface& below = *state.document().layers[0].content.raster();
    // Column 50 lies outside the upper layer, which covers columns 0 to 9, so it shows the lower
    // one. Column 5 shows the upper one when there is one.
    below.read_pixel(50, 1, stored_below);
    if (c.layered) state.document().layers[1].content.raster()->read_pixel(5, 1, stored_above);

    auto r = s.execute("image.mode.multichannel", Value::object());
    ASSERT_TRUE(r) << error_of(r);
    const doc::Document& out = state.document();
    ASSERT_EQ(names(out), c.channels);
    const color::PixelFormat plane{ColorMode::Grayscale, c.depth, false};
    for (std::size_t k = 0; k < c.channels.size(); ++k) {
      const Surface& ch = out.channels[k].surface;
      // The stored bytes the plane's value quantises to.
      const auto expect = [&](float v) {
        Surface probe(plane);
        probe.write_pixel(0, 0, std::array<float, 1>{c.invert ? 1.0f - v : v});
        return probe.to_interleaved(Rect{0, 0, 1, 1});
      };
      EXPECT_EQ(ch.to_interleaved(Rect{50, 1, 51, 2}), expect(stored_below[k])) << "channel " << k;
      if (c.layered) {
        EXPECT_EQ(ch.to_interleaved(Rect{5, 1, 6, 2}), expect(stored_above[k])) << "channel " << k;
      }
    }
    // Undo brings the layers and the mode back.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(state.document().mode, c.mode);
    // The count depends on the case, and no ink channel may stay behind next to the restored
    // layers.
    EXPECT_EQ(state.document().layers.size(), c.layered ? 2u : 1u);
    EXPECT_TRUE(state.document().channels.empty());
  }
}

TEST(Multichannel, GreyAndDuotoneDocumentsGiveTheirInks) {
  // Grayscale: one "Black" channel of 1 - grey.
  {
    Session s;
    doc::Document d("Doc", W, H, ColorMode::Grayscale, SampleType::U8);
    d.layers.push_back(filled("Grey", ColorMode::Grayscale, SampleType::U8, {0.2f, 1.0f}, Rect{0, 0, W, H}));
    DocState& state = open(s, std::move(d));
    auto r = s.execute("image.mode.multichannel", Value::object());
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, Value::parse(R"({"channels":["Black"],"mode":"multichannel"})"));
    const doc::AlphaChannel& black = state.document().channels.at(0);
    EXPECT_EQ(black.spot->first.to_rgb(), (std::array<float, 3>{0, 0, 0}));
    // Grey 0.2 leaves 1 - 0.2 = 0.8 of black ink, and 0.8 x 255 = 204. The rectangle is given by
    // its edges, so it covers a single pixel.
    EXPECT_EQ(black.surface.to_interleaved(Rect{7, 2, 8, 3}), std::vector<std::uint8_t>{204});
  }
  // Duotone with two inks: each ink's plane is its curve at 1 - grey.
  {
    Session s;
    doc::Document d("Doc", W, H, ColorMode::Grayscale, SampleType::U8);
    d.layers.push_back(filled("Grey", ColorMode::Grayscale, SampleType::U8, {0.6f, 1.0f}, Rect{0, 0, W, H}));
    // A second, hidden layer forces the rendered path; hidden layers add nothing.
    doc::Layer hidden = filled("Hidden", ColorMode::Grayscale, SampleType::U8, {0.0f, 1.0f}, Rect{0, 0, W, H});
    hidden.visible = false;
    d.layers.push_back(std::move(hidden));
    DocState& state = open(s, std::move(d));
    // Curve points are percentages of ink in and out. Ink B rises from 0 to 100 over the first
    // half, so 40 in gives 80 out. Ink A has no curve and passes its input on unchanged, and Ink B
    // is given no colour.
    auto duo = s.execute("image.mode.duotone",
                         Value::parse(R"({"inks":[{"name":"Ink A","color":"#102030"},
                                                  {"name":"Ink B","curve":[[0,0],[50,100],[100,100]]}]})"));
    ASSERT_TRUE(duo) << error_of(duo);
    auto r = s.execute("image.mode.multichannel", Value::object());
    ASSERT_TRUE(r) << error_of(r);
    // The channels take the names of the inks, not those of the process colours.
    EXPECT_EQ(*r, Value::parse(R"({"channels":["Ink A","Ink B"],"mode":"multichannel"})"));
    const doc::Document& out = state.document();
    EXPECT_FALSE(out.duotone);
    // Grey 153 of 255: ink 1 - 0.6 = 0.4; through Ink B's curve 0.8.
    EXPECT_NEAR(sample(out.channels[0].surface, 100, 1), 0.4f, 0.5f / 255);
    EXPECT_NEAR(sample(out.channels[1].surface, 100, 1), 0.8f, 0.5f / 255);
    EXPECT_EQ(out.channels[0].spot->first.to_rgb(), (std::array<float, 3>{16 / 255.0f, 32 / 255.0f, 48 / 255.0f}));
    // Undo gives the duotone inks back.
    ASSERT_TRUE(s.undo());
    // Only the last command is undone, so the document is Duotone again and not the Grayscale one
    // it was opened as.
    ASSERT_TRUE(state.document().duotone);
    EXPECT_EQ(state.document().duotone->inks.size(), 2u);
    EXPECT_EQ(state.document().mode, ColorMode::Duotone);
  }
}

TEST(Multichannel, TransparencyFallsOnWhitePaper) {
  // One semi-transparent layer (the plain-layer path) and the same under a hidden layer (rendered).
  for (const bool rendered : {false, true}) {
    Session s;
    doc::Document d("Doc", W, H, ColorMode::Rgb, SampleType::U8);
    d.layers.push_back(filled("Half red", ColorMode::Rgb, SampleType::U8, {1, 0, 0, 0.5f}, Rect{0, 0, 10, H}));
    if (rendered) {
      // Opaque black over the whole canvas, but hidden: if it were counted, each plane would be
      // full of ink and the zero checks would fail.
      doc::Layer hidden = filled("Hidden", ColorMode::Rgb, SampleType::U8, {0, 0, 0, 1}, Rect{0, 0, W, H});
      hidden.visible = false;
      d.layers.push_back(std::move(hidden));
    }
    DocState& state = open(s, std::move(d));
    ASSERT_TRUE(s.execute("image.mode.multichannel", Value::object()));
    const doc::Document& out = state.document();
    // Alpha 128/255 over white: green and blue 1 - a, so magenta and yellow a.
    const float a = 128.0f / 255.0f;
    // Red stays at 1 when it is mixed with white, at whatever alpha, so no cyan is laid.
    EXPECT_EQ(sample(out.channels[0].surface, 3, 1), 0.0f);
    EXPECT_NEAR(sample(out.channels[1].surface, 3, 1), a, 0.5f / 255);
    EXPECT_NEAR(sample(out.channels[2].surface, 3, 1), a, 0.5f / 255);
    // Fully transparent pixels lay no ink.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(sample(out.channels[k].surface, 50, 1), 0.0f);
  }
}

TEST(Multichannel, ExistingChannelsFollowTheInksAndQuickMaskEnds) {
  Session s;
  doc::Document d("Doc", W, H, ColorMode::Rgb, SampleType::U16);
  d.layers.push_back(filled("Layer", ColorMode::Rgb, SampleType::U16, {0.5f, 0.5f, 0.5f, 1}, Rect{0, 0, W, H}));
  doc::AlphaChannel alpha;
  alpha.name = "Saved";
  // Saved at 8 bits in a 16-bit document, so that the conversion to the document's depth can be
  // seen below. The spot channel already has the right depth.
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  alpha.surface.fill_rect(Rect{0, 0, 4, 4}, std::array<float, 1>{1.0f});
  doc::AlphaChannel spot;
  spot.name = "Varnish";
  spot.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::U16, false});
  // The second value of the pair is 0.3, unlike the 0 that the new inks get, so it shows whether
  // the spot channel's own settings survive.
  spot.spot = std::pair{color::Color{ColorMode::Rgb, {0.9f, 0.9f, 0.2f, 0}, 1}, 0.3f};
  d.channels = {alpha, spot};
  // The quick mask, its flag and the profile are set only so that their removal, and their return
  // on undo, can be checked.
  d.quick_mask = doc::AlphaChannel{};
  d.quick_mask_unselected = true;
  d.icc_profile = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  DocState& state = open(s, std::move(d));
  ASSERT_TRUE(s.execute("image.mode.multichannel", Value::object()));
  const doc::Document& out = state.document();
  // The three inks come first and the existing channels keep their order behind them, so the old
  // index 0 becomes 3 and the old index 1 becomes 4.
  EXPECT_EQ(names(out), (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Saved", "Varnish"}));
  EXPECT_EQ(out.channels[3].surface.format(), (PixelFormat{ColorMode::Grayscale, SampleType::U16, false}));
  EXPECT_EQ(sample(out.channels[3].surface, 2, 2), 1.0f);
  // A plain saved channel must stay plain and not be turned into an ink by the conversion.
  EXPECT_FALSE(out.channels[3].spot);
  ASSERT_TRUE(out.channels[4].spot);
  EXPECT_EQ(out.channels[4].spot->second, 0.3f);
  EXPECT_FALSE(out.quick_mask);
  EXPECT_FALSE(out.quick_mask_unselected);
  // The profile belongs to the RGB document and does not carry over to the planes.
  EXPECT_FALSE(out.icc_profile);
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(state.document().quick_mask);
  EXPECT_TRUE(state.document().icc_profile);
  EXPECT_EQ(state.document().channels.size(), 2u);
}

// Asks the predicate directly first and then the dispatcher, so that both give the same reason.
// The second check only searches for the reason inside the message, since the dispatcher may put
// text of its own around it.
TEST(Multichannel, OtherModesAreRefused) {
  for (const ColorMode mode : {ColorMode::Bitmap, ColorMode::Indexed, ColorMode::Multichannel}) {
    Session s;
    doc::Document d("Doc", 8, 8, mode, SampleType::U8);
    open(s, std::move(d));
    const auto why = cmds::multichannel_cmds::enabled(s);
    // Has to stop the test, because error() may only be read when the result holds no value.
    ASSERT_FALSE(why);
    EXPECT_EQ(why.error(), "Multichannel needs an RGB, CMYK, Lab, Grayscale or Duotone image (the document is " +
                               std::string(base::enum_name(mode)) + ")");
    auto r = s.execute("image.mode.multichannel", Value::object());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(why.error()), std::string::npos) << r.error().message();
  }
  Session none;
  EXPECT_EQ(cmds::multichannel_cmds::enabled(none).error(), "no document open");
}

}  // namespace
}  // namespace ostrel::engine
