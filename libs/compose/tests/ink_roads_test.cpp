// Adjustments of CMYK and Lab documents act on the document's own channels on every road: a
// destructive adjustment of a layer, an adjustment layer flattened, and an adjustment layer
// rendered. What an adjustment leaves alone keeps its stored values exactly.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/surface_pass.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/native.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::Layer;
using geom::Rect;
namespace da = doc::adjust;

// None of the three formats has alpha, so a CMYK pixel is four samples and a Lab pixel three. The
// loops below step through flat sample vectors by 4 and 3 on that basis.
constexpr PixelFormat kCmyk8{ColorMode::Cmyk, SampleType::U8, false};
constexpr PixelFormat kCmykF{ColorMode::Cmyk, SampleType::F32, false};
constexpr PixelFormat kLab8{ColorMode::Lab, SampleType::U8, false};
constexpr std::int32_t W = 256, H = 16;
// The sizes are tied to the ramps: 256 columns give each 8-bit level one column, and 16 rows give
// four rows to each of the four ink mixes.
constexpr Rect kRamp{0, 0, W, H};

// Cyan 0..255 across; four rows each of the magenta/yellow/black mixes below. With alpha, the
// right half is transparent.
raster::Surface cmyk_ramp(const PixelFormat& format = kCmyk8) {
  constexpr std::array<std::array<int, 3>, 4> MIXES{{{0, 0, 0}, {64, 32, 0}, {128, 128, 64}, {0, 0, 128}}};
  std::vector<float> v;
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      // Rows 0 to 3 take the first mix and rows 12 to 15 the last. A height above 16 would index
      // past the end of MIXES.
      const auto& mix = MIXES[static_cast<std::size_t>(y / 4)];
      v.insert(v.end(), {x / 255.0f, mix[0] / 255.0f, mix[1] / 255.0f, mix[2] / 255.0f});
      if (format.alpha) v.push_back(x < W / 2 ? 1.0f : 0.0f);
    }
  }
  raster::Surface s(format);
  s.write_region(kRamp, v);
  return s;
}

// Lightness 0..255 across; a and b from strong green-blue to strong red-yellow down the rows.
raster::Surface lab_ramp() {
  std::vector<float> v;
  // Stored a climbs from 8 in row 0 to 248 in row 15 while b falls from 248 to 23. The neutral
  // level is 128, so the end rows are strongly coloured and the middle rows nearly grey.
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x)
      v.insert(v.end(), {x / 255.0f, static_cast<float>(16 * y + 8) / 255.0f,
                         static_cast<float>(248 - 15 * y) / 255.0f});
  }
  raster::Surface s(kLab8);
  s.write_region(kRamp, v);
  return s;
}

// Samples as whole 8-bit levels.
std::vector<int> levels_of(const std::vector<float>& v) {
  std::vector<int> out;
  out.reserve(v.size());
  // Undoes the division by 255 made by the ramps. Rounding rather than truncating matters, because
  // a level such as 77 may come back from float as 76.99999.
  for (float x : v) out.push_back(static_cast<int>(std::lround(x * 255.0f)));
  return out;
}

doc::Document with_layer(raster::Surface base, const da::Adjustment& a) {
  const ColorMode mode = base.format().mode;
  std::vector<Layer> layers;
  layers.emplace_back("base", doc::LayerContent(std::move(base)));
  layers.emplace_back("adjustment", doc::LayerContent(a));
  return testing::document(W, H, std::move(layers), base.format().sample, mode);
}

// The patterns and the context live only for this call, so f must return a value that does not
// refer to either of them.
template <class F>
auto with_ctx(const doc::Document& d, F&& f) {
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  return f(ctx);
}

// The three roads.
std::vector<float> destructive_values(const raster::Surface& base, const da::Adjustment& a) {
  // Works on a copy, so one ramp can serve every kind and both roads, and still be the reference
  // afterwards.
  raster::Surface s = base;
  EXPECT_TRUE(adjust::adjust_surface(s, a, nullptr, s.format().mode, nullptr, false));
  return s.read_region(kRamp);
}

