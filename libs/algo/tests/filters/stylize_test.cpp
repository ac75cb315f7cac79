#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/parallel.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

constexpr geom::Rect kArea{0, 0, 300, 200};

std::vector<float> run(const raster::Surface& s, const FilterParams& p, std::int32_t side, const geom::Rect& area = kArea) {
  auto out = apply_tiled(s, p, area, area, nullptr, side, std::nullopt);
  EXPECT_TRUE(out) << label(p) << ": " << (out ? "" : out.error().message());
  return out ? out->read_region(area) : std::vector<float>{};
}

// Every filter of these families, with settings that make it do something everywhere.
std::vector<FilterParams> all_filters() {
  return {
      Desaturate{},
      FindEdges{},
      Emboss{135, 3, 100},
      Solarize{},
      TraceContour{128, true},
      Wind{WindMethod::Wind, false, 3},
      Wind{WindMethod::Blast, true, 3},
      Wind{WindMethod::Stagger, false, 3},
      Diffuse{DiffuseMode::Normal, 4},
      Diffuse{DiffuseMode::DarkenOnly, 4},
      Diffuse{DiffuseMode::Anisotropic, 4},
      Tiles{10, 20, TileFill::Inverse, {1, 1, 1, 1}, {0, 0, 0, 1}, 5},
      Crystallize{13, 2},
      Pointillize{9, 2, {1, 1, 1, 1}},
  };
}

// The same bytes for tiles of 64 and 256 pixels and for one worker or many, in RGB with alpha and
// in CMYK and Lab, where the bodies take their mode-specific branches.
TEST(StylizeFilters, TilingAndThreadsDoNotChangeThePixels) {
  for (const PixelFormat f : {test::kRgba8, PixelFormat{ColorMode::Cmyk, SampleType::U8, false},
                              PixelFormat{ColorMode::Lab, SampleType::U16, true}}) {
    const raster::Surface s = test::make_surface(f, kArea);
    const std::vector<float> original = s.read_region(kArea);
    for (const FilterParams& p : all_filters()) {
      SCOPED_TRACE(testing::Message() << label(p) << " mode " << int(f.mode));
      const auto big = run(s, p, 256);
      EXPECT_EQ(run(s, p, 64), big);
      {
        base::WorkerLimit one(1);
        EXPECT_EQ(run(s, p, 64), big);
      }
      EXPECT_NE(big, original);
    }
  }
}

// The body over one window that covers the whole test area, for the edge cases.
std::vector<float> body(const FilterParams& p, const image::Image& w, ColorMode mode, bool alpha,
                        const geom::Rect& bounds = kArea, std::optional<geom::Rect> tile = std::nullopt) {
  return kernel(p, w, tile.value_or(w.rect), FilterContext{bounds, static_cast<std::uint8_t>(mode), alpha});
}

// A flat window over r grown by `pad` on every side, as the framework reads it with a halo.
image::Image flat(const geom::Rect& r, std::vector<float> px, std::int32_t pad = 0) {
  image::Image w;
  w.rect = {r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad};
  w.channels = px.size();
  for (std::size_t i = 0; i < w.rect.area(); ++i) w.samples.insert(w.samples.end(), px.begin(), px.end());
  return w;
}

