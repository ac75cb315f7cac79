#include "adjust_band.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "adjust_params.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::adjust_cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;

// An opaque layer as a flat file opens: noise with stretches of black and white.
raster::Surface noise_layer(const color::PixelFormat& format, std::int32_t w, std::int32_t h) {
  const std::size_t channels = format.channels();
  raster::Surface layer(format);
  std::vector<float> samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * channels);
  std::uint32_t seed = 4242;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float v =
        (i / 61) % 4 == 0 ? static_cast<float>((i / 61) % 2) : static_cast<float>(seed >> 16) / 65535.0f;
    samples[i] = format.alpha && i % channels == channels - 1 ? 1.0f : v;
  }
  layer.write_region(geom::Rect{0, 0, w, h}, samples);
  return layer;
}

TEST(AdjustmentBand, OffersThePointAdjustmentsAndLeavesTheRestToTheSession) {
  struct Case {
    const char* id;
    const char* params;
    bool offered;
  };
  const Case cases[] = {
      {"image.adjustments.invert", "{}", true},
      {"image.adjustments.invert", "null", true},
      {"image.adjustments.levels", R"({"inBlack":10,"gamma":0.8})", true},
      {"image.adjustments.hueSaturation", R"({"hue":-40})", true},
      {"image.adjustments.threshold", R"({"level":90})", true},
      {"image.adjustments.posterize", R"({"levels":3})", true},
      {"image.adjustments.channelMixer", R"({"monochrome":true})", true},
      // Refused params: the session says why.
      {"image.adjustments.levels", R"({"gamma":"x"})", false},
      {"image.adjustments.posterize", R"({"levels":"many"})", false},
      // Another target, a sample of the picture, or the session's own keys.
      {"image.adjustments.invert", R"({"target":"mask"})", false},
      {"image.adjustments.invert", R"({"target":{"channel":0}})", false},
      {"image.adjustments.invert", R"({"layer":2})", false},
      {"image.adjustments.levels", R"({"eyedropper":{"x":1,"y":1,"role":"white"}})", false},
      {"image.adjustments.invert", R"({"__kind":"levels"})", false},
      // A table read from a file, a kind that reads the whole picture, and what is not an adjustment.
      {"image.adjustments.colorLookup", "{}", false},
      {"image.adjustments.shadowsHighlights", "{}", false},
      {"image.adjustments.equalize", "{}", false},
      {"layer.newAdjustmentLayer.invert", "{}", false},
      {"filter.blur.gaussianBlur", R"({"radius":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    const auto band = adjustment_band(c.id, Value::parse(c.params));
    EXPECT_EQ(band.has_value(), c.offered);
    if (band) {
      EXPECT_TRUE(band->change);
      EXPECT_EQ(band->reach, 0u);
      EXPECT_TRUE(band->result(doc::LayerId{7}).is_null());
    }
  }
}

TEST(AdjustmentBand, BandsMatchTheWholeLayerAdjusted) {
  // Bands of tile rows, each adjusted alone, give the whole layer's samples; the params are read in
  // the layer's own colour mode. A CMYK layer goes this way only for the kinds that keep to its inks.
  struct Format {
    color::PixelFormat format;
    bool cmyk;
  };
  const Format formats[] = {{{ColorMode::Rgb, SampleType::U8, true}, false},
                            {{ColorMode::Rgb, SampleType::U16, true}, false},
                            {{ColorMode::Grayscale, SampleType::U16, true}, false},
                            {{ColorMode::Cmyk, SampleType::U8, true}, true}};
  struct Command {
    const char* kind;
    const char* params;
  };
  const Command commands[] = {{"invert", "{}"},
                              {"levels", R"({"inBlack":30,"inWhite":200,"gamma":1.4})"},
                              {"hueSaturation", R"({"hue":25,"saturation":-30})"},
                              {"threshold", R"({"level":140})"},
                              {"posterize", R"({"levels":6})"},
                              {"gradientMap", R"({"dither":true})"}};
  constexpr std::int32_t W = 140, H = 600;
  const geom::Rect canvas{0, 0, W, H};
  for (const Format& f : formats) {
    const raster::Surface layer = noise_layer(f.format, W, H);
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(f.format.channels()) + " channels");
      const std::string id = std::string("image.adjustments.") + c.kind;
      const Value params = Value::parse(c.params);
      auto band = adjustment_band(id, params);
      ASSERT_TRUE(band);
      const bool stored_inks = std::string_view(c.kind) == "invert" ||
                               std::string_view(c.kind) == "posterize" ||
                               std::string_view(c.kind) == "threshold";
      auto adjustment = adjust_params::from_params(c.kind, params, nullptr, f.format.mode);
      ASSERT_TRUE(adjustment);
      raster::Surface whole = layer;
      ASSERT_TRUE(engine::pixels::adjust_surface(whole, *adjustment, nullptr, f.format.mode));
      for (std::int32_t y0 = 0; y0 < H; y0 += 256) {
        const geom::Rect rect{0, y0, W, std::min(H, y0 + 256)};
        raster::Surface rows(f.format);
        rows.write_region(rect, layer.read_region(rect));
        auto changed = band->change(rows, rect, canvas);
        if (f.cmyk && !stored_inks) {
          EXPECT_FALSE(changed);
          break;
        }
        ASSERT_TRUE(changed) << changed.error().message();
        EXPECT_TRUE(changed->to_interleaved(rect) == whole.to_interleaved(rect)) << "band at " << y0;
      }
    }
  }
}