std::vector<int> destructive(const raster::Surface& base, const da::Adjustment& a) {
  return levels_of(destructive_values(base, a));
}

// The output format is separate from the base's own, so an 8-bit base can be flattened to float
// and its composited inks read before they are rounded to 8 bits.
std::vector<float> flattened_values(const raster::Surface& base, const da::Adjustment& a,
                                    const PixelFormat& f) {
  const doc::Document d = with_layer(base, a);
  const auto flat = with_ctx(d, [&](const Ctx& ctx) {
    return d.mode == ColorMode::Lab ? native_lab::flatten_lab(ctx, kRamp, f, false)
                                    : native::flatten_cmyk(ctx, kRamp, f, false);
  });
  EXPECT_TRUE(flat);
  // The expectation above does not stop the test, so a failed flatten yields an empty vector.
  // Callers that check sizes then fail there instead of reading a missing surface.
  return flat ? flat->read_region(kRamp) : std::vector<float>{};
}

std::vector<int> flattened(const raster::Surface& base, const da::Adjustment& a) {
  return levels_of(flattened_values(base, a, base.format()));
}

std::optional<Buffer> rendered(const raster::Surface& base, const da::Adjustment& a) {
  const doc::Document d = with_layer(base, a);
  // Tile size 7 divides neither 256 nor 16, so the render has to cope with cut-off tiles at the
  // edges.
  auto b = render_tiled(d, kRamp, 7);
  if (!b) return std::nullopt;
  return std::move(*b);
}

// The sRGB colour of inks (0..1, or whole 8-bit levels) as the document shows them.
std::vector<Rgba> shown(const std::vector<float>& inks) {
  std::vector<Rgba> out;
  // Takes samples in groups of four, so the input must come from a format without alpha. An
  // incomplete group at the end is dropped, and empty input gives no colours.
  for (std::size_t i = 0; i + 3 < inks.size(); i += 4) {
    const auto c = color::convert::cmyk_to_rgb(inks[i], inks[i + 1], inks[i + 2], inks[i + 3]);
    out.push_back({c[0], c[1], c[2], 1.0f});
  }
  return out;
}

std::vector<Rgba> shown(const std::vector<int>& levels) {
  std::vector<float> inks;
  for (int v : levels) inks.push_back(static_cast<float>(v) / 255.0f);
  return shown(inks);
}

// The count serves checks for exact equality, the largest difference those that allow a level of
// rounding. For got 10, 20, 30 against want 10, 21, 27, samples is 2 and most is 3.
struct Differences {
  int samples = 0;
  int most = 0;
};

Differences compare(const std::vector<int>& got, const std::vector<int>& want) {
  Differences d;
  EXPECT_EQ(got.size(), want.size());
  // The size check above is not fatal, so the loop is bounded by the shorter vector.
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    const int e = std::abs(got[i] - want[i]);
    d.samples += e != 0;
    d.most = std::max(d.most, e);
  }
  return d;
}

da::ColorLookup warming_lookup() {
  // A 2-point grid: red lifted, blue lowered, trilinear in between.
  std::vector<float> t;
  // Red runs fastest and blue slowest, giving 8 entries of three floats. Black maps to (0.1, 0, 0)
  // and white to (1, 1, 0.85), while a colour with red at 1 and blue at 0 stays as it is, which
  // gives the tests some untouched pixels.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) t.insert(t.end(), {0.1f + 0.9f * r, static_cast<float>(g), 0.85f * b});
  da::ColorLookup l;
  l.name = "warm";
  l.lut = std::make_shared<const std::vector<float>>(std::move(t));
  l.size = 2;
  return l;
}

// The identity must leave stored samples exactly alone, while the setting must make the roads
// agree. through_rgb selects the cases that are also checked against the RGB evaluation.
struct KindCase {
  std::string name;
  std::optional<da::Adjustment> identity;  // none: the kind has no identity setting
  da::Adjustment setting;
  bool through_rgb = true;  // false: the kind has a form of its own on inks
};

