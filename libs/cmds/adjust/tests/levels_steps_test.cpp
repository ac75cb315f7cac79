// Levels of an 8-bit picture on every road Levels takes, against tables written out here from the
// Levels formula: an adjustment layer in the composite rounds to 8-bit steps as it goes; the command
// on a layer's pixels, and on the rows of a flat file adjusted on their way through `run`, builds
// its tables without steps and rounds only the samples it stores.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "adjust_band.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::adjust_cmds {
namespace {

using base::json::Value;

struct Channel {
  float in_black = 0, in_white = 1, gamma = 1, out_black = 0, out_white = 1;
};

float round_away(float v) {
  return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
}

// The gamma of a channel, whose toe replaces the infinite slope of u^(1/G) at 0 when G > 1.
float bend(const Channel& ch, float u) {
  const float g = std::max(ch.gamma, 0.01f);
  const float p = 1.0f / g;
  if (g > 1.0f) {
    const float two_g = std::pow(2.0f, g);
    const float t = std::pow((1.0f - p / 2.2f) / (two_g * 6.0f / 11.0f), 1.0f / (1.0f - p));
    if (u < t && t > 0.0f) return u * two_g - ((t * two_g - std::pow(t, p)) / std::pow(t, 2.2f)) * std::pow(u, 2.2f);
  }
  return std::pow(u, p);
}

// One channel at x; with `steps`, the input is taken to its step before the range and the gamma, and
// the curve's value and the output again after them.
float level(const Channel& ch, float x, bool steps) {
  const float d = std::max(ch.in_white - ch.in_black, 1e-6f);
  if (!steps) return ch.out_black + bend(ch, std::clamp((x - ch.in_black) / d, 0.0f, 1.0f)) * (ch.out_white - ch.out_black);
  float u = std::clamp((round_away(x * 255.0f) / 255.0f - ch.in_black) / d, 0.0f, 1.0f);
  u = std::floor(255.0f * u + 0.5f + 0.001f) / 255.0f;
  const float v = bend(ch, u);
  return std::floor(255.0f * (ch.out_black + (std::floor(v * 255.0f + 0.5f) / 255.0f) * (ch.out_white - ch.out_black)) +
                    0.5f) /
         255.0f;
}

// The 8-bit level each stored level becomes: the table of 4,096 entries (the colour channels' own
// identity step, then the master), read between its entries, and the value stored as 8 bits.
std::vector<int> expected_levels(const Channel& master, bool steps) {
  std::vector<float> table(4096);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = level(master, level(Channel{}, static_cast<float>(i) / 4095.0f, steps), steps);
  std::vector<int> out(256);
  for (int i = 0; i < 256; ++i) {
    const float p = static_cast<float>(i) / 255.0f * 4095.0f;
    const auto j = static_cast<std::size_t>(p);
    const std::size_t k = std::min<std::size_t>(j + 1, 4095);
    const float f = p - static_cast<float>(j);
    const float v = std::clamp((1.0f - f) * table[j] + f * table[k], 0.0f, 1.0f);
    out[static_cast<std::size_t>(i)] = static_cast<int>(v * 255.0f + 0.5f);
  }
  return out;
}

constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

// Every stored level once along a row, grey, opaque.
doc::Document ramp_document() {
  doc::Document d("Ramp", 256, 1, color::ColorMode::Rgb, color::SampleType::U8);
  raster::Surface ramp(RGBA8);
  std::vector<float> samples(256 * 4);
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 3; ++c) samples[i * 4 + c] = static_cast<float>(i) / 255.0f;
    samples[i * 4 + 3] = 1.0f;
  }
  ramp.write_region(geom::Rect{0, 0, 256, 1}, samples);
  d.layers.push_back(doc::Layer("Ramp", std::move(ramp)));
  return d;
}

