#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::palette {
namespace {

using raster::Rgba;

TEST(Palette, FixedPalettes) {
  const auto web = web_palette();
  ASSERT_EQ(web.size(), 216u);
  EXPECT_EQ(web[1], (Rgb8{0, 0, 51}));
  EXPECT_EQ(web[36], (Rgb8{51, 0, 0}));
  const auto mac = mac_palette();
  ASSERT_EQ(mac.size(), 256u);
  EXPECT_EQ(std::set<Rgb8>(mac.begin(), mac.end()).size(), 256u);
  EXPECT_EQ(mac[215], (Rgb8{255, 255, 255}));
  EXPECT_EQ(mac[216], (Rgb8{238, 0, 0}));
  EXPECT_EQ(mac[255], (Rgb8{17, 17, 17}));
  const auto win = windows_palette();
  ASSERT_EQ(win.size(), 256u);
  EXPECT_EQ(std::set<Rgb8>(win.begin(), win.end()).size(), 256u);
  EXPECT_EQ(win[20], (Rgb8{0, 0, 51}));  // the first web colour not among the fixed twenty
  EXPECT_EQ(win[228], (Rgb8{8, 8, 8}));
  const std::vector<Rgb8> last(win.end() - 8, win.end());
  EXPECT_EQ(last, (std::vector<Rgb8>{{4, 4, 4}, {16, 16, 16}, {28, 28, 28}, {40, 40, 40}, {52, 52, 52},
                                     {64, 64, 64}, {76, 76, 76}, {88, 88, 88}}));

  for (auto [n, size] : {std::pair{0u, 8u}, {26u, 8u}, {27u, 27u}, {64u, 64u}, {125u, 125u}, {255u, 216u}}) {
    EXPECT_EQ(uniform_palette(n).size(), size) << n;
  }
  EXPECT_EQ(uniform_palette(27)[1], (Rgb8{0, 0, 128}));
  EXPECT_EQ(forced_colors(forced_from_number(7)), web);
  EXPECT_EQ(forced_colors(forced_from_number(2)).size(), 8u);
  EXPECT_TRUE(forced_colors(forced_from_number(0)).empty());

  for (auto [id, kind] : {std::pair{"system", PaletteKind::SystemMac}, {"systemMacOs", PaletteKind::SystemMac},
                          {"localSelective", PaletteKind::Selective}, {"adaptive", PaletteKind::Adaptive}}) {
    EXPECT_EQ(palette_kind_from_id(id), kind) << id;
  }
  for (const char* id : {"System", "Web", " web", ""}) EXPECT_FALSE(palette_kind_from_id(id)) << id;
}

// The brute-force answer: the smallest squared distance, the smaller index on ties.
std::size_t brute(const std::vector<Point>& pts, const Point& q) {
  std::size_t best = 0;
  float best_d = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float dx = pts[i][0] - q[0], dy = pts[i][1] - q[1], dz = pts[i][2] - q[2];
    const float d = (dx * dx + dy * dy) + dz * dz;
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

TEST(Palette, NearestTreeAgreesWithTheScan) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coarse(0, 7);  // few levels: many exact ties and duplicates
  std::uniform_real_distribution<float> query(-20.0f, 275.0f);
  for (std::size_t n : {1u, 9u, 64u, 65u, 200u, 256u}) {
    std::vector<Point> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({coarse(rng) * 36.0f, coarse(rng) * 36.0f, coarse(rng) * 36.0f});
    const Nearest nearest(pts);
    EXPECT_EQ(nearest.is_tree(), n > 64) << n;
    for (int k = 0; k < 20000; ++k) {
      // Half the queries sit on the lattice, where ties between equidistant points are common.
      const Point q = k % 2 ? Point{query(rng), query(rng), query(rng)}
                            : Point{coarse(rng) * 18.0f, coarse(rng) * 18.0f, coarse(rng) * 18.0f};
      ASSERT_EQ(nearest.find(q), brute(pts, q)) << n << " " << q[0] << " " << q[1] << " " << q[2];
    }
    if (n > 64) {
      EXPECT_EQ(nearest.find({NAN, 0, 0}), 0u);
    }
  }
  std::vector<Point> odd(65, Point{1, 2, 3});
  odd[10][1] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(Nearest(odd).is_tree());
  odd[10][1] = NAN;
  EXPECT_FALSE(Nearest(odd).is_tree());
}

std::vector<Rgba> opaque(std::initializer_list<Rgb8> colours) {
  std::vector<Rgba> px;
  for (const Rgb8& c : colours) px.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
  return px;
}

TEST(Palette, BuildingFollowsKindCountAndForcedColours) {
  // Three colours, white among them: black and white first, then the rest in (R, G, B) order.
  const auto three = opaque({{200, 10, 10}, {255, 255, 255}, {10, 200, 10}, {200, 10, 10}});
  EXPECT_EQ(*build_palette(three, PaletteKind::Adaptive, 256, Forced::BlackWhite),
            (std::vector<Rgb8>{{0, 0, 0}, {255, 255, 255}, {10, 200, 10}, {200, 10, 10}}));
  // Exact lists its colours sorted, not in the order they are met.
  EXPECT_EQ(*build_palette(opaque({{200, 0, 0}, {10, 0, 0}, {10, 0, 5}}), PaletteKind::Exact, 2, Forced::None),
            (std::vector<Rgb8>{{10, 0, 0}, {10, 0, 5}, {200, 0, 0}}));

  std::vector<Rgba> many;
  for (int i = 0; i < 257; ++i) many.push_back({(i % 256) / 255.0f, (i / 256) / 255.0f, 0.0f, 1.0f});
  many.push_back({0.1f, 0.9f, 0.9f, 0.0f});  // transparent pixels are not counted
  const auto refused = build_palette(many, PaletteKind::Exact, 256, Forced::None);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the image has 257 colours; Exact needs 256 or fewer");

  // Forced colours count against Exact's 256: a grey ramp holding black fits beside black and
  // white, one more colour does not and is refused rather than dropped.
  std::vector<Rgba> greys;
  for (int i = 0; i < 255; ++i) greys.push_back({i / 255.0f, i / 255.0f, i / 255.0f, 1.0f});
  const auto fits = build_palette(greys, PaletteKind::Exact, 256, Forced::BlackWhite);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 256u);
  greys.push_back({1.0f, 0.0f, 0.0f, 1.0f});
  const auto over = build_palette(greys, PaletteKind::Exact, 256, Forced::BlackWhite);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the image has 257 colours; Exact needs 256 or fewer");