std::vector<KindCase> every_kind() {
  da::Levels levels_id;
  levels_id.space = da::ToneSpace::Cmyk;
  // Starting from a copy of the identity keeps the ink tone space and leaves one field as the only
  // difference. The curves, mixer and filter pairs are built the same way.
  da::Levels cyan_white = levels_id;
  cyan_white.per_channel[0].in_white = 0.8f;
  da::Curves curves_id;
  curves_id.space = da::ToneSpace::Cmyk;
  da::Curves half_black = curves_id;
  half_black.black = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  da::ChannelMixer mixer_id;
  mixer_id.matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  da::ChannelMixer mixer = mixer_id;
  // The weights in this row add up to 1, so a colour whose red equals its green keeps its red, and
  // greys stay put.
  mixer.matrix[0] = {0.8f, 0.2f, 0.0f, 0.0f};
  da::PhotoFilter filter_id{{236.0f / 255.0f, 138.0f / 255.0f, 0.0f}, 0.0f, true};
  da::PhotoFilter filter = filter_id;
  filter.density = 0.25f;
  da::SelectiveColor reds;
  reds.adjustments[0] = {0.0f, -0.2f, 0.1f, 0.0f};
  da::HueSaturation hue;
  hue.hue = 20.0f;
  hue.saturation = 10.0f;
  da::HueSaturation colorize;
  colorize.colorize = true;
  colorize.hue = 30.0f;
  colorize.saturation = 40.0f;
  da::ColorBalance balance;
  balance.midtones = {20.0f, 0.0f, -10.0f};
  da::Levels rgb_levels;  // in RGB space in a CMYK document: no ink form
  rgb_levels.master.gamma = 1.4f;
  da::GradientMap map;
  map.stops = {{0.0f, {0.1f, 0.0f, 0.3f}}, {1.0f, {1.0f, 0.9f, 0.6f}}};
  da::BlackWhite grey;
  grey.weights = {40, 60, 40, 60, 20, 80};
  // An entry that omits the last value takes through_rgb as true. Levels appears twice because its
  // tone space decides the road: with ToneSpace::Cmyk it works on the plates, with the default
  // space it goes through RGB.
  return {
      {"brightness/contrast", da::BrightnessContrast{}, da::BrightnessContrast{20.0f, 10.0f, false}, false},
      {"levels", levels_id, cyan_white, false},
      {"curves", curves_id, half_black, false},
      {"exposure", da::Exposure{0.0f, 0.0f, 1.0f}, da::Exposure{0.5f, 0.0f, 1.0f}},
      {"vibrance", da::Vibrance{}, da::Vibrance{30.0f, 0.0f}},
      {"hue/saturation", da::HueSaturation{}, hue, false},
      {"colorize", std::nullopt, colorize},
      {"color balance", da::ColorBalance{}, balance, false},
      {"black & white", std::nullopt, grey},
      {"photo filter", filter_id, filter},
      {"channel mixer", mixer_id, mixer},
      {"color lookup", da::ColorLookup{}, warming_lookup()},
      {"invert", std::nullopt, da::Invert{}, false},
      {"posterize", std::nullopt, da::Posterize{4}, false},
      {"threshold", std::nullopt, da::Threshold{0.5f}, false},
      {"gradient map", std::nullopt, map},
      {"selective color", da::SelectiveColor{}, reds},
      {"RGB levels", da::Levels{}, rgb_levels},
  };
}

void expect_within(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                   const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t off = 0;
  // The negated comparison also counts a NaN as off, which a plain greater-than test would let
  // pass. Counting first gives one failure per case instead of one per sample. A tolerance of 0
  // demands equal values.
  for (std::size_t i = 0; i < got.size(); ++i) off += !(std::fabs(got[i] - want[i]) <= tolerance);
  EXPECT_EQ(off, 0u) << what;
}

