/*
 * Checks how a document's patterns become tiles of texels and how those are placed and sampled.
 * PreparedPatterns converts a pattern on request to the light and mode of the document, then
 * shares the finished Tile by pointer between callers. Tile::sample wraps and interpolates, and
 * pattern::render applies a Placement over a region. The cache is bounded by a count and by a
 * budget in bytes, but neither limit may turn a usable pattern into a null result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core_fixtures.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose {
namespace {

using pattern::Placement;
using pattern::PreparedPatterns;
using pattern::Tile;

doc::Pattern make_pattern(std::string name, std::uint32_t w, std::uint32_t h, const Rgba& c) {
  raster::Surface s(testing::kRgbaF);
  // A pattern with a zero side gets a surface without pixels but keeps its stated size, which is
  // what the refusal tests need.
  if (w > 0 && h > 0) {
    s.fill_rect({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)},
                std::array<float, 4>{c[0], c[1], c[2], c[3]});
  }
  return doc::Pattern(std::move(name), std::move(s), w, h);
}

TEST(CorePattern, UnusablePatternsGiveNoTile) {
  const std::vector<doc::Pattern> list{make_pattern("empty", 0, 10, {1, 0, 0, 1})};
  EXPECT_FALSE(Tile::make(list[0], color::SampleSpace()).has_value());
  const PreparedPatterns prepared(list, color::SampleSpace());
  EXPECT_EQ(prepared.get("", "empty"), nullptr);
  EXPECT_EQ(prepared.get("", "missing"), nullptr);
  doc::Pattern huge = make_pattern("huge", 0, 0, {0, 0, 0, 0});
  // The size is set by hand on an empty surface, so the test needs no memory for 8193 × 8192 =
  // 67117056 pixels. The refusal must come from the stated size, before anything is allocated for
  // it.
  huge.width = 8193;
  huge.height = 8192;
  EXPECT_FALSE(Tile::make(huge, color::SampleSpace()).has_value());
  EXPECT_TRUE(pattern::pattern_rgba(huge, color::SampleSpace()).empty());
}

TEST(CorePattern, SamplingWrapsAround) {
  Tile t{4, 1, {{0, 0, 0, 1}, {0.25f, 0, 0, 1}, {0.5f, 0, 0, 1}, {1, 0, 0, 1}}};
  // Texel centres lie at half positions. −0.5 wraps to 3.5, the centre of the last texel, and 4.5
  // wraps to 0.5, the first.
  EXPECT_EQ(t.sample(-0.5, 0.5), Rgba({1, 0, 0, 1}));
  EXPECT_EQ(t.sample(4.5, 0.5), Rgba({0, 0, 0, 1}));
  EXPECT_EQ(t.sample(1.5, 0.5), Rgba({0.25f, 0, 0, 1}));
  // 2.0 lies midway between the centres 1.5 and 2.5, so the result is (0.25 + 0.5) / 2 = 0.375.
  testing::expect_near(t.sample(2.0, 0.5), {0.375f, 0, 0, 1});
  EXPECT_EQ(Tile{}.sample(0, 0), Rgba({0, 0, 0, 0}));
  // Premultiplied texels come back straight.
  Tile half{1, 1, {{0.25f, 0.125f, 0, 0.5f}}};
  // Colour is divided by alpha on the way out: 0.25 / 0.5 = 0.5 and 0.125 / 0.5 = 0.25.
  EXPECT_EQ(half.sample(0.5, 0.5), Rgba({0.5f, 0.25f, 0, 0.5f}));
}

// A pattern is drawn in the document's light and mode: an 8-bit one's samples are given to the
// document as its colours are (decoded in a 32-bit document of linear light), a 32-bit one's are
// linear light (encoded in an 8-bit document), and a grey document takes an RGB pattern's grey as
// its grey conversion makes it (sGray's luminance, not the plain luma); Lab and CMYK take the colour.
TEST(CorePattern, DrawnInTheDocumentsLightAndMode) {
  const auto pattern_of = [](color::SampleType depth, const Rgba& c) {
    raster::Surface s(color::PixelFormat{color::ColorMode::Rgb, depth, true});
    s.fill_rect({0, 0, 2, 2}, std::array<float, 4>{c[0], c[1], c[2], c[3]});
    return doc::Pattern("p", std::move(s), 2, 2);
  };
  const color::SampleSpace rgb8(color::ColorMode::Rgb, color::SampleType::U8, nullptr);
  const color::SampleSpace deep = rgb8.at_depth(color::SampleType::F32);
  const color::SampleSpace grey8(color::ColorMode::Grayscale, color::SampleType::U8, nullptr);
  // These two are the same tone, encoded and as linear light, so a case that converts must turn
  // one into the other.
  const float mid = 128 / 255.0f, light = 0.21586f;
  // sGray's grey of pure red: the light of sRGB's red primary (its Y adapted to D50), through the tone
  // curve; the plain luma would be 0.299.
  const float red_grey = color::light::encode(color::light::Curve::Gray, 0.2225f);
  struct Case {
    const char* what;
    color::SampleType depth;
    Rgba colour;
    color::SampleSpace document;
    Rgba want;
    // A tolerance of 0 marks the cases where pattern and document agree and the samples must pass
    // through untouched.
    float within;
  };
  const Case cases[] = {
      {"8-bit in 8-bit RGB", color::SampleType::U8, {mid, 0, 1, 1}, rgb8, {mid, 0, 1, 1}, 0},
      {"8-bit in linear light", color::SampleType::U8, {mid, 0, 1, 1}, deep, {light, 0, 1, 1}, 2e-5f},
      {"32-bit in 8-bit RGB", color::SampleType::F32, {light, 0, 1, 1}, rgb8, {mid, 0, 1, 1}, 2e-5f},
      {"32-bit in linear light", color::SampleType::F32, {light, 0, 1, 1}, deep, {light, 0, 1, 1}, 0},
      {"red in a grey document",
       color::SampleType::U8,
       {1, 0, 0, 1},
       grey8,
       {red_grey, red_grey, red_grey, 1},
       4e-3f},
      {"red in a Duotone document",
       color::SampleType::U8,
       {1, 0, 0, 1},
       color::SampleSpace(color::ColorMode::Duotone, color::SampleType::U8, nullptr),
       {red_grey, red_grey, red_grey, 1},
       4e-3f},
      {"red in a Lab document",
       color::SampleType::U8,
       {1, 0, 0, 1},
       color::SampleSpace(color::ColorMode::Lab, color::SampleType::U8, nullptr),
       {1, 0, 0, 1},
       4e-3f},
      {"32-bit in a Lab document",
       color::SampleType::F32,
       {light, 0, 1, 1},
       color::SampleSpace(color::ColorMode::Lab, color::SampleType::F32, nullptr),
       {mid, 0, 1, 1},
       4e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Rgba> got = pattern::pattern_rgba(pattern_of(c.depth, c.colour), c.document);
    ASSERT_EQ(got.size(), 4u);
    // The last of the four pixels is checked, which also shows that the conversion ran to the end
    // of the tile.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[3][k], c.want[k], c.within) << k;
  }
  const std::vector<doc::Pattern> list{pattern_of(color::SampleType::U8, {1, 0, 0, 1})};
  const PreparedPatterns in_duotone(
      list, color::SampleSpace(color::ColorMode::Duotone, color::SampleType::U8, nullptr));
  // Duotone is prepared as Grayscale, so the green channel of a red pattern carries the grey and
  // not 0.
  EXPECT_EQ(in_duotone.mode(), color::ColorMode::Grayscale);
  EXPECT_NEAR(in_duotone.get("", "p")->texels[0][1], red_grey, 4e-3f);
  // As values (a bevel's texture) a pattern keeps its samples at every depth.
  const std::vector<doc::Pattern> deep_list{pattern_of(color::SampleType::U8, {mid, 0, 1, 1})};
  const PreparedPatterns in_light(deep_list, deep);
  // The same pattern gives two tiles: get decodes 0.50196 to 0.21586 for drawing, while values
  // returns 0.50196 unchanged.
  EXPECT_NEAR(in_light.get("", "p")->texels[0][0], light, 2e-5f);
  EXPECT_FLOAT_EQ(in_light.values("", "p")->texels[0][0], mid);
}

TEST(CorePattern, Placement) {
  // A scale this small is replaced by 1; its plain inverse would be 2000.
  const Placement tiny = Placement::make({}, false, 0, 0, 0.0005, 0);
  EXPECT_EQ(tiny.inv_scale, 1.0);
  const Tile t{4, 4, std::vector<Rgba>(16, Rgba{0, 0, 0, 1})};
  Tile ramp = t;
  for (std::size_t i = 0; i < 16; ++i) ramp.texels[i][0] = static_cast<float>(i % 4) / 4.0f;
  const geom::Rect region{0, 0, 8, 2};
  const auto a = pattern::render(ramp, Placement::make({0, 0, 50, 50}, true, 0, 0, 1, 0), region);
  // When linked, the pattern starts at the layer's corner, so moving layer and region by 10
  // together changes nothing. The tile repeats every 4 pixels and 10 is not a multiple of 4, so a
  // pattern that stayed behind would be 2 texels off.
  const auto b = pattern::render(ramp, Placement::make({10, 0, 60, 50}, true, 0, 0, 1, 0), {10, 0, 18, 2});
  EXPECT_EQ(a, b);
  // When not linked, the layer's corner at 10 is ignored and the pattern starts at the document's
  // origin.
  const auto unlinked = pattern::render(ramp, Placement::make({10, 0, 60, 50}, false, 0, 0, 1, 0), region);
  EXPECT_EQ(a, unlinked);
}

TEST(CorePattern, TheCacheKeepsAtMost64PatternsAndItsBudget) {
  std::vector<doc::Pattern> list;
  for (int i = 0; i < 66; ++i) list.push_back(make_pattern("p" + std::to_string(i), 2, 2, {1, 1, 1, 1}));
  list.push_back(make_pattern("big", 2048, 2049, {0, 1, 0, 1}));
  const PreparedPatterns prepared(list, color::SampleSpace());
  for (int i = 0; i < 66; ++i) ASSERT_NE(prepared.get("", "p" + std::to_string(i)), nullptr);
  EXPECT_EQ(prepared.cached(), 64u);
  // Each small pattern takes 4 texels of 16 bytes, so 64 of them use 4096 bytes. All 66 were
  // served above even though two found no lasting place.
  EXPECT_EQ(prepared.used(), 64u * 4 * 16);
  // An over-budget pattern is still served, and converted once however many tiles ask.
  const auto big = prepared.get("", "big");
  ASSERT_NE(big, nullptr);
  // Comparing pointers proves that the large tile was reused, as a second conversion would give
  // equal texels at another address. It takes 2048 × 2049 × 16 = 67141632 bytes and must not count
  // among the cached ones.
  EXPECT_EQ(prepared.get("", "big"), big);
  EXPECT_EQ(prepared.cached(), 64u);
}

TEST(CorePattern, ConcurrentRequestsShareOneConversion) {
  const std::vector<doc::Pattern> list{make_pattern("p", 64, 64, {0, 0, 1, 1})};
  const PreparedPatterns prepared(list, color::SampleSpace());
  std::shared_ptr<const Tile> a, b;
  {
    // The inner scope joins both threads before a and b are read, so the reads cannot race with
    // the writes.
    std::jthread t1([&] { a = prepared.get("", "p"); });
    std::jthread t2([&] { b = prepared.get("", "p"); });
  }
  EXPECT_EQ(a, b);
  // Two null results would be equal as well, so this check is needed to give the one above its
  // meaning.
  EXPECT_NE(a, nullptr);
}

}  // namespace
}  // namespace ostrel::compose