TEST(StylizeFilters, PointAndEdgeFiltersOnFlatImages) {
  const geom::Rect r{0, 0, 12, 9};
  struct Case {
    FilterParams params;
    ColorMode mode;
    std::vector<float> pixel, want;
  };
  const Case cases[] = {
      {FindEdges{}, ColorMode::Rgb, {0.3f, 0.6f, 0.9f, 0.4f}, {1, 1, 1, 0.4f}},
      {FindEdges{}, ColorMode::Cmyk, {0.3f, 0.6f, 0.9f, 0.2f, 0.4f}, {0, 0, 0, 0, 0.4f}},
      {Emboss{30, 0.4f, 250}, ColorMode::Rgb, {0.3f, 0.6f, 0.9f, 0.4f}, {0.5f, 0.5f, 0.5f, 0.4f}},
      {TraceContour{100, true}, ColorMode::Rgb, {0.3f, 0.6f, 0.9f, 0.4f}, {1, 1, 1, 0.4f}},
      {TraceContour{100, false}, ColorMode::Cmyk, {0.3f, 0.6f, 0.9f, 0.2f, 0.4f}, {0, 0, 0, 0, 0.4f}},
      {Solarize{}, ColorMode::Rgb, {0.5f, 0.75f, 0.25f, 0.9f}, {0.5f, 0.25f, 0.25f, 0.9f}},
      {Solarize{}, ColorMode::Cmyk, {0.5f, 0.75f, 0.25f, 0.0f, 0.9f}, {0.5f, 0.75f, 0.75f, 1.0f, 0.9f}},
      {Desaturate{}, ColorMode::Rgb, {1, 0, 0, 0.7f}, {0.299f, 0.299f, 0.299f, 0.7f}},
  };
  for (const Case& c : cases) {
    const auto w = flat(r, c.pixel, 4);
    const auto got = body(c.params, w, c.mode, true, r, r);
    ASSERT_EQ(got.size(), r.area() * c.pixel.size()) << label(c.params);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], c.want[i % c.want.size()], 1e-6f) << label(c.params) << " mode " << int(c.mode) << " " << i;
    }
  }
}

TEST(StylizeFilters, TraceContourAndEmbossFollowTheirNeighbours) {
  // A one-pixel bright vertical line at x = 5 on black, grey.
  const geom::Rect r{0, 0, 11, 6};
  image::Image w = flat(r, {0.0f});
  for (std::int32_t y = 0; y < 6; ++y) w.samples[static_cast<std::size_t>(y) * 11 + 5] = 1.0f;
  const auto upper = body(TraceContour{128, true}, w, ColorMode::Grayscale, false, r);
  const auto lower = body(TraceContour{128, false}, w, ColorMode::Grayscale, false, r);
  const auto none = body(TraceContour{255, true}, w, ColorMode::Grayscale, false, r);
  for (std::int32_t y = 0; y < 6; ++y) {
    for (std::int32_t x = 0; x < 11; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * 11 + static_cast<std::size_t>(x);
      EXPECT_EQ(upper[i], x == 5 ? 0.0f : 1.0f) << x;
      EXPECT_EQ(lower[i], x == 4 || x == 6 ? 0.0f : 1.0f) << x;
      EXPECT_EQ(none[i], 1.0f);
    }
  }
  // Emboss at angle 0 compares the pixels right and left: left of the line brighter, right darker.
  const auto relief = body(Emboss{0, 1, 100}, w, ColorMode::Grayscale, false, r);
  EXPECT_FLOAT_EQ(relief[4], 1.0f);
  EXPECT_FLOAT_EQ(relief[6], 0.0f);
  EXPECT_FLOAT_EQ(relief[5], 0.5f);
  EXPECT_FLOAT_EQ(relief[1], 0.5f);
}

TEST(StylizeFilters, WindStreaksRunDownwindOfEdgesOnly) {
  // A dark vertical line at x = 20 on white.
  const geom::Rect r{0, 0, 60, 40};
  image::Image w = flat(r, {1.0f, 1.0f, 1.0f});
  for (std::int32_t y = 0; y < 40; ++y)
    for (std::size_t k = 0; k < 3; ++k) w.samples[(static_cast<std::size_t>(y) * 60 + 20) * 3 + k] = 0.0f;
  const auto out = body(Wind{WindMethod::Wind, false, 7}, w, ColorMode::Rgb, false, r);
  bool streaked = false;
  for (std::int32_t y = 0; y < 40; ++y) {
    for (std::int32_t x = 0; x < 60; ++x) {
      const float v = out[(static_cast<std::size_t>(y) * 60 + static_cast<std::size_t>(x)) * 3];
      if (x < 20 || x > 20 + 16) EXPECT_EQ(v, 1.0f) << x << "," << y;
      if (x > 20 && v < 1.0f) streaked = true;
    }
  }
  EXPECT_TRUE(streaked);
  // A flat image gives wind and blast nothing to streak.
  const auto plain = flat(r, {0.4f, 0.2f, 0.1f});
  EXPECT_EQ(body(Wind{WindMethod::Blast, true, 7}, plain, ColorMode::Rgb, false, r), plain.samples);
}