  struct Case {
    PaletteKind kind;
    std::size_t count;
    Forced forced;
    std::size_t size;
  };
  for (const Case& c : {Case{PaletteKind::Web, 16, Forced::None, 216}, {PaletteKind::Uniform, 16, Forced::None, 8},
                        {PaletteKind::Uniform, 256, Forced::None, 216}, {PaletteKind::Perceptual, 64, Forced::Web, 216},
                        {PaletteKind::Adaptive, 64, Forced::Web, 216}, {PaletteKind::SystemMac, 2, Forced::None, 256}}) {
    const auto pal = build_palette(many, c.kind, c.count, c.forced);
    ASSERT_TRUE(pal);
    EXPECT_EQ(pal->size(), c.size) << int(c.kind) << " " << c.count;
  }
  const std::vector<Rgba> clear(5, Rgba{1, 1, 1, 0.25f});
  EXPECT_EQ(*build_palette(clear, PaletteKind::Selective, 256, Forced::None), (std::vector<Rgb8>{{0, 0, 0}}));
}

TEST(Palette, ReductionsFitTheCountAndDoNotDependOnThreads) {
  std::vector<Rgba> px;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 40000; ++i) px.push_back({unit(rng), unit(rng) * unit(rng), unit(rng), i % 10 ? 1.0f : 0.0f});
  for (PaletteKind kind : {PaletteKind::Perceptual, PaletteKind::Selective, PaletteKind::Adaptive}) {
    for (std::size_t count : {2u, 9u, 255u}) {
      const auto pal = build_palette(px, kind, count, Forced::Primaries);
      ASSERT_TRUE(pal);
      EXPECT_LE(pal->size(), std::max<std::size_t>(count, 8));
      EXPECT_EQ(std::vector<Rgb8>(pal->begin(), pal->begin() + 8), forced_colors(Forced::Primaries));
      EXPECT_EQ(std::set<Rgb8>(pal->begin(), pal->end()).size(), pal->size());
      base::WorkerLimit one(1);
      EXPECT_EQ(*build_palette(px, kind, count, Forced::Primaries), *pal);
    }
  }
  // Adaptive fills every free slot on a photo-like spread of colours, and the colours it chooses
  // lie near the pixels: the mean error of mapping shrinks as the palette grows.
  const auto error_with = [&](std::size_t count) {
    const auto pal = *build_palette(px, PaletteKind::Adaptive, count, Forced::None);
    std::vector<Rgba> copy = px;
    quantize(copy, 200, pal, Dither::None, 0, std::nullopt);
    double e = 0;
    for (std::size_t i = 0; i < px.size(); ++i)
      for (int c = 0; c < 3; ++c) e += std::abs(copy[i][c] - px[i][c]);
    return std::pair{pal.size(), e / px.size()};
  };
  const auto [n16, e16] = error_with(16);
  const auto [n256, e256] = error_with(256);
  EXPECT_EQ(n16, 16u);
  EXPECT_EQ(n256, 256u);
  EXPECT_LT(e256, e16 * 0.5);
}

