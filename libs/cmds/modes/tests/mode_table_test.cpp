/*
 * Checks the functions in `mode_cmds` that the image mode commands share, calling them directly
 * and, for availability, also through Session::execute. The predicates decide from the open
 * document's mode whether a command may run, and the dispatcher wraps their reason into its own
 * message. The readers turn JSON parameters into colours and numbers, and single_layer rebuilds a
 * document around one new layer. The tests are mostly tables of inputs and expected results, so
 * new cases belong in the tables.
 */
#include <gtest/gtest.h>

#include <optional>

#include "mode_cmds.hpp"
#include "mode_test_helpers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace mode_test;
using base::json::Value;
using cmds::mode_cmds::Rgb8;
using color::ColorMode;
using color::SampleType;

// Adds a small white document in the given mode. The background colour is given as RGB whatever
// the mode is.
void open(Session& s, ColorMode mode) {
  s.add_document(doc::Document::with_background("Doc", 8, 8, mode, SampleType::U8, color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                 std::nullopt);
}

TEST(ModePredicates, RefuseOutsideTheirModesNamingTheMode) {
  using Pred = std::expected<void, std::string> (*)(const Session&);
  struct Case {
    Pred pred;
    std::vector<ColorMode> allowed;
    std::string reason;
  };
  // `allowed` decides which modes must pass; `reason` is just the fixed start of the refusal. The
  // two need not match word for word: the indexed predicate also accepts CMYK, Lab and Duotone
  // documents.
  const Case cases[] = {
      {cmds::mode_cmds::indexed_enabled,
       {ColorMode::Grayscale, ColorMode::Indexed, ColorMode::Rgb, ColorMode::Cmyk, ColorMode::Lab, ColorMode::Duotone},
       "Indexed Color needs an RGB or Grayscale image"},
      {cmds::mode_cmds::color_table_enabled, {ColorMode::Indexed}, "Color Table needs an Indexed Color image"},
      {cmds::mode_cmds::bitmap_enabled, {ColorMode::Grayscale},
       "Bitmap needs a Grayscale image (Image › Mode › Grayscale first)"},
      {cmds::mode_cmds::duotone_enabled, {ColorMode::Grayscale, ColorMode::Duotone},
       "Duotone needs a Grayscale image (Image › Mode › Grayscale first)"},
  };
  // Indexed by the numeric value of ColorMode, so the order here has to follow the enum, and the
  // loop limit of 8 has to match the number of names.
  constexpr std::string_view NAMES[] = {"Bitmap", "Grayscale", "Indexed", "Rgb", "Cmyk", "Lab", "Multichannel", "Duotone"};
  for (const Case& c : cases) {
    Session none;
    // With no document there is no mode to name, so the reason is a different one and carries no
    // suffix in brackets.
    EXPECT_EQ(c.pred(none), std::unexpected(std::string("no document open")));
    for (int m = 0; m < 8; ++m) {
      const auto mode = static_cast<ColorMode>(m);
      Session s;
      open(s, mode);
      const auto r = c.pred(s);
      if (std::ranges::find(c.allowed, mode) != c.allowed.end()) {
        EXPECT_TRUE(r) << c.reason << " " << NAMES[m];
      } else {
        // The predicate adds the current mode itself. For a Bitmap document the colour table
        // reason ends in "(the document is Bitmap)".
        EXPECT_EQ(r, std::unexpected(c.reason + " (the document is " + std::string(NAMES[m]) + ")"));
      }
    }
  }
  Session none;
  EXPECT_EQ(cmds::mode_cmds::rotate_enabled(none), std::unexpected(std::string("no document open")));
}

// Runs the same command before and after a document is opened, which shows that availability is
// worked out again on each call. The predicate's reason must appear unchanged after the
// dispatcher's prefix.
TEST(ModePredicates, DispatchRefusesWithTheReason) {
  Session s;
  auto r = s.execute("image.mode.colorTable", Value());
  EXPECT_EQ(error_of(r), "command `image.mode.colorTable` is not available right now: no document open");
  open(s, ColorMode::Multichannel);
  r = s.execute("image.mode.indexedColor", Value());
  EXPECT_EQ(error_of(r),
            "command `image.mode.indexedColor` is not available right now: Indexed Color needs an RGB or Grayscale "
            "image (the document is Multichannel)");
  r = s.execute("image.mode.colorTable", Value());
  EXPECT_EQ(error_of(r),
            "command `image.mode.colorTable` is not available right now: Color Table needs an Indexed Color image "
            "(the document is Multichannel)");
}

TEST(ModeReaders, ParseColor) {
  struct Case {
    std::string_view json;
    std::optional<Rgb8> want;
  };
  // The text rows show that repeated leading hashes are dropped, that digits after the sixth are
  // ignored and that the three-digit short form is refused. The array rows clamp to 0 and 255 and
  // round halves up: 300 gives 255, -5 gives 0 and 12.5 gives 13. Only the first three items are
  // read, so the text in fourth place does no harm, while two items or text among the first three
  // give no colour.
  const Case cases[] = {
      {R"("##00ff00")", Rgb8{0, 255, 0}},
      {R"("ff8000cc")", Rgb8{255, 128, 0}},
      {R"("#FFa0B1")", Rgb8{255, 160, 177}},
      {R"("#fff")", std::nullopt},
      {R"("#gg0000")", std::nullopt},
      {R"([300, -5, 12.5])", Rgb8{255, 0, 13}},
      {R"([1.49, 2.5, 254.6, "x"])", Rgb8{1, 3, 255}},
      {R"([1, 2])", std::nullopt},
      {R"(["1", 2, 3])", std::nullopt},
      {R"(7)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"({"r": 1})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmds::mode_cmds::parse_color(parse(c.json)), c.want) << c.json;
  }
}

TEST(ModeReaders, FiniteNum) {
  using cmds::mode_cmds::finite_num;
  // The fallback is returned for a null, for a missing key and for a value that is not an object
  // at all.
  EXPECT_EQ(finite_num(parse(R"({"frequency": null})"), "frequency", 53), 53);
  EXPECT_EQ(finite_num(parse(R"({})"), "frequency", 53), 53);
  EXPECT_EQ(finite_num(parse(R"([1])"), "frequency", 53), 53);
  EXPECT_EQ(finite_num(parse(R"({"angle": -7})"), "angle", 45), -7);
  // The largest unsigned 64-bit integer must come back as a large positive number and not wrap to
  // a negative one. A double cannot hold it exactly, but the literal on the right rounds the same
  // way, so the two are equal.
  EXPECT_EQ(finite_num(parse(R"({"angle": 18446744073709551615})"), "angle", 45), 18446744073709551615.0);
  EXPECT_EQ(finite_num(parse(R"({"angle": 2.5})"), "angle", 45), 2.5);
  // A value that is present but of the wrong type is an error, and the fallback must not hide it.
  for (std::string_view bad : {R"({"frequency": "53"})", R"({"frequency": true})", R"({"frequency": [53]})"}) {
    const auto r = finite_num(parse(bad), "frequency", 53);
    EXPECT_EQ(error_of(r), "invalid parameters for `image.mode.bitmap`: `frequency` must be a number") << bad;
  }
}

TEST(ModeSingleLayer, RebuildsTheStackAsOneLayerAndResetsTheModeRecords) {
  doc::Document d("Doc", 3, 2, ColorMode::Rgb, SampleType::U16);
  d.layers.push_back(test::pixel_layer("A"));
  d.layers.push_back(test::pixel_layer("B"));
  // One channel without alpha and one with it, to show that conversion to 8 bits changes the depth
  // and leaves the channel layout alone.
  for (bool alpha : {false, true}) {
    doc::AlphaChannel c;
    c.name = alpha ? "With alpha" : "Plain";
    c.surface = raster::Surface(color::PixelFormat{ColorMode::Grayscale, SampleType::U16, alpha});
    const float v[2] = {0.5f, 1.0f};
    c.surface.fill_rect({0, 0, 3, 2}, v);
    d.channels.push_back(std::move(c));
  }
  // These three records are filled in only so that their removal can be seen afterwards.
  d.quick_mask = doc::AlphaChannel{};
  d.color_table = doc::ColorTable{{{1, 2, 3}}, 0};
  d.duotone = doc::Duotone{};
  // Six pixels in rows of three, so the pixel at (x, y) is item y * 3 + x: (2, 1) is the grey at
  // the end and (2, 0) the transparent blue.
  const std::vector<raster::Rgba> pixels = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0},
                                            {1, 1, 1, 1}, {0, 0, 0, 1},    {0.5f, 0.5f, 0.5f, 1}};
  for (ColorMode mode : {ColorMode::Indexed, ColorMode::Bitmap}) {
    // Works on a copy, so that each mode starts from the same two layers and `d` still holds the
    // old layer ids and size for comparison.
    doc::Document copy = d;
    std::optional<doc::LayerId> active;
    cmds::mode_cmds::single_layer(copy, active, mode, pixels, "Index", mode == ColorMode::Bitmap);
    EXPECT_EQ(copy.mode, mode);
    EXPECT_EQ(copy.depth, SampleType::U8);
    ASSERT_EQ(copy.layers.size(), 1u);
    const doc::Layer& layer = copy.layers[0];
    EXPECT_EQ(active, layer.id);
    // The layer must be a new one and not a reused id, and `active` has to point at it.
    EXPECT_NE(layer.id, d.layers[0].id);
    EXPECT_NE(layer.id, d.layers[1].id);
    EXPECT_EQ(layer.name, "Index");
    // The locks follow the last argument of single_layer, which is true only in the Bitmap round.
    EXPECT_EQ(layer.locks.transparency, mode == ColorMode::Bitmap);
    EXPECT_EQ(layer.locks.position, mode == ColorMode::Bitmap);
    EXPECT_FALSE(layer.locks.pixels || layer.locks.all);
    const raster::Surface& s = *layer.content.raster();
    if (mode == ColorMode::Indexed) {
      EXPECT_EQ(s.format(), (color::PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
      EXPECT_EQ(bytes(s, 0, 0), (std::vector<int>{255, 0, 0, 255}));
      EXPECT_EQ(bytes(s, 1, 0), (std::vector<int>{0, 255, 0, 128}));
      EXPECT_EQ(bytes(s, 2, 1), (std::vector<int>{128, 128, 128, 255}));
    } else {
      EXPECT_EQ(s.format(), (color::PixelFormat{ColorMode::Grayscale, SampleType::U8, true}));
      // Pure red weighs 0.299 in the grey value, and 0.299 x 255 = 76.2, which rounds to 76.
      EXPECT_EQ(bytes(s, 0, 0), (std::vector<int>{76, 255}));  // 0.299 of white
      EXPECT_EQ(bytes(s, 0, 1), (std::vector<int>{255, 255}));
    }
    // Alpha is the last sample in both formats, so one check serves the four-channel and the
    // two-channel layer.
    EXPECT_EQ(bytes(s, 2, 0).back(), 0);
    // Outside the stored pixels the layer must be transparent, so the default is zero in each
    // channel, alpha included.
    EXPECT_EQ(s.default_pixel(), std::vector<float>(s.format().channels(), 0.0f));
    ASSERT_EQ(copy.channels.size(), 2u);
    EXPECT_EQ(copy.channels[0].name, "Plain");
    EXPECT_EQ(copy.channels[0].surface.format(), (color::PixelFormat{ColorMode::Grayscale, SampleType::U8, false}));
    EXPECT_EQ(copy.channels[1].surface.format(), (color::PixelFormat{ColorMode::Grayscale, SampleType::U8, true}));
    EXPECT_EQ(bytes(copy.channels[1].surface, 1, 1), (std::vector<int>{128, 255}));
    EXPECT_FALSE(copy.quick_mask);
    EXPECT_FALSE(copy.color_table);
    EXPECT_FALSE(copy.duotone);
    EXPECT_EQ(copy.size, d.size);
  }
}

}  // namespace
}  // namespace ostrel::engine
