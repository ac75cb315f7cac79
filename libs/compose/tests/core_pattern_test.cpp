#include <gtest/gtest.h>

#include <thread>

#include "core_fixtures.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose {
namespace {

using pattern::Placement;
using pattern::PreparedPatterns;
using pattern::Tile;

doc::Pattern make_pattern(std::string name, std::uint32_t w, std::uint32_t h, const Rgba& c) {
  raster::Surface s(testing::kRgbaF);
  if (w > 0 && h > 0) {
    s.fill_rect({0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)},
                std::array<float, 4>{c[0], c[1], c[2], c[3]});
  }
  return doc::Pattern(std::move(name), std::move(s), w, h);
}

TEST(CorePattern, UnusablePatternsGiveNoTile) {
  const std::vector<doc::Pattern> list{make_pattern("empty", 0, 10, {1, 0, 0, 1})};
  EXPECT_FALSE(Tile::make(list[0]).has_value());
  const PreparedPatterns prepared(list, color::ColorMode::Rgb);
  EXPECT_EQ(prepared.get("", "empty"), nullptr);
  EXPECT_EQ(prepared.get("", "missing"), nullptr);
  doc::Pattern huge = make_pattern("huge", 0, 0, {0, 0, 0, 0});
  huge.width = 8193;
  huge.height = 8192;
  EXPECT_FALSE(Tile::make(huge).has_value());
  EXPECT_TRUE(pattern::pattern_rgba(huge, color::ColorMode::Rgb).empty());
}

TEST(CorePattern, SamplingWrapsAround) {
  Tile t{4, 1, {{0, 0, 0, 1}, {0.25f, 0, 0, 1}, {0.5f, 0, 0, 1}, {1, 0, 0, 1}}};
  EXPECT_EQ(t.sample(-0.5, 0.5), Rgba({1, 0, 0, 1}));
  EXPECT_EQ(t.sample(4.5, 0.5), Rgba({0, 0, 0, 1}));
  EXPECT_EQ(t.sample(1.5, 0.5), Rgba({0.25f, 0, 0, 1}));
  testing::expect_near(t.sample(2.0, 0.5), {0.375f, 0, 0, 1});
  EXPECT_EQ(Tile{}.sample(0, 0), Rgba({0, 0, 0, 0}));
  // Premultiplied texels come back straight.
  Tile half{1, 1, {{0.25f, 0.125f, 0, 0.5f}}};
  EXPECT_EQ(half.sample(0.5, 0.5), Rgba({0.5f, 0.25f, 0, 0.5f}));
}

TEST(CorePattern, ReducedToTheDocumentGamut) {
  const doc::Pattern p = make_pattern("red", 2, 2, {1, 0, 0, 1});
  const auto grey = pattern::pattern_rgba(p, color::ColorMode::Grayscale)[0];
  EXPECT_NEAR(grey[0], 0.299f, 1e-6f);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(pattern::pattern_rgba(p, color::ColorMode::Rgb)[0], Rgba({1, 0, 0, 1}));
  EXPECT_EQ(pattern::pattern_rgba(p, color::ColorMode::Lab)[0], Rgba({1, 0, 0, 1}));
  const std::vector<doc::Pattern> list{p};
  const PreparedPatterns in_duotone(list, color::ColorMode::Duotone);
  EXPECT_EQ(in_duotone.mode(), color::ColorMode::Grayscale);
  EXPECT_NEAR(in_duotone.get("", "red")->texels[0][1], 0.299f, 1e-6f);
}

TEST(CorePattern, Placement) {
  const Placement tiny = Placement::make({}, false, 0, 0, 0.0005, 0);
  EXPECT_EQ(tiny.inv_scale, 1.0);
  const Tile t{4, 4, std::vector<Rgba>(16, Rgba{0, 0, 0, 1})};
  Tile ramp = t;
  for (std::size_t i = 0; i < 16; ++i) ramp.texels[i][0] = static_cast<float>(i % 4) / 4.0f;
  const geom::Rect region{0, 0, 8, 2};
  const auto a = pattern::render(ramp, Placement::make({0, 0, 50, 50}, true, 0, 0, 1, 0), region);
  const auto b = pattern::render(ramp, Placement::make({10, 0, 60, 50}, true, 0, 0, 1, 0), {10, 0, 18, 2});
  EXPECT_EQ(a, b);
  const auto unlinked = pattern::render(ramp, Placement::make({10, 0, 60, 50}, false, 0, 0, 1, 0), region);
  EXPECT_EQ(a, unlinked);
}

TEST(CorePattern, TheCacheKeepsAtMost64PatternsAndItsBudget) {
  std::vector<doc::Pattern> list;
  for (int i = 0; i < 66; ++i) list.push_back(make_pattern("p" + std::to_string(i), 2, 2, {1, 1, 1, 1}));
  list.push_back(make_pattern("big", 2048, 2049, {0, 1, 0, 1}));
  const PreparedPatterns prepared(list, color::ColorMode::Rgb);
  for (int i = 0; i < 66; ++i) ASSERT_NE(prepared.get("", "p" + std::to_string(i)), nullptr);
  EXPECT_EQ(prepared.cached(), 64u);
  EXPECT_EQ(prepared.used(), 64u * 4 * 16);
  // An over-budget pattern is still served, and converted once however many tiles ask.
  const auto big = prepared.get("", "big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(prepared.get("", "big"), big);
  EXPECT_EQ(prepared.cached(), 64u);
}

TEST(CorePattern, ConcurrentRequestsShareOneConversion) {
  const std::vector<doc::Pattern> list{make_pattern("p", 64, 64, {0, 0, 1, 1})};
  const PreparedPatterns prepared(list, color::ColorMode::Rgb);
  std::shared_ptr<const Tile> a, b;
  {
    std::jthread t1([&] { a = prepared.get("", "p"); });
    std::jthread t2([&] { b = prepared.get("", "p"); });
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, nullptr);
}

}  // namespace
}  // namespace ostrel::compose