TEST(Palette, MappingEdgeCases) {
  const std::vector<Rgb8> bw = {{0, 0, 0}, {255, 255, 255}};
  // Equidistant from both: the smaller index.
  std::vector<Rgba> grey(4, Rgba{0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(quantize(grey, 2, bw, Dither::None, 1, std::nullopt), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  // Diffusion with amount 0 is no dither.
  std::vector<Rgba> ramp;
  for (int i = 0; i < 64; ++i) ramp.push_back({i / 63.0f, 0.3f, 1 - i / 63.0f, 1});
  std::vector<Rgba> a = ramp, b = ramp;
  const auto pal = web_palette();
  EXPECT_EQ(quantize(a, 8, pal, Dither::Diffusion, 0, std::nullopt), quantize(b, 8, pal, Dither::None, 1, std::nullopt));
  EXPECT_EQ(a, b);

  // Width 0: diffusion maps nothing, the other dithers map every pixel.
  std::vector<Rgba> w0 = opaque({{250, 250, 250}});
  EXPECT_EQ(quantize(w0, 0, bw, Dither::Diffusion, 1, std::nullopt), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(w0[0][0], 250 / 255.0f);
  EXPECT_EQ(quantize(w0, 0, bw, Dither::Pattern, 1, std::nullopt), (std::vector<std::uint8_t>{1}));

  // Transparency: below half opacity goes to the transparent index, 0.5 exactly is mapped.
  const std::vector<Rgb8> pal3 = {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}};
  std::vector<Rgba> px = {{0.9f, 0.9f, 0.9f, 0.5f}, {0.1f, 0.2f, 0.1f, 0.3f}, {0.4f, 0.4f, 0.4f, 0}};
  std::vector<Rgba> copy = px;
  EXPECT_EQ(quantize(px, 3, pal3, Dither::None, 0, 2), (std::vector<std::uint8_t>{1, 2, 2}));
  EXPECT_EQ(px, (std::vector<Rgba>{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
  // Without it, alpha stays and a fully transparent pixel is left alone at index 0.
  EXPECT_EQ(quantize(copy, 3, pal3, Dither::Diffusion, 1, std::nullopt), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(copy, (std::vector<Rgba>{{1, 1, 1, 0.5f}, {0, 0, 0, 0.3f}, {0.4f, 0.4f, 0.4f, 0}}));
}

constexpr int BAYER[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
                             {12, 44, 4, 36, 14, 46, 6, 38},   {60, 28, 52, 20, 62, 30, 54, 22},
                             {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
                             {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

TEST(Palette, PositionDithersFollowTheirPattern) {
  const std::vector<Rgb8> bw = {{0, 0, 0}, {255, 255, 255}};
  constexpr std::size_t W = 37, H = 29;
  std::vector<Rgba> flat(W * H, Rgba{0.5f, 0.5f, 0.5f, 1});
  std::vector<Rgba> pattern = flat, noise = flat;
  const auto p = quantize(pattern, W, bw, Dither::Pattern, 1, std::nullopt);
  std::vector<std::uint8_t> noise_serial;
  {
    base::WorkerLimit one(1);
    std::vector<Rgba> again = flat;
    noise_serial = quantize(again, W, bw, Dither::Noise, 1, std::nullopt);
  }
  const auto n = quantize(noise, W, bw, Dither::Noise, 1, std::nullopt);
  EXPECT_EQ(n, noise_serial);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      EXPECT_EQ(p[i], BAYER[y % 8][x % 8] >= 32 ? 1 : 0) << x << "," << y;
      // The noise offset is a hash of the position alone, half a step (amp 0.5) at most.
      std::uint32_t h = (x * 0x8DA6B343u) ^ ((y * 0xD8163841u) ^ 0x8DBAE5D9u);
      h ^= h >> 13;
      h *= 0x5BD1E995u;
      h ^= h >> 15;
      const float d = (static_cast<float>(h & 0xFFFFu) / 65535.0f - 0.5f) * 0.5f;
      EXPECT_EQ(n[i], 0.5f + d > 0.5f ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(Palette, DiffusionCarriesTheError) {
  // A flat 0.3 against black and white: about 30 % white, and the first pixel black while its
  // error makes a later one white.
  constexpr std::size_t W = 64, H = 64;
  std::vector<Rgba> px(W * H, Rgba{0.3f, 0.3f, 0.3f, 1});
  const auto idx = quantize(px, W, std::vector<Rgb8>{{0, 0, 0}, {255, 255, 255}}, Dither::Diffusion, 1, std::nullopt);
  EXPECT_EQ(idx[0], 0);
  const double white = std::count(idx.begin(), idx.end(), 1) / double(W * H);
  EXPECT_NEAR(white, 0.3, 0.01);
}

// A hint changes how much of the tree is searched, never the answer.
TEST(Palette, NearestFromAHintIsTheNearest) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coarse(0, 7);
  std::uniform_real_distribution<float> query(-20.0f, 275.0f);
  for (std::size_t n : {5u, 64u, 65u, 256u}) {
    std::vector<Point> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({coarse(rng) * 36.0f, coarse(rng) * 36.0f, coarse(rng) * 36.0f});
    const Nearest nearest(pts);
    std::uniform_int_distribution<std::size_t> hint(0, n + 2);  // some hints name no point
    for (int k = 0; k < 20000; ++k) {
      const Point q = k % 2 ? Point{query(rng), query(rng), query(rng)}
                            : Point{coarse(rng) * 18.0f, coarse(rng) * 18.0f, coarse(rng) * 18.0f};
      ASSERT_EQ(nearest.find_near(q, hint(rng)), nearest.find(q)) << n;
    }
    EXPECT_EQ(nearest.find_near({NAN, 1, 2}, 3), nearest.find({NAN, 1, 2}));
  }
}

// Rows fed a few at a time give what one call over the image gives, and a quantiser that lists
// candidate entries per cell (as it does for a large image) maps every pixel to the same entry as
// the search over the whole palette, ties on cell borders included.
TEST(Palette, QuantizerFedBandByBandMatchesOneCall) {
  constexpr std::size_t W = 97, H = 61;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(0, 15);
  std::uniform_real_distribution<float> value(-0.05f, 1.05f);
  // Colours on a lattice of 17 (on the cell borders of 4 and 8 and between them) tie often with
  // lattice pixels; a third of the pixels are lattice colours, one in 13 is half transparent.
  std::vector<Rgb8> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>(level(rng) * 17), static_cast<std::uint8_t>(level(rng) * 17),
                       static_cast<std::uint8_t>(level(rng) * 17)});
  std::vector<Rgba> image(W * H);
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (i % 3 == 0) {
      image[i] = {level(rng) * 8 / 255.0f, level(rng) * 4 / 255.0f, 1.0f, 1.0f};
    } else {
      image[i] = {value(rng), value(rng), value(rng), 1.0f};
    }
    if (i % 13 == 0) image[i][3] = 0.3f;
  }
  for (const Dither dither : {Dither::None, Dither::Diffusion, Dither::Pattern, Dither::Noise}) {
    for (const std::size_t colours : {256u, 40u}) {
      const std::span<const Rgb8> pal(palette.data(), colours);
      for (const bool transparent : {false, true}) {
        const std::optional<std::uint8_t> t = transparent ? std::optional<std::uint8_t>(3) : std::nullopt;
        std::vector<Rgba> whole = image;
        const std::vector<std::uint8_t> expected = quantize(whole, W, pal, dither, 0.8f, t);
        for (const std::size_t pixels : {std::size_t{0}, std::size_t{1} << 24}) {
          Quantizer q(W, pal, dither, 0.8f, t, pixels);
          std::vector<Rgba> banded = image;
          std::vector<std::uint8_t> indices(W * H, 0);
          for (std::size_t y = 0; y < H; y += 7) {
            const std::size_t rows = std::min<std::size_t>(7, H - y);
            q.map_rows(std::span(banded).subspan(y * W, rows * W), std::span(indices).subspan(y * W, rows * W));
          }
          ASSERT_EQ(indices, expected) << static_cast<int>(dither) << " " << colours << " " << pixels;
          ASSERT_EQ(std::memcmp(banded.data(), whole.data(), banded.size() * sizeof(Rgba)), 0);
        }
      }
    }
  }
}

// A photo's palette crowds its entries a few levels apart, where a cell's list is cut to the entries
// its nearest one does not beat everywhere in it. Over a quarter of a million colours, smooth and
// grainy, the lists give every pixel the entry the search over the whole palette gives, with each
// dither, and mapping the indices alone gives the indices mapping in place gives.
TEST(Palette, CutListsGiveTheWholeSearchOverManyColours) {
  constexpr std::size_t W = 512, H = 512;
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> centre(40, 200), offset(-12, 12), grain(-6, 6);
  std::vector<Rgb8> palette;
  for (int cluster = 0; cluster < 5; ++cluster) {
    const int r = centre(rng), g = centre(rng), b = centre(rng);
    for (int i = 0; i < 51; ++i)
      palette.push_back({static_cast<std::uint8_t>(r + offset(rng)), static_cast<std::uint8_t>(g + offset(rng)),
                         static_cast<std::uint8_t>(b + offset(rng))});
  }
  std::vector<Rgba> image(W * H);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const auto level = [&](std::size_t v) { return std::clamp((static_cast<int>(v) + grain(rng)) / 255.0f, 0.0f, 1.0f); };
      image[y * W + x] = {level(30 + x * 200 / W), level(30 + y * 200 / H), level(30 + (x + y) * 100 / W), 1.0f};
    }
  }
  for (const Dither dither : {Dither::None, Dither::Diffusion, Dither::Pattern}) {
    std::vector<Rgba> scanned = image;
    Quantizer plain(W, palette, dither, 0.88f, std::nullopt, 0);
    std::vector<std::uint8_t> expected(W * H);
    plain.map_rows(scanned, expected);
    Quantizer listed(W, palette, dither, 0.88f, std::nullopt, W * H);
    std::vector<Rgba> gridded = image;
    std::vector<std::uint8_t> indices(W * H);
    listed.map_rows(gridded, indices);
    ASSERT_EQ(indices, expected) << static_cast<int>(dither);
    EXPECT_EQ(std::memcmp(scanned.data(), gridded.data(), scanned.size() * sizeof(Rgba)), 0);
    Quantizer only(W, palette, dither, 0.88f, std::nullopt, W * H);
    std::vector<std::uint8_t> alone(W * H);
    for (std::size_t y = 0; y < H; y += 64)
      only.index_rows(std::span<const Rgba>(image).subspan(y * W, 64 * W), std::span(alone).subspan(y * W, 64 * W));
    EXPECT_EQ(alone, expected) << static_cast<int>(dither);
  }
}

// Quantisers made one after another on a thread (the frames of an animation) share the grid's
// storage: each maps onto its own palette, never onto cells listed for the one before, also when
// the rows are mapped on many threads at once.
TEST(Palette, QuantizersInTurnMapOntoTheirOwnPalettes) {
  constexpr std::size_t W = 256, H = 160;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::vector<Rgba> image(W * H);
  for (Rgba& p : image) p = {value(rng), value(rng), value(rng), 1.0f};
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<Rgb8> palette;
    for (int i = 0; i < (frame % 2 ? 256 : 40); ++i)
      palette.push_back({static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                         static_cast<std::uint8_t>(byte(rng))});
    std::vector<Rgba> scanned = image, gridded = image;
    Quantizer plain(W, palette, Dither::None, 0, std::nullopt, 0);
    std::vector<std::uint8_t> expected(W * H);
    plain.map_rows(scanned, expected);
    // Large enough to list cells; quantize maps its rows on the pool.
    EXPECT_EQ(quantize(gridded, W, palette, Dither::None, 0, std::nullopt), expected) << frame;
    EXPECT_EQ(std::memcmp(scanned.data(), gridded.data(), scanned.size() * sizeof(Rgba)), 0);
  }
}

// Colours handed over as 8-bit keys build the palette the float pixels build.
TEST(Palette, BuildingFromColoursMatchesBuildingFromPixels) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> level(0, 40);
  std::uniform_real_distribution<float> value(-0.1f, 1.1f);
  std::vector<Rgba> pixels;
  std::vector<std::uint32_t> keys;
  for (int i = 0; i < 20000; ++i) {
    const Rgba p = i % 2 ? Rgba{value(rng), value(rng), value(rng), 1.0f}
                         : Rgba{level(rng) / 40.0f, level(rng) / 40.0f, level(rng) / 40.0f, 1.0f};
    pixels.push_back(p);
    std::uint32_t key = 0;
    for (int c = 0; c < 3; ++c)
      key = key << 8 | static_cast<std::uint32_t>(std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f));
    keys.push_back(key);
  }
  for (const PaletteKind kind : {PaletteKind::Adaptive, PaletteKind::Perceptual, PaletteKind::Selective,
                                 PaletteKind::Uniform, PaletteKind::Web, PaletteKind::Exact}) {
    for (const std::size_t count : {2u, 64u, 256u}) {
      for (const Forced forced : {Forced::None, Forced::Primaries}) {
        const auto a = build_palette(pixels, kind, count, forced);
        const auto b = build_palette_from_colours(keys, kind, count, forced);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) { EXPECT_EQ(*a, *b) << static_cast<int>(kind) << " " << count; }
        if (!a) { EXPECT_EQ(a.error(), b.error()); }
      }
    }
  }
  EXPECT_EQ(*build_palette_from_colours({}, PaletteKind::Selective, 256, Forced::None), (std::vector<Rgb8>{{0, 0, 0}}));
}

}  // namespace
}  // namespace ostrel::algo::palette
