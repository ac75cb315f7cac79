/*
 * Compares the optimised blend passes with a plain scalar reference, first for single values, then
 * for whole planes, a stored channel and an RGBA layer. The reference supplies the blended value,
 * and each test applies opacity, mask, selection and alpha around it by hand. Most comparisons are
 * exact, so the order of floating-point operations here is part of the expectation: regrouping a
 * sum or product can make a test fail without any change in meaning. The surface tests also
 * compare tile counts, which shows leftover or lost storage that pixel values alone would hide.
 */
#include "ostrel/algo/channel_blend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::channel_blend {
namespace {

using color::blend::BlendMode;

// Every formula written out plainly, one value at a time: what the passes must give exactly.
float reference(const Blend& blend, float a, float b) {
  // Here a is the value being blended onto and b the source. Branches that guard a division come
  // first, and their order decides the result where two limits meet.
  float r = 0.0f;
  if (blend.op == Op::Add) {
    r = (a + b) / blend.scale + blend.offset;
  } else if (blend.op == Op::Subtract) {
    r = (a - b) / blend.scale + blend.offset;
  } else {
    switch (blend.mode) {
      case BlendMode::Darken: r = std::min(a, b); break;
      case BlendMode::Multiply: r = a * b; break;
      // a is tested before b, so a = 1, b = 0 gives 1. Otherwise a = 0.5, b = 0.25 gives 1 −
      // min(0.5 / 0.25, 1) = 0.
      case BlendMode::ColorBurn: r = a >= 1.0f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / b, 1.0f); break;
      case BlendMode::LinearBurn: r = std::max(a + b - 1.0f, 0.0f); break;
      case BlendMode::Lighten: r = std::max(a, b); break;
      case BlendMode::Screen: r = a + b - a * b; break;
      // Testing a first makes a = 0, b = 1 give 0 and keeps 0 / 0 from arising.
      case BlendMode::ColorDodge: r = a <= 0.0f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f); break;
      case BlendMode::LinearDodge: r = std::min(a + b, 1.0f); break;
      // Overlay chooses its half by a, while HardLight below uses the same formula with a and b
      // exchanged. For a = 0.75, b = 0.5 the upper half gives 0.5 + 0.5 − 0.25 = 0.75.
      case BlendMode::Overlay: r = a <= 0.5f ? 2.0f * a * b : b + (2.0f * a - 1.0f) - b * (2.0f * a - 1.0f); break;
      case BlendMode::SoftLight:
        // For a = 0.25, b = 0.75 the second half gives 2 · 0.25 · 0.25 + 0.5 · 0.5 = 0.375. The
        // square root is guarded against a negative a.
        r = b <= 0.5f ? 2.0f * a * b + a * a * (1.0f - 2.0f * b)
                      : 2.0f * a * (1.0f - b) + std::sqrt(std::max(a, 0.0f)) * (2.0f * b - 1.0f);
        break;
      case BlendMode::HardLight: r = b <= 0.5f ? 2.0f * a * b : a + (2.0f * b - 1.0f) - a * (2.0f * b - 1.0f); break;
      case BlendMode::VividLight:
        // Burns with 2b in the lower half and dodges with 2(b − 0.5) in the upper: a = 0.25, b =
        // 0.75 gives 0.25 / 0.5 = 0.5. The ends of b are settled before a is looked at, so a = 1,
        // b = 0 gives 0, unlike ColorBurn.
        if (b <= 0.0f) r = 0.0f;
        else if (b >= 1.0f) r = 1.0f;
        else if (b <= 0.5f) r = a >= 1.0f ? 1.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f);
        else if (a <= 0.0f) r = 0.0f;
        else r = 2.0f * (b - 0.5f) >= 1.0f ? 1.0f : std::min(a / (1.0f - 2.0f * (b - 0.5f)), 1.0f);
        break;
      // This can leave 0..1, for example 0.25 + 0.5 − 1 = −0.25, and relies on the final clamp.
      case BlendMode::LinearLight: r = a + 2.0f * b - 1.0f; break;
      case BlendMode::PinLight: r = b <= 0.5f ? std::min(a, 2.0f * b) : std::max(a, 2.0f * b - 1.0f); break;
      case BlendMode::HardMix: {
        // This is a vivid-light value cut to 0 or 1, with its own limits 0.9999 and 0.0001 for a.
        // The cut sits slightly below one half so that rounding can't tip a middle value to 0: a =
        // b = 0.5 gives 0.5, hence 1.
        const float v = b <= 0.5f ? (a >= 0.9999f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f))
                                  : (a <= 0.0001f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (2.0f * (1.0f - b)), 1.0f));
        r = v < 0.499999f ? 0.0f : 1.0f;
        break;
      }
      case BlendMode::Difference: r = std::abs(a - b); break;
      case BlendMode::Exclusion: r = a + b - 2.0f * a * b; break;
      case BlendMode::Subtract: r = std::max(a - b, 0.0f); break;
      // Dividing by zero is settled by a: a positive value gives 1, and 0 / 0 gives 0.
      case BlendMode::Divide: r = b <= 0.0f ? (a > 0.0f ? 1.0f : 0.0f) : std::min(a / b, 1.0f); break;
      case BlendMode::Reflect: r = b >= 1.0f ? 1.0f : std::min(a * a / (1.0f - b), 1.0f); break;
      case BlendMode::Glow: r = a >= 1.0f ? 1.0f : std::min(b * b / (1.0f - a), 1.0f); break;
      case BlendMode::Negation: r = 1.0f - std::abs(1.0f - a - b); break;
      case BlendMode::Xor: {
        // Works on 8-bit levels: 0.5 becomes 127.5, rounds to 128, and 128 xor 255 = 127, so
        // blending 0.5 with 1 gives 127 / 255.
        auto byte = [](float v) { return static_cast<unsigned>(std::min(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255.0f)); };
        r = static_cast<float>(byte(a) ^ byte(b)) / 255.0f;
        break;
      }
      // Only b is tested here, so a = 1, b = 0 gives 0 where ColorBurn gives 1. Likewise the dodge
      // below gives 1 for a = 0, b = 1, where ColorDodge gives 0.
      case BlendMode::PaintNetColorBurn: r = b <= 0.0f ? 0.0f : std::max(1.0f - (1.0f - a) / b, 0.0f); break;
      case BlendMode::PaintNetColorDodge: r = b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f); break;
      // Modes without a case return the source. A newly added mode would land here, so it needs
      // its own case if its formula differs.
      default: r = b; break;
    }
  }
  // NaN has to be caught before the clamp, because its comparisons are all false and clamp would
  // pass it through.
  return std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, 1.0f);
}