TEST(AdjustmentBand, TablesOnTheFileRowsMatchTheWholeLayerAdjusted) {
  // The kinds that change each channel from its own value go straight over the file's stored rows
  // through tables; every sample must be the one the whole layer adjusted stores, 8 and 16 bits,
  // grey, RGB and CMYK, in bands of any height from rows starting anywhere. A kind that converts
  // CMYK through its profile gives the road up there.
  struct Format {
    ColorMode mode;
    SampleType sample;
  };
  const Format formats[] = {{ColorMode::Rgb, SampleType::U8},       {ColorMode::Rgb, SampleType::U16},
                            {ColorMode::Grayscale, SampleType::U8}, {ColorMode::Grayscale, SampleType::U16},
                            {ColorMode::Cmyk, SampleType::U8},      {ColorMode::Cmyk, SampleType::U16}};
  struct Command {
    const char* kind;
    const char* params;
  };
  const Command commands[] = {
      {"invert", "{}"},
      {"posterize", R"({"levels":7})"},
      {"levels", R"({"inBlack":30,"inWhite":200,"gamma":1.4,"outWhite":240})"},
      {"levels", R"({"red":{"inBlack":40},"blue":{"gamma":0.5}})"},
      {"curves", R"({"points":[[0,20],[100,160],[255,230]]})"},
      {"brightnessContrast", R"({"brightness":-30,"contrast":40})"},
      {"brightnessContrast", R"({"brightness":25,"contrast":-20,"legacy":true})"},
      {"exposure", R"({"exposure":0.8,"offset":-0.02,"gamma":1.1})"},
      {"colorBalance", R"({"shadows":[10,-20,0],"highlights":[0,15,-30]})"},
      {"colorBalance", R"({"midtones":[30,0,-10],"preserveLuminosity":false})"},
  };
  constexpr std::int32_t W = 97, H = 300;
  const geom::Rect canvas{0, 0, W, H};
  for (const Format& f : formats) {
    const color::PixelFormat format{f.mode, f.sample, true};
    const raster::Surface layer = noise_layer(format, W, H);
    const std::size_t channels = format.channels(), colours = channels - 1;
    const std::size_t bps = f.sample == SampleType::U16 ? 2 : 1;
    const auto without_alpha = [&](const std::vector<std::uint8_t>& bytes) {
      std::vector<std::uint8_t> out;
      for (std::size_t p = 0; p < bytes.size() / (channels * bps); ++p)
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p * channels * bps),
                   bytes.begin() + static_cast<std::ptrdiff_t>((p * channels + colours) * bps));
      return out;
    };
    const std::vector<std::uint8_t> stored = without_alpha(layer.to_interleaved(canvas));
    const std::size_t row = static_cast<std::size_t>(W) * colours * bps;
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(c.kind) + " " + c.params + ", " + std::to_string(colours) + " colours, " +
                   std::to_string(bps) + " bytes");
      const Value params = Value::parse(c.params);
      auto band = adjustment_band(std::string("image.adjustments.") + c.kind, params);
      ASSERT_TRUE(band && band->rows);
      algo::blur::OpaqueRows in;
      in.width = W;
      in.height = H;
      in.colours = static_cast<std::uint32_t>(colours);
      in.wide = bps == 2;
      const bool stored_inks =
          std::string_view(c.kind) == "invert" || std::string_view(c.kind) == "posterize";
      auto adjustment = adjust_params::from_params(c.kind, params, nullptr, f.mode);
      // Params the layer's mode refuses, and CMYK's conversions, are the session's.
      if (!adjustment || (f.mode == ColorMode::Cmyk && !stored_inks)) {
        in.bytes = stored;
        std::vector<std::uint8_t> out(row);
        EXPECT_FALSE(band->rows(in, 0, 1, out));
        continue;
      }
      raster::Surface whole = layer;
      ASSERT_TRUE(engine::pixels::adjust_surface(whole, *adjustment, nullptr, f.mode));
      const std::vector<std::uint8_t> want = without_alpha(whole.to_interleaved(canvas));
      for (const std::int32_t step : {H, 1, 64, 77}) {
        std::vector<std::uint8_t> got;
        for (std::int32_t y0 = 0; y0 < H; y0 += step) {
          const std::int32_t y1 = std::min(H, y0 + step);
          // Only the band's rows given, from an odd place in memory.
          std::vector<std::uint8_t> copy(1 + static_cast<std::size_t>(y1 - y0) * row);
          std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y0) * row),
                      copy.size() - 1, copy.begin() + 1);
          in.bytes = std::span(copy).subspan(1);
          in.first = static_cast<std::uint32_t>(y0);
          std::vector<std::uint8_t> out(static_cast<std::size_t>(y1 - y0) * row);
          ASSERT_TRUE(band->rows(in, static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1), out));
          got.insert(got.end(), out.begin(), out.end());
        }
        EXPECT_TRUE(got == want) << "bands of " << step;
      }
      // Rows not given, or past the picture, are declined.
      in.bytes = std::span(stored).subspan(row, row);
      in.first = 1;
      std::vector<std::uint8_t> out(2 * row);
      EXPECT_FALSE(band->rows(in, 0, 1, out));
      EXPECT_FALSE(band->rows(in, 1, 3, out));
    }
  }
}