TEST(InkRoads, IdentitiesChangeNoInk) {
  // Stored samples stay exact at every depth.
  struct Depth {
    std::string name;
    PixelFormat format;
    float command;
    float layer;  // below 0: no layer road (a transparent half flattens to no ink)
  };
  const std::vector<Depth> depths = {
      {"8-bit", kCmyk8, 0.0f, 0.0f},
      {"16-bit", {ColorMode::Cmyk, SampleType::U16, false}, 0.0f, 0.0f},
      {"float", kCmykF, 0.0f, 0.0f},
      {"8-bit, half transparent", {ColorMode::Cmyk, SampleType::U8, true}, 0.0f, -1.0f},
  };
  for (const Depth& depth : depths) {
    const raster::Surface ramp = cmyk_ramp(depth.format);
    // The reference is read back from the surface, not taken from the generated floats, so it
    // already includes the rounding of the depth under test.
    const std::vector<float> inks = ramp.read_region(kRamp);
    const std::vector<Rgba> plain = shown(inks);
    for (const KindCase& c : every_kind()) {
      if (!c.identity) continue;
      const std::string what = c.name + ", " + depth.name;
      expect_within(destructive_values(ramp, *c.identity), inks, depth.command, what + ": destructive");
      // The half-transparent ramp stops here. It has five samples per pixel, while the colours in
      // plain are grouped by four and fit only the formats without alpha.
      if (depth.layer < 0.0f) continue;
      expect_within(flattened_values(ramp, *c.identity, depth.format), inks, depth.layer,
                    what + ": layer flattened");
      const auto r = rendered(ramp, *c.identity);
      ASSERT_TRUE(r) << what;
      for (std::size_t i = 0; i < plain.size(); ++i) testing::expect_near(r->pixels[i], plain[i], 1e-4f);
    }
  }
}

// Per-plate tone tables: ink' = 1 − T(1 − ink) on the plate alone.
TEST(InkRoads, PlateTonesChangeTheirPlateAlone) {
  const raster::Surface ramp = cmyk_ramp();
  const std::vector<int> inks = levels_of(ramp.read_region(kRamp));
  struct Plate {
    std::string name;
    da::Adjustment adjustment;
    std::size_t plate;
    std::function<float(float)> tone;
  };
  da::Levels cyan_white;
  cyan_white.space = da::ToneSpace::Cmyk;
  cyan_white.per_channel[0].in_white = 0.8f;
  da::Levels near_identity;
  near_identity.space = da::ToneSpace::Cmyk;
  near_identity.per_channel[0].gamma = 1.0001f;
  da::Curves half_black;
  half_black.space = da::ToneSpace::Cmyk;
  half_black.black = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  da::Levels magenta_out;
  magenta_out.space = da::ToneSpace::Cmyk;
  magenta_out.per_channel[1].out_black = 0.2f;
  const std::vector<Plate> plates = {
      {"cyan input white", cyan_white, 0, [](float x) { return std::min(x / 0.8f, 1.0f); }},
      {"cyan gamma 1.0001", near_identity, 0, [](float x) { return std::pow(x, 1.0f / 1.0001f); }},
      {"black curve to half", half_black, 3, [](float x) { return x / 2.0f; }},
      {"magenta output black", magenta_out, 1, [](float x) { return 0.2f + 0.8f * x; }},
  };
  for (const Plate& p : plates) {
    std::vector<int> want = inks;
    for (std::size_t i = p.plate; i < want.size(); i += 4)
      want[i] = static_cast<int>(std::lround((1.0f - p.tone(1.0f - inks[i] / 255.0f)) * 255.0f));
    for (const auto& [road, got] : {std::pair{"destructive", destructive(ramp, p.adjustment)},
                                    std::pair{"layer flattened", flattened(ramp, p.adjustment)}}) {
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (i % 4 == p.plate) {
          // One level of slack covers exact halves: under the halved black curve, black 0 becomes
          // ink 0.5, which is 127.5 levels and may round either way.
          EXPECT_NEAR(got[i], want[i], 1) << p.name << ", " << road << ", sample " << i;
        } else {
          EXPECT_EQ(got[i], inks[i]) << p.name << ", " << road << ": another plate moved, sample " << i;
        }
      }
    }
  }
  // Full cyan stays full cyan under a near-identity Levels on cyan, on paper and on every mix.
  const std::vector<int> got = destructive(ramp, plates[1].adjustment);
  // Column 255 holds full ink, whose lightness of 0 stays 0 under any gamma. The loop above would
  // accept 254 here, so this check is exact. It relies on the near-identity Levels being the
  // second entry of plates.
  for (std::int32_t y = 0; y < H; ++y) EXPECT_EQ(got[static_cast<std::size_t>((y * W + 255) * 4)], 255) << y;
}

