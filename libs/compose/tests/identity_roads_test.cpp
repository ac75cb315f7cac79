// An identity adjustment leaves every stored value as it was, in every mode and at every depth, on
// every road: the destructive command, the adjustment layer rendered and the adjustment layer
// flattened. Samples are chosen so that rounding shows: odd 16-bit values (which a 32768-step table
// cannot hold), float fractions and, in RGB, float values beyond 0..1.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/identity.hpp"
#include "ostrel/compose/adjust/surface_pass.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::Layer;
using geom::Rect;
namespace da = doc::adjust;

// Checks that an adjustment whose settings do nothing leaves samples bit for bit alone, and that a
// real one is not taken for such an identity. Surfaces filled by a fixed hash go through the
// in-place pass, the flattened layer and the tiled render, and are compared with what was stored
// or drawn without the adjustment. The last test turns the question round: small real changes must
// fail the identity check and also alter a ramp.
constexpr std::int32_t W = 64, H = 16;
constexpr Rect kArea{0, 0, W, H};

// Stored values of every channel, distinct from pixel to pixel.
raster::Surface samples(const PixelFormat& f) {
  const std::size_t n = f.channels();
  std::vector<float> v;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(W * H); ++i) {
    for (std::uint32_t c = 0; c < n; ++c) {
      // Unsigned arithmetic wraps, so the pattern is the same on every run. Pixel 0 gives 977 in
      // channel 0, stored as 977 % 256 = 209 at 8 bits; channel 1 gives 41480, which becomes 41481
      // at 16 bits once the low bit is set.
      const std::uint32_t h = (i * 2654435761u) ^ (c * 40503u + 977u);
      switch (f.sample) {
        case SampleType::U8:
          v.push_back(static_cast<float>(h % 256u) / 255.0f);
          break;
        case SampleType::U16:
          v.push_back(static_cast<float>((h % 65536u) | 1u) / 65535.0f);
          break;
        default: {
          float x = static_cast<float>(h % 1000003u) / 1000003.0f;
          // Light beyond white and below black, which only an RGB float document holds.
          if (f.mode == ColorMode::Rgb && i % 17 == 0) x = x * 3.0f - 1.0f;
          // In RGB, pixels 0, 17, 34 and so on have been stretched from 0..1 to -1..2: the 977 of
          // pixel 0 ends up near -0.997.
          v.push_back(x);
        }
      }
    }
  }
  raster::Surface s(f);
  s.write_region(kArea, v);
  return s;
}

doc::Document with_layers(const raster::Surface& base, std::optional<da::Adjustment> a) {
  std::vector<Layer> layers;
  layers.emplace_back("base", doc::LayerContent(base));
  if (a) layers.emplace_back("adjustment", doc::LayerContent(*a));
  return testing::document(W, H, std::move(layers), base.format().sample, base.format().mode);
}

da::ColorLookup identity_lookup(std::uint32_t size) {
  std::vector<float> t;
  // The size must be at least 2: with one node per axis this would be 0 and the divisions below
  // would give NaN.
  const float top = static_cast<float>(size - 1);
  for (std::uint32_t b = 0; b < size; ++b)
    for (std::uint32_t g = 0; g < size; ++g)
      for (std::uint32_t r = 0; r < size; ++r) t.insert(t.end(), {r / top, g / top, b / top});
  da::ColorLookup l;
  l.name = "identity";
  // Red runs fastest and blue slowest, so node (r, g, b) starts at ((b * size + g) * size + r) *
  // 3. The table is const, and copies of the lookup share it.
  l.lut = std::make_shared<const std::vector<float>>(std::move(t));
  l.size = size;
  return l;
}

struct Case {
  std::string name;
  da::Adjustment adjustment;
};