// The red level of every pixel of an 8-bit row of 256.
std::vector<int> reds(const std::vector<std::uint8_t>& bytes, std::size_t channels) {
  std::vector<int> out;
  for (std::size_t i = 0; i < 256; ++i) out.push_back(bytes[i * channels]);
  return out;
}

struct Roads {
  std::vector<int> command, layer, rows;
};

Roads run_levels(const Value& params) {
  const geom::Rect row{0, 0, 256, 1};
  Roads out;
  engine::Session command;
  command.add_document(ramp_document(), std::nullopt);
  EXPECT_TRUE(command.execute("image.adjustments.levels", params));
  out.command = reds(command.active_doc()->document().layers[0].content.raster()->to_interleaved(row), 4);

  engine::Session layered;
  layered.add_document(ramp_document(), std::nullopt);
  EXPECT_TRUE(layered.execute("layer.newAdjustmentLayer.levels", params));
  auto composite = compose::flatten_to_surface(layered.active_doc()->document(), RGBA8, std::nullopt);
  EXPECT_TRUE(composite);
  if (composite) out.layer = reds(composite->to_interleaved(row), 4);

  auto band = adjustment_band("image.adjustments.levels", params);
  EXPECT_TRUE(band && band->rows);
  if (!band || !band->rows) return out;
  std::vector<std::uint8_t> stored(256 * 3);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i / 3);
  algo::blur::OpaqueRows in;
  in.width = 256;
  in.height = 1;
  in.colours = 3;
  in.bytes = stored;
  std::vector<std::uint8_t> rows(stored.size());
  EXPECT_TRUE(band->rows(in, 0, 1, rows));
  out.rows = reds(rows, 3);
  return out;
}

TEST(LevelsSteps, TheLayerRoundsToEightBitStepsAndTheCommandOnlyWhereItStores) {
  struct Case {
    const char* params;
    Channel master;
  };
  const Case cases[] = {
      {R"({"inBlack":10,"inWhite":245,"gamma":1.6})", {10 / 255.0f, 245 / 255.0f, 1.6f, 0, 1}},
      {R"({"inBlack":10,"inWhite":245,"gamma":0.6})", {10 / 255.0f, 245 / 255.0f, 0.6f, 0, 1}},
      {R"({"gamma":2.4})", {0, 1, 2.4f, 0, 1}},
      {R"({"inBlack":37,"inWhite":201})", {37 / 255.0f, 201 / 255.0f, 1, 0, 1}},
      {R"({"outBlack":30,"outWhite":220,"gamma":1.3})", {0, 1, 1.3f, 30 / 255.0f, 220 / 255.0f}},
      {R"({"inBlack":5,"inWhite":250,"gamma":0.8,"outBlack":240,"outWhite":12})",
       {5 / 255.0f, 250 / 255.0f, 0.8f, 240 / 255.0f, 12 / 255.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const Roads got = run_levels(Value::parse(c.params));
    const std::vector<int> stepped = expected_levels(c.master, true);
    const std::vector<int> plain = expected_levels(c.master, false);
    EXPECT_EQ(got.layer, stepped) << "the adjustment layer";
    EXPECT_EQ(got.command, plain) << "the command";
    EXPECT_EQ(got.rows, plain) << "the rows of a flat file";
  }
}

// Where the two forms part: a gamma that bends the curve moves the low levels by one.
TEST(LevelsSteps, GammaLevelsWhereTheTwoFormsDiffer) {
  const Roads got = run_levels(Value::parse(R"({"inBlack":10,"inWhite":245,"gamma":1.6})"));
  ASSERT_EQ(got.command.size(), 256u);
  ASSERT_EQ(got.layer.size(), 256u);
  EXPECT_EQ(got.command[12], 7);
  EXPECT_EQ(got.command[16], 19);
  EXPECT_EQ(got.layer[12], 6);
  EXPECT_EQ(got.layer[16], 20);
}

}  // namespace
}  // namespace ostrel::cmds::adjust_cmds
