// The optimiser reads the web copy through held rows that are kept as bytes where they can be: the
// rows must read back as the float render does, and every palette format must come out the same
// from them as from the float render itself.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "ostrel/algo/palette.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "session_test.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {
namespace {

using raster::Rgba;

// An 8-bit document of w × h with noise over most of it; with the blend a half-opaque layer over a
// corner, a shadowed spot across the first band's edge and a few rows of alpha 0.4 (none of which
// renders to byte values); with the hole some fully
// transparent rows, so that held bands of all three kinds occur.
doc::Document noisy_document(std::uint32_t w, std::uint32_t h, bool with_blend, bool with_hole) {
  doc::Document d("Noise", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer base = engine::test::pixel_layer("Base");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<float> samples(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < samples.size(); i += 4) {
    const std::size_t y = i / 4 / w;
    // A few colours repeat a lot and the rest are noise, as in a photo with flat areas.
    const bool flat = (i / 4) % 7 == 0;
    for (std::size_t c = 0; c < 3; ++c) samples[i + c] = (flat ? 40.0f * c : byte(rng)) / 255.0f;
    samples[i + 3] = 1.0f;
    if (with_hole && y >= 300 && y < 310) samples[i] = samples[i + 1] = samples[i + 2] = samples[i + 3] = 0.0f;
    if (with_blend && y >= 200 && y < 205) samples[i + 3] = 0.4f;
  }
  base.content.raster()->write_region(geom::Rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)},
                                      samples);
  d.layers.push_back(std::move(base));
  if (with_blend) {
    doc::Layer veil = engine::test::pixel_layer("Veil");
    const float grey[4] = {0.3f, 0.6f, 0.9f, 1.0f};
    veil.content.raster()->fill_rect(geom::Rect{0, 0, 100, 120}, grey);
    veil.opacity = 0.5f;
    // A drop shadow reaches past its layer and across band edges.
    veil.effects.items.push_back(
        doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
    d.layers.push_back(std::move(veil));
    doc::Layer spot = engine::test::pixel_layer("Spot");
    const float red[4] = {0.9f, 0.1f, 0.1f, 1.0f};
    spot.content.raster()->fill_rect(geom::Rect{180, 240, 260, 270}, red);
    spot.effects.items.push_back(
        doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
    d.layers.push_back(std::move(spot));
  }
  return d;
}

compose::Buffer whole_render(const doc::Document& d) {
  auto r = compose::render_tiled(d, geom::Rect::from_size(d.size.width, d.size.height), 256);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// The render's colours over the matte (white without one), rounded to bytes: what a web JPEG codes.
std::vector<std::uint8_t> rgb_over(const compose::Buffer& floats, const std::optional<std::array<float, 3>>& matte) {
  const std::array<float, 3> m = matte.value_or(std::array{1.0f, 1.0f, 1.0f});
  std::vector<std::uint8_t> rgb(floats.pixels.size() * 3);
  for (std::size_t i = 0; i < floats.pixels.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      const Rgba& p = floats.pixels[i];
      const float v = std::clamp(p[k] * p[3] + m[k] * (1.0f - p[3]), 0.0f, 1.0f);
      rgb[i * 3 + k] = static_cast<std::uint8_t>(std::round(v * 255.0f));
    }
  return rgb;
}

TEST(WebPixels, HeldRowsReadBackTheFloatRenderBitForBit) {
  for (const bool blend : {false, true}) {
    for (const bool hole : {false, true}) {
      const doc::Document d = noisy_document(300, 600, blend, hole);
      const compose::Buffer floats = whole_render(d);
      auto held = WebPixels::render(d);
      ASSERT_TRUE(held.has_value());
      ASSERT_EQ(held->width(), 300u);
      ASSERT_EQ(held->rows(), 600u);
      // Bands of 64 rows: one with a value that is no byte (the veil, the shadows, alpha 0.4) keeps
      // its floats, one with transparent rows four bytes a pixel, an opaque one three.
      std::size_t expected = 0, float_bands = 0, four_bands = 0;
      for (std::size_t y0 = 0; y0 < 600; y0 += 64) {
        const std::size_t rows = std::min<std::size_t>(64, 600 - y0);
        bool bytes = true, opaque = true;
        for (std::size_t i = y0 * 300; i < (y0 + rows) * 300; ++i)
          for (std::size_t c = 0; c < 4; ++c) {
            const float v = floats.pixels[i][c];
            bytes =
                bytes && v >= 0.0f && v <= 1.0f && static_cast<float>(std::lround(v * 255.0f)) / 255.0f == v;
            opaque = opaque && (c != 3 || v == 1.0f);
          }
        float_bands += !bytes;
        four_bands += bytes && !opaque;
        expected += rows * 300 * (!bytes ? sizeof(Rgba) : opaque ? 3 : 4);
      }
      EXPECT_EQ(float_bands > 0, blend);
      EXPECT_EQ(four_bands > 0, hole && !blend);
      EXPECT_EQ(held->held_bytes(), expected);
      std::vector<Rgba> scratch(300);
      for (std::size_t y = 0; y < 600; ++y) {
        const Rgba* row = held->row(y, 17, 300, scratch.data());
        ASSERT_EQ(std::memcmp(row, floats.pixels.data() + y * 300 + 17, 283 * sizeof(Rgba)), 0)
            << "row " << y << " blend " << blend << " hole " << hole;
      }
    }
  }
}

TEST(WebPixels, PaletteFormatsComeOutTheSameFromHeldRowsAsFromTheFloatRender) {
  const doc::Document d = noisy_document(300, 600, true, true);
  const compose::Buffer floats = whole_render(d);
  struct Case {
    WebFormat format;
    WebDither dither;
    bool transparency;
    std::optional<std::array<float, 3>> matte;
    geom::Rect rect;
  } cases[] = {
      {WebFormat::Png8, WebDither::Diffusion, true, std::nullopt, {0, 0, 300, 600}},
      {WebFormat::Gif, WebDither::Diffusion, false, std::nullopt, {0, 0, 300, 600}},
      {WebFormat::Png8, WebDither::Pattern, true, std::array<float, 3>{0.2f, 0.4f, 0.6f}, {0, 0, 300, 600}},
      {WebFormat::Gif, WebDither::Noise, true, std::nullopt, {13, 250, 290, 580}},
      {WebFormat::Png8, WebDither::None, true, std::nullopt, {5, 290, 120, 320}},
  };
  for (const Case& c : cases) {
    WebSettings s;
    s.format = c.format;
    s.dither = c.dither;
    s.transparency = c.transparency;
    s.matte = c.matte;
    s.colors = 200;
    auto plain = optimize(floats.pixels, 300, c.rect, s, std::nullopt, {}, 72);
    auto held = WebPixels::render(d);
    ASSERT_TRUE(held.has_value());
    held->read_once();
    auto from_held = optimize(*held, c.rect, s, std::nullopt, {}, 72);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(from_held.has_value());
    EXPECT_EQ(plain->bytes, from_held->bytes) << static_cast<int>(c.format) << " " << static_cast<int>(c.dither);
    EXPECT_EQ(plain->color_table, from_held->color_table);
    EXPECT_EQ(plain->transparent_index, from_held->transparent_index);
  }
}

// A banded view renders each band once and keeps it for the later passes, in memory or in its file
// (none of it, some of it, all of it in memory): every format that reads the rows more than once
// comes out of it as out of the float render, bands of floats, of four bytes and of three alike.
TEST(WebPixels, BandsKeptInMemoryOrInTheirFileGiveTheFilesOfTheFloatRender) {
  const std::pair<WebFormat, WebDither> formats[] = {{WebFormat::Gif, WebDither::Diffusion},
                                                     {WebFormat::Png8, WebDither::Pattern},
                                                     {WebFormat::Png24, WebDither::None},
                                                     {WebFormat::Wbmp, WebDither::Diffusion}};
  const geom::Rect whole{0, 0, 300, 600};
  for (const bool blend : {false, true}) {
    const doc::Document d = noisy_document(300, 600, blend, true);
    const compose::Buffer floats = whole_render(d);
    for (const auto& [format, dither] : formats) {
      WebSettings s;
      s.format = format;
      s.dither = dither;
      auto plain = optimize(floats.pixels, 300, whole, s, std::nullopt, {}, 72);
      ASSERT_TRUE(plain.has_value());
      for (const std::size_t in_memory :
           {std::size_t{0}, std::size_t{300} * 64 * 40, WebPixels::KEPT_IN_MEMORY}) {
        auto banded = WebPixels::banded(d, in_memory);
        ASSERT_TRUE(banded.has_value());
        auto made = optimize(*banded, whole, s, std::nullopt, {}, 72);
        ASSERT_TRUE(made.has_value()) << made.error().message();
        EXPECT_EQ(plain->bytes, made->bytes)
            << "blend " << blend << " format " << static_cast<int>(format) << " in memory " << in_memory;
      }
    }
  }
}

// The first pass over a banded view renders its bands; a later pass reads what that one kept, in
// memory or in the file, and renders nothing: a document changed between the passes still reads
// as it rendered.
TEST(WebPixels, ALaterPassReadsTheBandsTheFirstRendered) {
  for (const std::size_t in_memory : {std::size_t{0}, WebPixels::KEPT_IN_MEMORY}) {
    doc::Document d = noisy_document(300, 200, true, true);
    const compose::Buffer floats = whole_render(d);
    auto banded = WebPixels::banded(d, in_memory);
    ASSERT_TRUE(banded.has_value());
    const auto read = [&] {
      std::vector<Rgba> rows(300 * 200), scratch(300);
      auto done = banded->pieces(0, 200, [&](std::size_t a, std::size_t b) -> engine::EngineResult<void> {
        for (std::size_t y = a; y < b; ++y)
          std::copy_n(banded->row(y, 0, 300, scratch.data()), 300, &rows[y * 300]);
        return {};
      });
      EXPECT_TRUE(done.has_value());
      return rows;
    };
    const std::vector<Rgba> first = read();
    const float red[4] = {1, 0, 0, 1};
    d.layers.front().content.raster()->fill_rect(geom::Rect{0, 0, 300, 200}, red);
    const std::vector<Rgba> later = read();
    ASSERT_EQ(std::memcmp(first.data(), floats.pixels.data(), first.size() * sizeof(Rgba)), 0) << in_memory;
    EXPECT_EQ(std::memcmp(later.data(), first.data(), first.size() * sizeof(Rgba)), 0) << in_memory;
  }
}

// A picture that is its one 8-bit layer is read from the layer's tiles by the palette formats: its
// rows read back as the render does, past the tiles the layer has (the bottom of the canvas was
// never painted) and over its transparent rows, and every palette format comes out of them as out
// of the render.
TEST(WebPixels, PaletteFormatsOfOneLayerFromItsTilesAreThoseOfItsRender) {
  doc::Document d = noisy_document(300, 600, false, true);
  doc::Document part("Part", 300, 700, color::ColorMode::Rgb, color::SampleType::U8);
  part.layers.push_back(std::move(d.layers.front()));
  const raster::Surface* layer = rgb8_layer(part);
  ASSERT_NE(layer, nullptr);
  const compose::Buffer floats = whole_render(part);
  const WebPixels tiles = WebPixels::of_layer(*layer, 300, 700);
  std::vector<Rgba> scratch(300);
  for (std::size_t y = 0; y < 700; ++y) {
    const Rgba* row = tiles.row(y, 9, 300, scratch.data());
    ASSERT_EQ(std::memcmp(row, floats.pixels.data() + y * 300 + 9, 291 * sizeof(Rgba)), 0) << "row " << y;
  }
  struct Case {
    WebFormat format;
    WebDither dither;
    bool transparency;
    geom::Rect rect;
  } cases[] = {{WebFormat::Gif, WebDither::Diffusion, true, {0, 0, 300, 700}},
               {WebFormat::Png8, WebDither::Diffusion, false, {0, 0, 300, 700}},
               {WebFormat::Gif, WebDither::Pattern, true, {11, 280, 250, 650}}};
  for (const Case& c : cases) {
    WebSettings s;
    s.format = c.format;
    s.dither = c.dither;
    s.transparency = c.transparency;
    s.colors = 200;
    auto plain = optimize(floats.pixels, 300, c.rect, s, std::nullopt, {}, 72);
    WebPixels view = WebPixels::of_layer(*layer, 300, 700);
    view.read_once();
    auto from_tiles = optimize(view, c.rect, s, std::nullopt, {}, 72);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(from_tiles.has_value());
    EXPECT_EQ(plain->bytes, from_tiles->bytes) << static_cast<int>(c.format) << " " << static_cast<int>(c.dither);
    EXPECT_EQ(plain->transparent_index, from_tiles->transparent_index);
  }
  // A second layer, even an empty one, leaves the composite to the render.
  part.layers.push_back(engine::test::pixel_layer("Empty"));
  EXPECT_EQ(rgb8_layer(part), nullptr);
}

// A read-once render is let go of as it is indexed; any other serves every slice whole.
// A JPEG of the whole canvas is written as the canvas renders, a band at a time; a slice's from the
// held rows. Both are the web JPEG of the render's colours over the matte rounded half away from
// zero, whatever the sampling the quality picks, the tables, a matte, and values that are no bytes
// (the veil, the shadows, alpha 0.4) or lie outside 0..1.
TEST(WebPixels, AWholeJpegStreamedIsTheJpegOfTheHeldRows) {
  doc::Document d = noisy_document(700, 430, true, true);
  d.resolution_dpi = 150;
  const compose::Buffer floats = whole_render(d);
  struct Case {
    std::uint8_t quality;
    bool optimized, progressive;
    std::optional<std::array<float, 3>> matte;
  } cases[] = {{90, true, false, std::nullopt}, {40, true, false, std::array{0.2f, 0.5f, 1.0f}},
               {75, false, false, std::nullopt}, {60, true, true, std::nullopt}};
  for (const Case& c : cases) {
    WebSettings s;
    s.format = WebFormat::Jpeg;
    s.quality = c.quality;
    s.optimized = c.optimized;
    s.progressive = c.progressive;
    s.matte = c.matte;
    const auto streamed = optimize_jpeg(d, s, std::nullopt, {}, d.resolution_dpi);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().message();
    auto held = WebPixels::render(d);
    ASSERT_TRUE(held.has_value());
    const auto from_rows = optimize(*held, geom::Rect{0, 0, 700, 430}, s, std::nullopt, {}, d.resolution_dpi);
    ASSERT_TRUE(from_rows.has_value()) << from_rows.error().message();
    const std::vector<std::uint8_t> rgb = rgb_over(floats, c.matte);
    const auto reference = codecs::web::encode_jpeg_rgb8(700, 430, rgb, c.quality, c.progressive, c.optimized,
                                                         std::nullopt, d.resolution_dpi, true, std::nullopt);
    ASSERT_TRUE(reference.has_value());
    EXPECT_TRUE(streamed->bytes == *reference) << "quality " << int(c.quality);
    EXPECT_TRUE(from_rows->bytes == *reference) << "quality " << int(c.quality);
  }
}

// A document that is its one 8-bit layer writes its JPEG from the layer's bytes: the same file as
// the render's floats over the matte give, for every colour byte at every alpha, past the layer's
// tiles (the canvas is wider than what was painted) and in rows of no alpha at all, in a picture of
// several strips (coded on the pool where there is one) ending in a part strip.
TEST(WebPixels, AOneLayerJpegFromTheLayersBytesIsTheJpegOfItsRender) {
  doc::Document d("Layer", 800, 1300, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = engine::test::pixel_layer("Only");
  std::vector<float> samples(std::size_t{500} * 1290 * 4);
  for (std::size_t i = 0; i < samples.size() / 4; ++i) {
    const std::size_t x = i % 500, y = i / 500;
    samples[i * 4] = static_cast<float>(x % 256) / 255.0f;
    samples[i * 4 + 1] = static_cast<float>((x * 7 + y) % 256) / 255.0f;
    samples[i * 4 + 2] = static_cast<float>(255 - (x + y) % 256) / 255.0f;
    samples[i * 4 + 3] = y < 256 ? static_cast<float>(y) / 255.0f : (y < 1270 ? 1.0f : 0.0f);
  }
  layer.content.raster()->write_region(geom::Rect{0, 0, 500, 1290}, samples);
  d.layers.push_back(std::move(layer));
  ASSERT_NE(compose::single_layer(d), nullptr);
  const compose::Buffer floats = whole_render(d);
  for (const auto& matte : {std::optional<std::array<float, 3>>{}, std::optional{std::array{0.2f, 0.5f, 1.0f}}})
    for (const std::uint8_t quality : {std::uint8_t{100}, std::uint8_t{40}}) {
      WebSettings s;
      s.format = WebFormat::Jpeg;
      s.quality = quality;
      s.matte = matte;
      const auto made = optimize_jpeg(d, s, std::nullopt, {}, 72);
      ASSERT_TRUE(made.has_value()) << made.error().message();
      const std::vector<std::uint8_t> rgb = rgb_over(floats, matte);
      const auto reference =
          codecs::web::encode_jpeg_rgb8(800, 1300, rgb, quality, false, true, std::nullopt, 72, true, std::nullopt);
      ASSERT_TRUE(reference.has_value());
      EXPECT_TRUE(made->bytes == *reference) << "quality " << int(quality);
    }
}

// A document that is one opaque 8-bit layer writes its PNG-24 from the layer's bytes as the writer
// takes its rows, in a picture large enough to be compressed band by band on the pool: the same
// file, profile and packet included, as the held render gives. A layer that leaves a pixel less
// than opaque inside the canvas (one of alpha 254, or a canvas wider than its tiles), or an
// interlaced file, is not made so.
TEST(WebPixels, AnOpaqueOneLayerPng24FromTheLayersBytesIsThePng24OfItsRender) {
  constexpr std::int32_t W = 1500, H = 1100;
  const auto document = [&](std::int32_t painted_width, bool dent) {
    doc::Document d("Layer", W, H, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer layer = engine::test::pixel_layer("Only");
    std::vector<float> samples(std::size_t(painted_width) * H * 4);
    for (std::size_t i = 0; i < samples.size() / 4; ++i) {
      const std::size_t x = i % static_cast<std::size_t>(painted_width),
                        y = i / static_cast<std::size_t>(painted_width);
      samples[i * 4] = static_cast<float>(x % 256) / 255.0f;
      samples[i * 4 + 1] = static_cast<float>((x * 7 + y) % 256) / 255.0f;
      samples[i * 4 + 2] = static_cast<float>(255 - (x + y) % 256) / 255.0f;
      samples[i * 4 + 3] = dent && x == 700 && y == 1000 ? 254.0f / 255.0f : 1.0f;
    }
    layer.content.raster()->write_region(geom::Rect{0, 0, painted_width, H}, samples);
    d.layers.push_back(std::move(layer));
    return d;
  };
  const std::vector<std::uint8_t> icc = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  WebSideData side;
  side.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  WebSettings s;
  s.format = WebFormat::Png24;
  const doc::Document opaque = document(W, false);
  ASSERT_TRUE(png24_from_layer(opaque, s));
  const auto streamed = optimize_png24_layer(opaque, s, icc, side, 150);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message();
  auto held = WebPixels::render(opaque);
  ASSERT_TRUE(held.has_value());
  const auto reference = optimize(*held, geom::Rect{0, 0, W, H}, s, icc, side, 150);
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(streamed->bytes == reference->bytes);
  EXPECT_EQ(streamed->extension, "png");
  EXPECT_EQ(streamed->warnings, reference->warnings);

  EXPECT_FALSE(png24_from_layer(document(W, true), s));
  EXPECT_FALSE(png24_from_layer(document(W - 300, false), s));
  WebSettings interlaced = s;
  interlaced.interlaced = true;
  EXPECT_FALSE(png24_from_layer(opaque, interlaced));
}

// Halfway between two bytes rounds up, just below it down; outside 0..1 and not a number clamp.
TEST(WebPixels, JpegSamplesRoundHalfAwayFromZero) {
  const float below = std::nextafter(0.5f, 0.0f);
  const float values[] = {0.0f, 1.0f, -0.25f, 1.75f, std::nanf(""), 0.5f / 255.0f, 254.5f / 255.0f,
                          (127.0f + below) / 255.0f, 1.0f / 255.0f, 0.999f, 1e-30f};
  std::vector<Rgba> row;
  for (const float v : values) row.push_back({v, v, v, 1.0f});
  std::vector<Rgba> pixels;
  for (int y = 0; y < 12; ++y) pixels.insert(pixels.end(), row.begin(), row.end());
  WebSettings s;
  s.format = WebFormat::Jpeg;
  s.quality = 100;
  const std::size_t w = row.size();
  const auto made = optimize(pixels, w, geom::Rect{0, 0, static_cast<std::int32_t>(w), 12}, s, std::nullopt, {}, 72);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 12; ++y)
    for (const float v : values) {
      const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
      rgb.insert(rgb.end(), 3, static_cast<std::uint8_t>(std::round(c * 255.0f)));
    }
  const auto reference =
      codecs::web::encode_jpeg_rgb8(static_cast<std::uint32_t>(w), 12, rgb, 100, false, true, std::nullopt, 72, true,
                                    std::nullopt);
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(made->bytes == *reference);
}

TEST(WebPixels, OnlyAReadOnceRenderIsLetGoOf) {
  const doc::Document d = noisy_document(300, 600, true, true);
  WebSettings s;
  s.format = WebFormat::Png8;
  const geom::Rect whole{0, 0, 300, 600};
  auto kept = WebPixels::render(d);
  ASSERT_TRUE(kept.has_value());
  const std::size_t held = kept->held_bytes();
  auto first = optimize(*kept, geom::Rect{0, 0, 300, 300}, s, std::nullopt, {}, 72);
  auto again = optimize(*kept, whole, s, std::nullopt, {}, 72);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(kept->held_bytes(), held);
  auto once = WebPixels::render(d);
  ASSERT_TRUE(once.has_value());
  once->read_once();
  auto made = optimize(*once, whole, s, std::nullopt, {}, 72);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->bytes, again->bytes);
  EXPECT_EQ(once->held_bytes(), 0u);
}

// Above 2^20 opaque pixels Exact is handed one pixel per distinct colour rather than every pixel:
// the palette and the refusal must be those of all the pixels.
TEST(WebPixels, ExactOnALargeImageCountsEveryColour) {
  const std::size_t w = 1100, h = 1000;
  for (const std::size_t colours : {200u, 300u}) {
    std::vector<Rgba> pixels(w * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::size_t k = (i * 7919) % colours;
      pixels[i] = {static_cast<float>(k % 17) / 16.0f, static_cast<float>(k / 17) / 17.0f, 0.5f, 1.0f};
    }
    pixels[5][3] = 0.1f;  // one transparent pixel, not counted
    WebSettings s;
    s.format = WebFormat::Gif;
    s.palette = algo::palette::PaletteKind::Exact;
    s.dither = WebDither::None;
    auto made = optimize(pixels, w, geom::Rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, s,
                         std::nullopt, {}, 72);
    std::vector<Rgba> opaque;
    for (std::size_t i = 0; i < pixels.size(); ++i)
      if (i != 5) opaque.push_back(pixels[i]);
    auto expected =
        algo::palette::build_palette(opaque, algo::palette::PaletteKind::Exact, 255, algo::palette::Forced::None);
    if (colours <= 255) {
      ASSERT_TRUE(made.has_value());
      ASSERT_TRUE(expected.has_value());
      std::vector<Rgb8> table = made->color_table;
      table.pop_back();  // the transparent entry
      EXPECT_EQ(table, *expected);
    } else {
      ASSERT_FALSE(made.has_value());
      ASSERT_FALSE(expected.has_value());
      EXPECT_EQ(made.error().message(), expected.error());
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::web_cmds