// The band's rows through band->rows, `step` rows at a time, from the layer's stored samples.
std::vector<std::uint8_t> rows_road(const engine::BandFilter& band, const std::vector<std::uint8_t>& stored,
                                    std::uint32_t w, std::uint32_t h, std::uint32_t colours, bool wide,
                                    std::uint32_t step) {
  const std::size_t row = std::size_t{w} * colours * (wide ? 2 : 1);
  std::vector<std::uint8_t> got;
  for (std::uint32_t y0 = 0; y0 < h; y0 += step) {
    const std::uint32_t y1 = std::min(h, y0 + step);
    algo::blur::OpaqueRows in;
    in.width = w;
    in.height = h;
    in.colours = colours;
    in.wide = wide;
    in.bytes = std::span(stored).subspan(y0 * row, (y1 - y0) * row);
    in.first = y0;
    std::vector<std::uint8_t> out((y1 - y0) * row);
    if (!band.rows(in, y0, y1, out)) return {};
    got.insert(got.end(), out.begin(), out.end());
  }
  return got;
}

std::vector<std::uint8_t> without_alpha(const std::vector<std::uint8_t>& bytes, std::size_t channels,
                                        std::size_t bps) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() / channels * (channels - 1));
  for (std::size_t p = 0; p < bytes.size() / (channels * bps); ++p)
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p * channels * bps),
               bytes.begin() + static_cast<std::ptrdiff_t>((p * channels + channels - 1) * bps));
  return out;
}