// Every kind that has an identity, in the tone space of each mode where it has one.
std::vector<Case> identities(ColorMode mode) {
  const da::ToneSpace space = mode == ColorMode::Cmyk ? da::ToneSpace::Cmyk
                              : mode == ColorMode::Lab ? da::ToneSpace::Lab
                                                       : da::ToneSpace::Rgb;
  da::Levels levels;
  levels.space = space;
  da::Curves curves;
  curves.space = space;
  da::Curves diagonal = curves;
  // Points that lie on the diagonal must count as an identity just as curves without points do,
  // for a channel and for the master alike.
  diagonal.per_channel[0] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
  diagonal.master = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  da::Curves drawn = curves;
  drawn.pencil = true;
  // One point for each of 256 levels makes the drawn curve follow the diagonal; a drawn curve with
  // a single point is flat and is listed among the real changes further down.
  for (int i = 0; i < 256; ++i) drawn.per_channel[1].push_back({i / 255.0f, i / 255.0f});
  da::ChannelMixer mixer;
  // Rows are outputs; the first three columns weigh the inputs and the fourth is a constant, so
  // this passes each channel through.
  mixer.matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  da::ColorBalance balance;
  // With the shifts at zero there is no luminosity change to make good, so this switch must not
  // turn the case into a real adjustment.
  balance.preserve_luminosity = true;
  da::SelectiveColor relative;
  relative.relative = true;
  // Exposure is spelled out with gamma 1 because a default-made one is no identity and appears
  // among the real changes below. "RGB levels" keeps its own tone space even when the mode is CMYK
  // or Lab.
  return {
      {"brightness/contrast", da::BrightnessContrast{}},
      {"legacy brightness/contrast", da::BrightnessContrast{0.0f, 0.0f, true}},
      {"levels", levels},
      {"RGB levels", da::Levels{}},
      {"curves", curves},
      {"curves on the diagonal", diagonal},
      {"drawn diagonal", drawn},
      {"exposure", da::Exposure{0.0f, 0.0f, 1.0f}},
      {"vibrance", da::Vibrance{}},
      {"hue/saturation", da::HueSaturation{}},
      {"color balance", balance},
      {"photo filter", da::PhotoFilter{{1.0f, 0.5f, 0.0f}, 0.0f, true}},
      {"channel mixer", mixer},
      {"color lookup", identity_lookup(2)},
      {"color lookup of 17", identity_lookup(17)},
      {"selective color", da::SelectiveColor{}},
      {"relative selective color", relative},
      {"foreign", da::Unsupported{"mixr", {1, 2}}},
  };
}

struct Mode {
  std::string name;
  ColorMode mode;
};
const Mode MODES[] = {{"RGB", ColorMode::Rgb},
                      {"Gray", ColorMode::Grayscale},
                      {"CMYK", ColorMode::Cmyk},
                      {"Lab", ColorMode::Lab}};
const SampleType DEPTHS[] = {SampleType::U8, SampleType::U16, SampleType::F32};

std::string depth_name(SampleType s) {
  return s == SampleType::U8 ? "8-bit" : s == SampleType::U16 ? "16-bit" : "32-bit";
}

// Counts the samples that are not bit for bit the same.
std::size_t moved(const std::vector<float>& got, const std::vector<float>& want) {
  // A size mismatch reports a count above zero, so it cannot pass as nothing moved.
  if (got.size() != want.size()) return std::max(got.size(), want.size());
  std::size_t n = 0;
  // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while a NaN matches
  // itself when its bits agree.
  for (std::size_t i = 0; i < got.size(); ++i) n += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
  return n;
}

std::size_t moved(const Buffer& got, const Buffer& want) {
  if (got.pixels.size() != want.pixels.size()) return std::max(got.pixels.size(), want.pixels.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i)
    n += std::memcmp(got.pixels[i].data(), want.pixels[i].data(), sizeof(Rgba)) != 0;
  return n;
}