// Every blend Apply Image and Calculations accept, and Add and Subtract with a scale and offset.
std::vector<Blend> all_blends() {
  std::vector<Blend> out;
  // Modes such as Hue or Luminosity need all three channels of a pixel at once, but these formulas
  // see one value of each side.
  constexpr BlendMode REFUSED[] = {BlendMode::PassThrough, BlendMode::Dissolve, BlendMode::DarkerColor,
                                   BlendMode::LighterColor, BlendMode::Hue, BlendMode::Saturation,
                                   BlendMode::Color, BlendMode::Luminosity};
  // Looping over the mode count takes in new modes automatically, unless they are added to the
  // refused list.
  for (std::size_t m = 0; m < color::blend::BLEND_MODE_COUNT; ++m) {
    const auto mode = static_cast<BlendMode>(m);
    if (std::ranges::find(REFUSED, mode) == std::end(REFUSED)) out.push_back({Op::Mode, mode, 1.0f, 0.0f});
  }
  for (Op op : {Op::Add, Op::Subtract}) {
    // For Add and Subtract the mode is only a filler that the reference never reads.
    out.push_back({op, BlendMode::Multiply, 1.0f, 0.0f});
    out.push_back({op, BlendMode::Multiply, 2.0f, 128.0f / 255.0f});
    // The negative offset drives most results below 0 to exercise the clamp; a = b = 1 under Add
    // still gives 2 / 1.5 − 1 = 0.33.
    out.push_back({op, BlendMode::Multiply, 1.5f, -1.0f});
  }
  return out;
}