// Kinds without an ink form: the colour follows the RGB evaluation, and a pixel whose colour it
// leaves alone keeps its inks.
TEST(InkRoads, RgbKindsKeepTheInksTheyDoNotChange) {
  const raster::Surface ramp = cmyk_ramp();
  const std::vector<int> inks = levels_of(ramp.read_region(kRamp));
  const std::vector<Rgba> before = shown(inks);
  for (const KindCase& c : every_kind()) {
    const std::vector<int> d = destructive(ramp, c.setting);
    const std::vector<int> f = flattened(ramp, c.setting);
    const Differences roads = compare(f, d);
    EXPECT_LE(roads.most, 1) << c.name << ": the destructive and layer roads differ";

    if (c.through_rgb) {
      std::vector<Rgba> after = before;
      adjust::apply_in(c.setting, after, kRamp, std::nullopt, std::nullopt, ColorMode::Cmyk);
      const std::vector<Rgba> result = shown(d);
      float worst = 0.0f;
      for (std::size_t i = 0; i < before.size(); ++i) {
        // Many ink mixes show the same colour, so going to RGB and back would divide the inks
        // differently between black and the other plates. Where the evaluation returns exactly the
        // same colour, the stored inks must therefore be the original ones.
        if (before[i] == after[i]) {
          for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(d[4 * i + k], inks[4 * i + k]) << c.name << ": untouched pixel " << i << " moved";
          continue;
        }
        // The colour is as near the RGB evaluation as the plain separation of it comes.
        const auto sep = color::convert::rgb_to_cmyk(after[i][0], after[i][1], after[i][2]);
        std::vector<int> stored;
        for (float v : sep) stored.push_back(static_cast<int>(std::lround(v * 255.0f)));
        // This is the yardstick: the new colour separated, rounded to 8 bits and shown again. Its
        // error is what CMYK storage costs even without any adjustment logic.
        const Rgba plain = shown(stored)[0];
        float e = 0.0f, p = 0.0f;
        for (std::size_t k = 0; k < 3; ++k) {
          const float want = std::clamp(after[i][k], 0.0f, 1.0f);
          e = std::max(e, std::fabs(result[i][k] - want));
          p = std::max(p, std::fabs(plain[k] - want));
        }
        // Only the error beyond the yardstick counts. With e = 0.02 and p = 0.01 the excess is
        // 0.01, or 2.55 levels, within the 4 allowed below. Since worst starts at 0, pixels that
        // beat the plain separation cannot offset bad ones.
        worst = std::max(worst, e - p);
      }
      EXPECT_LE(worst * 255.0f, 4.0f) << c.name;
    }

    const auto r = rendered(ramp, c.setting);
    ASSERT_TRUE(r) << c.name;
    // The render shows the inks the stack composites, before they are stored at 8 bits.
    const std::vector<Rgba> flat_shown = shown(flattened_values(ramp, c.setting, kCmykF));
    for (std::size_t i = 0; i < flat_shown.size(); ++i) {
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(r->pixels[i][k], flat_shown[i][k], 1e-4f) << c.name << ", pixel " << i;
    }
  }
}