TEST(IdentityRoads, EveryKindModeAndDepthKeepsEverySample) {
  for (const Mode& m : MODES) {
    for (SampleType depth : DEPTHS) {
      const PixelFormat format{m.mode, depth, false};
      const raster::Surface base = samples(format);
      // Read back from the surface so that rounding on storage is already part of the reference.
      const std::vector<float> stored = base.read_region(kArea);
      // A render yields RGBA pixels rather than stored samples, so the rendered road needs its own
      // reference, drawn without the adjustment.
      const auto plain = render_tiled(with_layers(base, std::nullopt), kArea, 256);
      ASSERT_TRUE(plain);
      for (const Case& c : identities(m.mode)) {
        const std::string what = c.name + ", " + m.name + " " + depth_name(depth);
        EXPECT_TRUE(adjust::is_identity(c.adjustment)) << what;

        // adjust_surface changes its argument in place; the copy keeps the base as stored for the
        // next case.
        raster::Surface s = base;
        ASSERT_TRUE(adjust::adjust_surface(s, c.adjustment, nullptr, m.mode, nullptr, false)) << what;
        EXPECT_EQ(moved(s.read_region(kArea), stored), 0u) << what << ": destructive";

        const doc::Document d = with_layers(base, c.adjustment);
        const auto flat = flatten_to_surface(d, format, std::nullopt);
        ASSERT_TRUE(flat) << what;
        EXPECT_EQ(moved(flat->read_region(kArea), stored), 0u) << what << ": layer flattened";

        const auto shown = render_tiled(d, kArea, 256);
        ASSERT_TRUE(shown) << what;
        EXPECT_EQ(moved(*shown, *plain), 0u) << what << ": layer rendered";
      }
    }
  }
}

// An identity under a half-opaque upper layer in a 16-bit document: the composite holds values
// between the stored steps, which the pass over an adjustment layer would round to 32768 steps.
TEST(IdentityRoads, AnIdentityOverAMixLeavesTheMix) {
  for (const Mode& m : MODES) {
    const PixelFormat format{m.mode, SampleType::U16, false};
    raster::Surface top = samples({m.mode, SampleType::U16, true});
    std::vector<float> v = top.read_region(kArea);
    // Touches alpha alone, which follows the colour channels: in RGB it sits at 3, 7, 11 and in
    // grayscale at 1, 3, 5.
    for (std::size_t i = format.channels(); i < v.size(); i += format.channels() + 1) v[i] = 0.5f;
    top.write_region(kArea, v);
    auto document = [&](bool with_identity) {
      std::vector<Layer> layers;
      layers.emplace_back("base", doc::LayerContent(samples(format)));
      layers.emplace_back("half", doc::LayerContent(top));
      if (with_identity) layers.emplace_back("levels", doc::LayerContent(da::Adjustment(da::Levels{})));
      return testing::document(W, H, std::move(layers), SampleType::U16, m.mode);
    };
    const auto without = flatten_to_surface(document(false), format, std::nullopt);
    const auto with = flatten_to_surface(document(true), format, std::nullopt);
    ASSERT_TRUE(without && with) << m.name;
    EXPECT_EQ(moved(with->read_region(kArea), without->read_region(kArea)), 0u) << m.name;
  }
}