std::string name_of(const Blend& b) {
  // Each scale is paired with one offset in the list, so the scale is enough to tell the cases
  // apart.
  if (b.op == Op::Add) return "Add/" + std::to_string(b.scale);
  if (b.op == Op::Subtract) return "Subtract/" + std::to_string(b.scale);
  return std::string(color::blend::label(b.mode));
}

// The edges of every formula's branches and a few values between them.
constexpr float VALUES[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 0.0001f, 0.9999f, 0.499999f, 0.5000001f, 0.2f, 0.8f, 1e-7f};

TEST(ChannelBlend, EveryFormulaMatchesTheReferenceAtItsEdges) {
  for (const Blend& blend : all_blends()) {
    for (float a : VALUES) {
      for (float b : VALUES) {
        EXPECT_EQ(blend_value(blend, a, b), reference(blend, a, b)) << name_of(blend) << " a=" << a << " b=" << b;
      }
    }
  }
  // Hand-worked values, so a slip shared by both would still show.
  const Blend multiply{};
  EXPECT_EQ(blend_value(multiply, 0.5f, 0.5f), 0.25f);
  EXPECT_EQ(blend_value({Op::Mode, BlendMode::HardMix}, 0.5f, 0.5f), 1.0f);
  // (1 + 1) / 2 + 1 = 2 is clamped to 1, and in the next check 0.2 − 0.5 is clamped to 0.
  EXPECT_EQ(blend_value({Op::Add, BlendMode::Multiply, 2.0f, 1.0f}, 1.0f, 1.0f), 1.0f);
  EXPECT_EQ(blend_value({Op::Subtract, BlendMode::Multiply, 1.0f, 0.0f}, 0.2f, 0.5f), 0.0f);
  EXPECT_EQ(blend_value({Op::Mode, BlendMode::Screen}, 0.5f, 0.5f), 0.75f);
  EXPECT_EQ(blend_value({Op::Mode, BlendMode::Xor}, 1.0f, 0.0f), 1.0f);
  EXPECT_EQ(blend_value({Op::Mode, BlendMode::Divide}, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(blend_value({Op::Mode, BlendMode::Overlay}, 1.0f, 0.0f), 1.0f);
}

// A canvas that is not a whole number of tiles, so edge tiles hold pixels outside it.
constexpr geom::Rect CANVAS{0, 0, 280, 40};
constexpr std::size_t COUNT = 280 * 40;

// Values spread over 0..1 with the edges present.
std::vector<float> plane(std::uint32_t seed) {
  // The same seed always gives the same plane, so tests use a different seed for each input to
  // keep them from being equal.
  std::vector<float> out(COUNT);
  std::uint32_t x = seed;
  for (std::size_t k = 0; k < COUNT; ++k) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped.
    const std::uint32_t r = x >> 8;
    // Multiples of 11 become 0 and remaining multiples of 13 become 1; the rest are thousandths,
    // so r = 1500 gives 1500 % 1001 = 499, or 0.499.
    out[k] = r % 11 == 0 ? 0.0f : r % 13 == 0 ? 1.0f : static_cast<float>(r % 1001) / 1000.0f;
  }
  return out;
}

TEST(ChannelBlend, CalculateMatchesTheReferenceWithAndWithoutMask) {
  const std::vector<float> a = plane(1), b = plane(2), mask = plane(3);
  std::vector<float> out(COUNT);
  for (const Blend& blend : all_blends()) {
    for (const bool masked : {false, true}) {
      calculate(blend, a, b, 0.6f, masked ? std::span<const float>(mask) : std::span<const float>(), out);
      for (std::size_t k = 0; k < COUNT; ++k) {
        // An empty mask span counts as coverage 1 everywhere. With a = 0.2, a blended value of 0.7
        // and mask 0.5 the result is 0.2 + 0.5 · 0.6 · 0.5 = 0.35.
        const float want = a[k] + (reference(blend, a[k], b[k]) - a[k]) * 0.6f * (masked ? mask[k] : 1.0f);
        ASSERT_EQ(out[k], want) << name_of(blend) << " at " << k << (masked ? " masked" : "");
      }
    }
  }
}

TEST(ChannelBlend, ChannelPassMatchesTheReferenceUnderOpacityMaskAndSelection) {
  const color::PixelFormat gray{color::ColorMode::Grayscale, color::SampleType::U8, false};
  // A stored channel whose default is white and which has a tile outside the canvas: the result
  // starts from black and keeps only the canvas, as a new plane surface does.
  raster::Surface target = raster::Surface::with_default(gray, std::vector<float>{1.0f});
  const std::vector<float> stored = plane(4);
  // Only part of the canvas is written, so the remainder blends from the white default.
  target.write_region({0, 0, 200, 30}, std::span<const float>(stored).first(200 * 30));
  target.write_pixel(700, 700, std::vector<float>{0.5f});
  const std::vector<std::vector<float>> source{plane(5), plane(6), plane(7)};
  const std::vector<float> mask = plane(8), selection = plane(9);
  // These are the destination values as stored, including default pixels, read once because the
  // pass returns a new surface.
  const std::vector<float> d = target.read_region(CANVAS);
  for (const Blend& blend : all_blends()) {
    for (const bool masked : {false, true}) {
      const Coverage coverage{0.7f, masked ? std::span<const float>(mask) : std::span<const float>(),
                              masked ? std::span<const float>(selection) : std::span<const float>()};
      auto got = blend_into_channel(blend, target, CANVAS, source, coverage);
      ASSERT_TRUE(got.has_value());
      std::vector<float> want(COUNT);
      for (std::size_t k = 0; k < COUNT; ++k) {
        // Several source planes are averaged into one value. The sum runs left to right from 0 and
        // is divided once, and the exact comparison depends on that order.
        const float s = (((0.0f + source[0][k]) + source[1][k]) + source[2][k]) / 3.0f;
        const float cover = 0.7f * (masked ? mask[k] : 1.0f) * (masked ? selection[k] : 1.0f);
        want[k] = std::clamp(d[k] + (reference(blend, d[k], s) - d[k]) * cover, 0.0f, 1.0f);
      }
      raster::Surface expected(gray);
      expected.write_region(CANVAS, want);
      // Pruning puts the expected surface in the same form as the result, so that the tile counts
      // can be compared.
      expected.prune();
      EXPECT_EQ(got->format(), gray);
      EXPECT_EQ(got->default_pixel(), std::vector<float>{0.0f});
      // The region extends past the canvas, so pixels written outside it would show. The far pixel
      // at (700, 700) is beyond even this region, and the tile count covers it.
      EXPECT_EQ(got->read_region({0, 0, 512, 256}), expected.read_region({0, 0, 512, 256})) << name_of(blend);
      EXPECT_EQ(got->tiles().size(), expected.tiles().size()) << name_of(blend);
    }
  }
}

TEST(ChannelBlend, LayerPassMatchesTheReferenceWithAndWithoutPreservedTransparency) {
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  // Colour samples anywhere in 0..1, alpha 0, 1 and between; one stored tile stays outside the canvas.
  std::vector<float> start(COUNT * 4);
  const std::vector<float> r = plane(10), g = plane(11), b = plane(12), alpha = plane(13);
  for (std::size_t k = 0; k < COUNT; ++k) {
    start[k * 4] = r[k];
    start[k * 4 + 1] = g[k];
    start[k * 4 + 2] = b[k];
    start[k * 4 + 3] = alpha[k];
  }
  raster::Surface layer(rgba);
  // Rows 30 to 39 of the canvas are left unwritten, so the pass also meets pixels that the layer
  // has never stored.
  layer.write_region({0, 0, 280, 30}, std::span<const float>(start).first(280 * 30 * 4));
  layer.write_pixel(600, 10, std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f});
  const std::vector<std::vector<float>> three{plane(14), plane(15), plane(16)};
  const std::vector<std::vector<float>> one{plane(17)};
  const std::vector<float> mask = plane(18), selection = plane(19);
  const geom::Rect around{0, 0, 768, 256};

  for (const Blend& blend : all_blends()) {
    for (const bool preserve : {false, true}) {
      for (const auto* source : {&three, &one}) {
        const Coverage coverage{0.8f, mask, selection};
        // The layer pass works in place, so each run gets its own copy.
        raster::Surface got = layer;
        ASSERT_TRUE(blend_into_layer(blend, got, CANVAS, *source, coverage, preserve).has_value());

        std::vector<float> px = layer.read_region(CANVAS);
        for (std::size_t k = 0; k < COUNT; ++k) {
          float* p = &px[k * 4];
          const float a = std::clamp(p[3], 0.0f, 1.0f);
          const float cover = 0.8f * mask[k] * selection[k];
          float t[3];
          for (std::size_t c = 0; c < 3; ++c) {
            // A single source plane feeds all three colour channels; with three planes each
            // channel has its own.
            const float s = (*source)[c < source->size() ? c : 0][k];
            // The layer's alpha decides how much of the blend applies: at a = 0 the target is the
            // plain source, and a = 0.5, s = 0.8 with a blended value of 0.4 gives 0.6.
            t[c] = s + a * (reference(blend, p[c], s) - s);
          }
          if (preserve) {
            // With transparency preserved, the change is scaled by the existing alpha, so empty
            // pixels keep their colour and no pixel gains opacity.
            const float kk = a * cover;
            if (kk <= 0.0f) continue;
            for (std::size_t c = 0; c < 3; ++c) p[c] += kk * (t[c] - p[c]);
            p[3] = a;
          } else {
            // Skipping zero coverage also keeps out above 0 for the division below, even where the
            // layer is fully transparent.
            if (cover <= 0.0f) continue;
            // Source-over compositing: cover 0.5 on alpha 0.5 gives 0.75, and a colour going from
            // 0 to 1 becomes 0.5 / 0.75 = 0.67.
            const float out = cover + a * (1.0f - cover);
            for (std::size_t c = 0; c < 3; ++c) p[c] = (cover * t[c] + a * (1.0f - cover) * p[c]) / out;
            p[3] = out;
          }
        }
        // Starting from a copy of the layer keeps the tile outside the canvas, which the wider
        // comparison region includes.
        raster::Surface want = layer;
        want.write_region(CANVAS, px);
        want.prune();
        EXPECT_EQ(got.read_region(around), want.read_region(around))
            << name_of(blend) << (preserve ? " preserving" : "") << " planes " << source->size();
        EXPECT_EQ(got.tiles().size(), want.tiles().size()) << name_of(blend);
      }
    }
  }
}

TEST(ChannelBlend, ZeroOpacityLeavesTheLayerTilesShared) {
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  raster::Surface layer(rgba);
  layer.fill_rect(CANVAS, std::vector<float>{0.3f, 0.3f, 0.3f, 1.0f});
  const raster::Surface before = layer;
  const std::vector<std::vector<float>> source{plane(20)};
  // With opacity 0 every pixel has zero coverage, so the pass must succeed without replacing any
  // tile.
  ASSERT_TRUE(blend_into_layer(Blend{}, layer, CANVAS, source, Coverage{0.0f, {}, {}}, false).has_value());
  ASSERT_EQ(layer.tiles().size(), before.tiles().size());
  // Looking up each coordinate with at() also fails if the pass stored a tile somewhere new.
  for (const auto& [coord, tile] : layer.tiles()) EXPECT_EQ(tile, before.tiles().at(coord));
}

}  // namespace
}  // namespace ostrel::algo::channel_blend
