#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ostrel/algo/palette.hpp"

namespace ostrel::algo::palette {
namespace {

TEST(Palette, FixedPalettes) {
  const auto web = web_palette();
  ASSERT_EQ(web.size(), 216u);
  EXPECT_EQ(web[1], (Rgb8{0, 0, 51}));
  EXPECT_EQ(web[6], (Rgb8{0, 51, 0}));
  EXPECT_EQ(web[36], (Rgb8{51, 0, 0}));
  const auto mac = mac_palette();
  ASSERT_EQ(mac.size(), 256u);
  EXPECT_EQ(mac[216], (Rgb8{238, 0, 0}));
  EXPECT_EQ(mac[226], (Rgb8{0, 238, 0}));
  EXPECT_EQ(mac[255], (Rgb8{17, 17, 17}));
  const auto win = windows_palette();
  ASSERT_EQ(win.size(), 256u);
  EXPECT_EQ(std::set<Rgb8>(win.begin(), win.end()).size(), 256u);
  EXPECT_EQ(win[9], (Rgb8{166, 202, 240}));
  EXPECT_EQ(win[20], (Rgb8{0, 0, 51}));  // the first web colour not among the fixed twenty
  EXPECT_EQ(win[228], (Rgb8{8, 8, 8}));
  EXPECT_EQ(forced_colors(Forced::Primaries).size(), 8u);
  EXPECT_EQ(palette_kind_from_id("localSelective"), PaletteKind::Selective);
  EXPECT_EQ(palette_kind_from_id("systemMacOs"), PaletteKind::SystemMac);
  EXPECT_FALSE(palette_kind_from_id("Selective"));
}

TEST(Palette, NearestIsExact) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  for (std::size_t n : {1u, 2u, 17u, 256u}) {
    std::vector<Rgb8> pal;
    for (std::size_t i = 0; i < n; ++i)
      pal.push_back({std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), std::uint8_t(byte(rng))});
    pal.push_back(pal.front());  // a duplicate: the first copy wins
    const Nearest nearest(pal);
    for (int k = 0; k < 20000; ++k) {
      const float r = unit(rng), g = unit(rng), b = unit(rng);
      const float cr = std::clamp(r, 0.0f, 1.0f), cg = std::clamp(g, 0.0f, 1.0f), cb = std::clamp(b, 0.0f, 1.0f);
      std::size_t best = 0;
      float best_d = 1e9f;
      for (std::size_t i = 0; i < pal.size(); ++i) {
        const float dr = cr - pal[i][0] / 255.0f, dg = cg - pal[i][1] / 255.0f, db = cb - pal[i][2] / 255.0f;
        const float d = dr * dr + dg * dg + db * db;
        if (d < best_d) best_d = d, best = i;
      }
      ASSERT_EQ(nearest(r, g, b), best) << n << " " << r << " " << g << " " << b;
    }
  }
}

TEST(Palette, BuiltPalettesHoldTheForcedColoursAndFitTheCount) {
  std::vector<raster::Rgba> px;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 5000; ++i) px.push_back({unit(rng), unit(rng), unit(rng), i % 10 ? 1.0f : 0.0f});
  for (PaletteKind kind : {PaletteKind::Uniform, PaletteKind::Perceptual, PaletteKind::Selective, PaletteKind::Adaptive}) {
    for (std::size_t count : {2u, 9u, 64u, 255u, 256u}) {
      const auto pal = build_palette(px, kind, count, Forced::Primaries);
      ASSERT_TRUE(pal);
      EXPECT_LE(pal->size(), std::max<std::size_t>(count, 8));
      EXPECT_EQ(std::vector<Rgb8>(pal->begin(), pal->begin() + 8), forced_colors(Forced::Primaries));
      EXPECT_EQ(std::set<Rgb8>(pal->begin(), pal->end()).size(), pal->size());
      if (kind == PaletteKind::Adaptive && count == 256) EXPECT_EQ(pal->size(), 256u);
    }
  }
  std::set<Rgb8> distinct;
  for (const raster::Rgba& p : px) {
    const auto b = [](float v) { return std::uint8_t(v * 255.0f + 0.5f); };
    if (p[3] >= 0.5f) distinct.insert({b(p[0]), b(p[1]), b(p[2])});
  }
  EXPECT_EQ(build_palette(px, PaletteKind::Exact, 256, Forced::None).error(),
            "the image has " + std::to_string(distinct.size()) + " colours; Exact needs 256 or fewer");
  // Transparent pixels count for nothing.
  const std::vector<raster::Rgba> two = {{1, 0, 0, 1}, {0, 1, 0, 0.4f}, {0, 0, 1, 0.5f}};
  EXPECT_EQ(*build_palette(two, PaletteKind::Exact, 256, Forced::None), (std::vector<Rgb8>{{255, 0, 0}, {0, 0, 255}}));
}

TEST(Palette, QuantizeTransparency) {
  const std::vector<Rgb8> pal = {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}};
  std::vector<raster::Rgba> px = {{0.9f, 0.9f, 0.9f, 0.7f}, {0.1f, 0.2f, 0.1f, 0.3f}, {0.4f, 0.4f, 0.4f, 0}};
  std::vector<raster::Rgba> copy = px;
  std::vector<std::uint8_t> idx(3, 9);
  quantize(px, 3, pal, Dither::None, 0, 2, idx);
  EXPECT_EQ(px, (std::vector<raster::Rgba>{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(idx, (std::vector<std::uint8_t>{1, 2, 2}));
  quantize(copy, 3, pal, Dither::Diffusion, 1, std::nullopt, idx);
  EXPECT_EQ(copy, (std::vector<raster::Rgba>{{1, 1, 1, 0.7f}, {0, 0, 0, 0.3f}, {0.4f, 0.4f, 0.4f, 0}}));
  EXPECT_EQ(idx, (std::vector<std::uint8_t>{1, 0, 0}));
}

}  // namespace
}  // namespace ostrel::algo::palette