// The smallest change of each kind is no identity, and it changes some pixel of a ramp: the check
// that lets an identity pass never lets a real adjustment through.
TEST(IdentityRoads, NoSettingThatChangesAColourIsTakenForTheIdentity) {
  da::Levels gamma;
  gamma.per_channel[1].gamma = 1.01f;
  da::Levels black;
  black.space = da::ToneSpace::Cmyk;
  black.black.out_white = 0.99f;
  da::Curves lower;
  lower.per_channel[2] = {{0.0f, 0.0f}, {1.0f, 0.99f}};
  da::Curves short_line;  // flat beyond its last point
  short_line.master = {{0.0f, 0.0f}, {0.5f, 0.5f}};
  da::Curves one_drawn;  // a drawn curve of one point is flat
  one_drawn.pencil = true;
  one_drawn.per_channel[0] = {{0.5f, 0.5f}};
  da::HueSaturation range;
  range.ranges[2].lightness = 1.0f;
  da::HueSaturation colorize;
  colorize.colorize = true;
  da::ChannelMixer mono;
  mono.matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // The matrix still passes each channel through, so the monochrome switch alone has to rule out
  // the identity.
  mono.monochrome = true;
  da::ChannelMixer constant = mono;
  constant.monochrome = false;
  constant.matrix[1][3] = 0.01f;
  da::ColorLookup dithered = identity_lookup(2);
  // The table is an exact identity, yet the dither switch by itself must count as a change.
  dithered.dither = true;
  da::ColorLookup off = identity_lookup(3);
  // The table is const, so it is copied before the edit. In a grid of size 3 the centre (1, 1, 1)
  // is node 1 * 9 + 1 * 3 + 1 = 13, whose red is at index 39 and was 0.5.
  auto table = std::make_shared<std::vector<float>>(*off.lut);
  (*table)[13 * 3] = 0.4f;  // the centre's red
  off.lut = table;
  da::SelectiveColor neutrals;
  neutrals.adjustments[7][3] = 1.0f;
  da::ColorBalance shadows;
  shadows.shadows[0] = 1.0f;
  const std::vector<Case> cases = {
      {"brightness 1", da::BrightnessContrast{1.0f, 0.0f, false}},
      {"legacy contrast 1", da::BrightnessContrast{0.0f, 1.0f, true}},
      {"green gamma 1.01", gamma},
      {"CMYK black output", black},
      {"blue curve lowered", lower},
      {"master line to the middle", short_line},
      {"one drawn point", one_drawn},
      {"exposure offset", da::Exposure{0.0f, 0.01f, 1.0f}},
      {"exposure gamma 0", da::Exposure{}},
      {"vibrance 1", da::Vibrance{1.0f, 0.0f}},
      {"greens' lightness", range},
      {"colorize", colorize},
      {"color balance shadows", shadows},
      {"photo filter", da::PhotoFilter{{1.0f, 0.5f, 0.0f}, 0.25f, false}},
      {"monochrome mixer", mono},
      {"mixer constant", constant},
      {"dithered lookup", dithered},
      {"lookup off the grid", off},
      {"neutrals' black", neutrals},
      {"invert", da::Invert{}},
      {"posterize 255", da::Posterize{255}},
      {"threshold", da::Threshold{0.5f}},
      {"gradient map", da::GradientMap{}},
      {"black & white", da::BlackWhite{}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(adjust::is_identity(c.adjustment)) << c.name;
    // The case is picked by its name, so renaming it means changing this string too; otherwise the
    // black levels would run on an RGB surface, which has no black channel.
    const ColorMode mode = c.name == "CMYK black output" ? ColorMode::Cmyk : ColorMode::Rgb;
    const PixelFormat f{mode, SampleType::U16, false};
    std::vector<float> ramp;
    for (std::int32_t i = 0; i < W * H; ++i) {
      // Channel k climbs by k + 3 steps per pixel and wraps at 1024. Pixel 300 gives 900, 176 and
      // 476 of 1023 in RGB, so the channels differ and an edit limited to one range of colours has
      // something to act on.
      for (std::size_t k = 0; k < f.channels(); ++k)
        ramp.push_back(static_cast<float>((i * static_cast<std::int32_t>(k + 3)) % (W * H)) / (W * H - 1));
    }
    raster::Surface s(f);
    s.write_region(kArea, ramp);
    // Read back so that the 16-bit rounding of the ramp itself is not counted as a change.
    ramp = s.read_region(kArea);
    ASSERT_TRUE(adjust::adjust_surface(s, c.adjustment, nullptr, mode, nullptr, false)) << c.name;
    EXPECT_GT(moved(s.read_region(kArea), ramp), 0u) << c.name;
  }
  // What the check takes for an identity of Levels and Curves has tables of the plain ramp.
  for (const Case& c : identities(ColorMode::Rgb)) {
    if (!c.adjustment.get_if<da::Levels>() && !c.adjustment.get_if<da::Curves>()) continue;
    // Letting an identity pass is right only if its tables would change nothing, so entry i has to
    // hold i / 4095; entry 1024, for example, holds about 0.25006.
    for (const auto& table : adjust::tone_luts_q(c.adjustment, false, 0.0f)) {
      for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_NEAR(table[i], static_cast<float>(i) / 4095.0f, 1e-6f) << c.name << ", entry " << i;
    }
  }
}

}  // namespace
}  // namespace ostrel::compose
