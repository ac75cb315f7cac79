// Levels of an 8-bit picture against a table written out from the Levels formula with its 8-bit
// rounding, on every road Levels takes: the command on a layer's pixels, an adjustment layer in the
// composite, and the rows of a flat file adjusted on their way through `run`.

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

// One channel at x, quantised to `steps`: the input is taken to its step before the range and the
// gamma (whose toe replaces the infinite slope of u^(1/G) at 0 when G > 1), the curve's value and
// the output again after them.
float levels_q(const Channel& ch, float x, float steps = 255.0f) {
  const float d = std::max(ch.in_white - ch.in_black, 1e-6f);
  float u = std::clamp((round_away(x * steps) / steps - ch.in_black) / d, 0.0f, 1.0f);
  u = std::floor(steps * u + 0.5f + 0.001f) / steps;
  const float g = std::max(ch.gamma, 0.01f);
  const float p = 1.0f / g;
  float v = std::pow(u, p);
  if (g > 1.0f) {
    const float two_g = std::pow(2.0f, g);
    const float t = std::pow((1.0f - p / 2.2f) / (two_g * 6.0f / 11.0f), 1.0f / (1.0f - p));
    if (u < t && t > 0.0f) v = u * two_g - ((t * two_g - std::pow(t, p)) / std::pow(t, 2.2f)) * std::pow(u, 2.2f);
  }
  return std::floor(steps * (ch.out_black + (std::floor(v * steps + 0.5f) / steps) * (ch.out_white - ch.out_black)) +
                    0.5f) /
         steps;
}

// The 8-bit level each stored level becomes: the colour channels' own (identity) step, then the master.
std::vector<int> expected_levels(const Channel& master) {
  std::vector<int> out(256);
  for (int i = 0; i < 256; ++i)
    out[static_cast<std::size_t>(i)] =
        static_cast<int>(std::lround(levels_q(master, levels_q(Channel{}, static_cast<float>(i) / 255.0f)) * 255.0f));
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

// The red level of every pixel of an 8-bit RGBA row of 256.
std::vector<int> reds(const std::vector<std::uint8_t>& rgba, std::size_t channels) {
  std::vector<int> out;
  for (std::size_t i = 0; i < 256; ++i) out.push_back(rgba[i * channels]);
  return out;
}

TEST(LevelsSteps, EightBitLevelsRoundToTheStoredStepsOnEveryRoad) {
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
  const geom::Rect row{0, 0, 256, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::vector<int> want = expected_levels(c.master);
    const Value params = Value::parse(c.params);

    engine::Session command;
    command.add_document(ramp_document(), std::nullopt);
    ASSERT_TRUE(command.execute("image.adjustments.levels", params));
    const raster::Surface& adjusted = *command.active_doc()->document().layers[0].content.raster();
    EXPECT_EQ(reds(adjusted.to_interleaved(row), 4), want) << "the command";

    engine::Session layered;
    layered.add_document(ramp_document(), std::nullopt);
    ASSERT_TRUE(layered.execute("layer.newAdjustmentLayer.levels", params));
    auto composite = compose::flatten_to_surface(layered.active_doc()->document(), RGBA8, std::nullopt);
    ASSERT_TRUE(composite);
    EXPECT_EQ(reds(composite->to_interleaved(row), 4), want) << "the adjustment layer";

    auto band = adjustment_band("image.adjustments.levels", params);
    ASSERT_TRUE(band && band->rows);
    std::vector<std::uint8_t> stored(256 * 3);
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i / 3);
    algo::blur::OpaqueRows in;
    in.width = 256;
    in.height = 1;
    in.colours = 3;
    in.bytes = stored;
    std::vector<std::uint8_t> out(stored.size());
    ASSERT_TRUE(band->rows(in, 0, 1, out));
    EXPECT_EQ(reds(out, 3), want) << "the rows of a flat file";
  }
}

}  // namespace
}  // namespace ostrel::cmds::adjust_cmds