TEST(AdjustmentBand, MixingKindsOnTheFileRowsMatchTheWholeLayerAdjusted) {
  // The kinds that mix a pixel's channels run the command's own evaluation straight on an RGB
  // file's rows, and a grey file's through a table: every sample must be the one the whole layer
  // adjusted stores. Hue/Saturation meets every 8-bit colour once, and every kind a picture of few
  // colours.
  struct Command {
    const char* kind;
    const char* params;
  };
  const Command commands[] = {
      {"hueSaturation", R"({"hue":30,"saturation":25,"lightness":-10})"},
      {"hueSaturation", R"({"colorize":true,"hue":200,"saturation":40,"lightness":20})"},
      {"hueSaturation", R"({"reds":{"hue":20,"saturation":-30,"lightness":15}})"},
      {"threshold", R"({"level":100})"},
      {"channelMixer", R"({"red":[80,30,-10,0],"blue":[10,10,90,5]})"},
      {"channelMixer", R"({"monochrome":true})"},
      {"vibrance", R"({"vibrance":40,"saturation":-10})"},
      {"blackWhite", R"({"tint":true})"},
      {"photoFilter", R"({"density":60,"preserveLuminosity":false})"},
      {"selectiveColor", R"({"reds":[10,-20,5,0],"neutrals":[0,0,-10,5],"method":"absolute"})"},
  };
  struct Format {
    ColorMode mode;
    SampleType sample;
    std::int32_t w, h;
  };
  const Format formats[] = {{ColorMode::Rgb, SampleType::U8, 4096, 4096},
                            {ColorMode::Rgb, SampleType::U8, 301, 200},
                            {ColorMode::Rgb, SampleType::U16, 300, 200},
                            {ColorMode::Grayscale, SampleType::U8, 300, 200},
                            {ColorMode::Grayscale, SampleType::U16, 300, 200}};
  for (const Format& f : formats) {
    const color::PixelFormat format{f.mode, f.sample, true};
    const geom::Rect canvas{0, 0, f.w, f.h};
    raster::Surface layer = f.w == 4096 ? raster::Surface(format) : noise_layer(format, f.w, f.h);
    const std::size_t channels = format.channels(), bps = f.sample == SampleType::U16 ? 2 : 1;
    if (f.w == 301) {
      // Few colours, met again and again, twice in a run and side by side: what the rows road
      // remembers of them must be what it would make afresh.
      std::vector<std::uint8_t> few(static_cast<std::size_t>(f.w) * static_cast<std::size_t>(f.h) * 4);
      std::uint32_t seed = 99;
      for (std::size_t p = 0; p < few.size() / 4; ++p) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t pick = p % 7 == 0 ? (seed >> 8) : (seed >> 24) % 300;
        for (std::size_t c = 0; c < 3; ++c)
          few[p * 4 + c] = static_cast<std::uint8_t>((pick * (37 + 91 * c)) >> (c * 3));
        few[p * 4 + 3] = 255;
      }
      layer = raster::Surface::from_interleaved(format, canvas, few);
    }
    if (f.w == 4096) {
      // Every colour: red and green across a 256 × 256 block, blue by block.
      std::vector<std::uint8_t> all(std::size_t{4096} * 4096 * 4);
      for (std::size_t y = 0; y < 4096; ++y)
        for (std::size_t x = 0; x < 4096; ++x) {
          std::uint8_t* px = all.data() + (y * 4096 + x) * 4;
          px[0] = static_cast<std::uint8_t>(x & 255);
          px[1] = static_cast<std::uint8_t>(y & 255);
          px[2] = static_cast<std::uint8_t>((y >> 8) * 16 + (x >> 8));
          px[3] = 255;
        }
      layer = raster::Surface::from_interleaved(format, canvas, all);
    }
    const std::vector<std::uint8_t> stored = without_alpha(layer.to_interleaved(canvas), channels, bps);
    for (const Command& c : commands) {
      // Every colour once for the first Hue/Saturation; the noise for the rest.
      if (f.w == 4096 && &c != &commands[0]) continue;
      SCOPED_TRACE(std::string(c.kind) + " " + c.params + ", " + std::to_string(channels - 1) + " colours, " +
                   std::to_string(bps) + " bytes");
      const Value params = Value::parse(c.params);
      auto band = adjustment_band(std::string("image.adjustments.") + c.kind, params);
      ASSERT_TRUE(band && band->rows);
      auto adjustment = adjust_params::from_params(c.kind, params, nullptr, f.mode);
      ASSERT_TRUE(adjustment) << adjustment.error().message();
      raster::Surface whole = layer;
      ASSERT_TRUE(engine::pixels::adjust_surface(whole, *adjustment, nullptr, f.mode));
      const std::vector<std::uint8_t> want = without_alpha(whole.to_interleaved(canvas), channels, bps);
      for (const std::uint32_t step : {97u, 256u}) {
        const std::vector<std::uint8_t> got =
            rows_road(*band, stored, static_cast<std::uint32_t>(f.w), static_cast<std::uint32_t>(f.h),
                      static_cast<std::uint32_t>(channels - 1), bps == 2, step);
        ASSERT_EQ(got.size(), want.size()) << "bands of " << step;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u) << "bands of " << step;
      }
    }
  }
  // Threshold weighs a CMYK pixel's inks together, and Gradient Map dithers by place: the first
  // gives the rows road up on CMYK, the second goes through the layer.
  auto threshold = adjustment_band("image.adjustments.threshold", Value::object());
  ASSERT_TRUE(threshold && threshold->rows);
  const std::vector<std::uint8_t> inks(16 * 4, 100);
  EXPECT_TRUE(rows_road(*threshold, inks, 4, 4, 4, false, 4).empty());
  auto map = adjustment_band("image.adjustments.gradientMap", Value::object());
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->rows);
  EXPECT_TRUE(map->change);
}

}  // namespace
}  // namespace ostrel::cmds::adjust_cmds