TEST(StylizeFilters, DiffuseModesKeepTheirPromises) {
  const auto w = test::make_window({0, 0, 40, 30}, 4, true);
  const auto luma = [](const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; };
  const auto darker = body(Diffuse{DiffuseMode::DarkenOnly, 1}, w, ColorMode::Rgb, true, w.rect);
  const auto lighter = body(Diffuse{DiffuseMode::LightenOnly, 1}, w, ColorMode::Rgb, true, w.rect);
  bool changed = false;
  for (std::size_t i = 0; i < w.samples.size(); i += 4) {
    EXPECT_LE(luma(&darker[i]), luma(&w.samples[i]));
    EXPECT_GE(luma(&lighter[i]), luma(&w.samples[i]));
    // A visible pixel never takes a fully transparent neighbour.
    if (w.samples[i + 3] > 0) EXPECT_GT(darker[i + 3], 0.0f);
    changed = changed || darker[i] != w.samples[i];
  }
  EXPECT_TRUE(changed);
  // Anisotropic on two flat halves: each pixel finds its twin on its own side.
  image::Image two = flat({0, 0, 20, 10}, {0.2f});
  for (std::size_t i = 0; i < two.samples.size(); ++i)
    if (i % 20 >= 10) two.samples[i] = 0.9f;
  EXPECT_EQ(body(Diffuse{DiffuseMode::Anisotropic, 3}, two, ColorMode::Grayscale, false, {0, 0, 20, 10}),
            two.samples);
}

TEST(StylizeFilters, TilesWithoutOffsetAndCountOne) {
  const raster::Surface s = test::make_surface(test::kRgba8, kArea);
  for (TileFill fill : {TileFill::Background, TileFill::Inverse}) {
    const FilterParams p = Tiles{7, 0, fill, {1, 0, 0, 1}, {0, 1, 0, 1}, 9};
    EXPECT_EQ(run(s, p, 64), s.read_region(kArea));
  }
  // Count 1 on 300 × 200: tiles of 200, the second one partly outside; a foreground fill shows
  // only in gaps, which open where the tiles moved.
  const auto out = run(s, Tiles{1, 30, TileFill::Foreground, {1, 0, 0, 1}, {0, 1, 0, 1}, 9}, 128);
  std::size_t red = 0;
  for (std::size_t i = 0; i < out.size(); i += 4) red += out[i] == 1 && out[i + 1] == 0 && out[i + 2] == 0;
  EXPECT_GT(red, 0u);
  EXPECT_LT(red, kArea.area() / 2);
}

TEST(StylizeFilters, CrystallizeCellsAreFlatAndPointillizeKeepsAlpha) {
  const geom::Rect r{0, 0, 50, 40};
  const auto w = flat(r, {0.2f, 0.4f, 0.6f, 1.0f}, 30);
  EXPECT_EQ(body(Crystallize{8, 1}, w, ColorMode::Rgb, true, r, r), flat(r, {0.2f, 0.4f, 0.6f, 1.0f}).samples);
  // A cell size below 2 is 2.
  const auto tex = test::make_window({0, 0, 50, 40}, 4, true);
  EXPECT_EQ(body(Crystallize{0.5f, 1}, tex, ColorMode::Rgb, true, tex.rect),
            body(Crystallize{2, 1}, tex, ColorMode::Rgb, true, tex.rect));
  // Cells whose site lies outside the image still take a colour: the alpha-weighted mean.
  const auto inner = flat(r, {0.2f, 0.4f, 0.6f, 1.0f});
  const auto shifted = body(Crystallize{9, 1}, inner, ColorMode::Rgb, true, r);
  for (std::size_t i = 0; i < shifted.size(); i += 4) ASSERT_NEAR(shifted[i + 1], 0.4f, 1e-6f);
  // Pointillize with a transparent background: between dots a pixel keeps its own alpha.
  const auto dots = body(Pointillize{12, 3, {1, 1, 1, 0}}, w, ColorMode::Rgb, true, r, r);
  std::size_t background = 0;
  for (std::size_t i = 0; i < dots.size(); i += 4) {
    EXPECT_EQ(dots[i + 3], 1.0f);
    background += dots[i] == 1.0f && dots[i + 1] == 1.0f;
  }
  EXPECT_GT(background, 0u);
}

}  // namespace
}  // namespace ostrel::algo