TEST(LabRoads, LightnessLeavesAAndBAlone) {
  const raster::Surface ramp = lab_ramp();
  const std::vector<int> values = levels_of(ramp.read_region(kRamp));
  da::Levels lightness;
  lightness.space = da::ToneSpace::Lab;
  lightness.per_channel[0].in_white = 0.8f;
  da::Curves curve;
  curve.space = da::ToneSpace::Lab;
  curve.per_channel[0] = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  da::Levels identity;
  identity.space = da::ToneSpace::Lab;
  da::Curves curve_identity;
  curve_identity.space = da::ToneSpace::Lab;
  struct Case {
    std::string name;
    da::Adjustment adjustment;
    // Left empty where no simple formula is stated. The test then checks only that lightness does
    // not fall.
    std::function<float(float)> tone;  // on stored L
  };
  const std::vector<Case> cases = {
      {"levels identity", identity, [](float l) { return l; }},
      {"curves identity", curve_identity, [](float l) { return l; }},
      {"levels input white", lightness, [](float l) { return std::min(l / 0.8f, 1.0f); }},
      {"curve to half", curve, [](float l) { return l / 2.0f; }},
      {"brightness", da::BrightnessContrast{30.0f, 0.0f, false}, {}},
  };
  for (const Case& c : cases) {
    for (const auto& [road, got] : {std::pair{"destructive", destructive(ramp, c.adjustment)},
                                    std::pair{"layer flattened", flattened(ramp, c.adjustment)}}) {
      ASSERT_EQ(got.size(), values.size());
      // Each step is one pixel of L, a and b. The last two must match exactly, while L gets one
      // level for rounding: with input white 0.8, level 51 becomes 63.75, and levels from 204 up
      // become 255.
      for (std::size_t i = 0; i < got.size(); i += 3) {
        EXPECT_EQ(got[i + 1], values[i + 1]) << c.name << ", " << road << ": a moved at pixel " << i / 3;
        EXPECT_EQ(got[i + 2], values[i + 2]) << c.name << ", " << road << ": b moved at pixel " << i / 3;
        if (c.tone) {
          EXPECT_NEAR(got[i], std::lround(c.tone(values[i] / 255.0f) * 255.0f), 1) << c.name << ", " << road;
        } else {
          EXPECT_GE(got[i], values[i]) << c.name << ", " << road;
        }
      }
    }
  }
}

// The kinds evaluated through sRGB: an identity keeps every stored value, a colour the adjustment
// leaves alone keeps its a and b even outside sRGB, and the layer agrees with the command.
TEST(LabRoads, RgbKindsKeepWhatTheyDoNotChange) {
  const raster::Surface ramp = lab_ramp();
  const std::vector<int> values = levels_of(ramp.read_region(kRamp));
  for (const KindCase& c : every_kind()) {
    if (!c.through_rgb) continue;
    if (c.identity) {
      // Counts differing samples instead of measuring the largest difference, so even a single
      // sample one level off fails.
      EXPECT_EQ(compare(destructive(ramp, *c.identity), values).samples, 0) << c.name << ": destructive";
      EXPECT_EQ(compare(flattened(ramp, *c.identity), values).samples, 0) << c.name << ": layer flattened";
    }
    EXPECT_LE(compare(destructive(ramp, c.setting), flattened(ramp, c.setting)).most, 1) << c.name;
  }
  // Selective Color on reds leaves the greens and blues of the ramp's first rows as they were.
  da::SelectiveColor reds;
  reds.adjustments[0] = {0.0f, -0.5f, 0.0f, 0.0f};
  const std::vector<int> got = destructive(ramp, reds);
  std::vector<Rgba> shown_before;
  for (std::size_t i = 0; i < values.size(); i += 3) {
    // Turns stored levels into Lab units: L from 0..255 to 0..100, and a and b by subtracting 128,
    // so that level 128 is neutral.
    const auto c = color::convert::lab_to_srgb(values[i] * 100.0f / 255.0f, values[i + 1] - 128.0f,
                                               values[i + 2] - 128.0f);
    shown_before.push_back({c[0], c[1], c[2], 1.0f});
  }
  std::vector<Rgba> after = shown_before;
  // Evaluates the adjustment on the shown colours alone, to find the pixels it leaves unchanged.
  // Only those are compared below, and all three of their stored values must be exact.
  adjust::apply_in(da::Adjustment(reds), after, kRamp, std::nullopt, std::nullopt, ColorMode::Lab);
  int untouched = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != shown_before[i]) continue;
    ++untouched;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(got[3 * i + k], values[3 * i + k]) << "pixel " << i;
  }
  // Without this the test would pass with nothing checked if every colour changed.
  EXPECT_GT(untouched, 0);
}

}  // namespace
}  // namespace ostrel::compose
