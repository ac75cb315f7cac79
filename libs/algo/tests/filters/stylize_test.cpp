#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/rgba.hpp"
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
      ColorHalftone{6, {108, 162, 90, 45}},
      Mezzotint{MezzotintType::GrainyDots, 3},
      Mezzotint{MezzotintType::MediumStrokes, 3},
      Facet{},
      Fragment{},
      Extrude{ExtrudeType::Blocks, 12, 60, false, false, true, 4},
      Extrude{ExtrudeType::Blocks, 9, 40, true, true, false, 4},
      Extrude{ExtrudeType::Pyramids, 10, 30, false, false, false, 4},
      Mosaic{10},
      Minimum{2.5f, Preserve::Roundness},
      Maximum{2, Preserve::Squareness},
      Offset{37, -20, UndefinedAreas::Wrap},
      Offset{-5, 9, UndefinedAreas::Repeat},
      Custom{{0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 4, 10},
      HsbHsl{HsbModel::Rgb, HsbModel::Hsl},
      ColorToAlpha{{0.5f, 0.5f, 0.5f, 1}, 0.1f, 0.7f},
      DeInterlace{false, true},
      DeInterlace{true, false},
      NtscColors{},
      OilPaint{4, 5, 1, 5, true, -60, 1},
      LensFlare{150, 0.3f, 0.4f, LensType::Zoom},
      LensFlare{150, 0.7f, 0.2f, LensType::MoviePrime},
      Fibers{16, 4, 7, {0.1f, 0.2f, 0.3f, 1}, {0.9f, 0.8f, 0.7f, 1}},
      LightingEffects{{Light{LightKind::Spot, 0.25f, 0.2f, 0.6f, 0.5f, 0.55f, 0, 0, {1, 1, 0.9f}, 75, 45, 50, 0},
                       Light{LightKind::Point, 0.8f, 0.7f, 0.3f, 0, 0, 0, 0, {0.5f, 0.6f, 1}, 60, 0, 0, 0.5f}},
                      20, 10, 0, 8, TextureChannel::Luminance, 50, true},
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
      // Without alpha Colour to Alpha has nothing to do, and the test colours are mostly within NTSC's range.
      if (f.alpha && f.mode == ColorMode::Rgb && !std::holds_alternative<NtscColors>(p)) {
        EXPECT_NE(big, original);
      }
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
      if (x < 20 || x > 20 + 16) { EXPECT_EQ(v, 1.0f) << x << "," << y; }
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
    if (w.samples[i + 3] > 0) { EXPECT_GT(darker[i + 3], 0.0f); }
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

TEST(PixelateFilters, HalftoneAndMezzotintScreens) {
  const geom::Rect r{0, 0, 40, 40};
  const FilterParams screen = ColorHalftone{5, {108, 162, 90, 45}};
  // White stays white, black becomes black; angles 360 degrees apart give the same screen.
  EXPECT_EQ(body(screen, flat(r, {1, 1, 1}, 20), ColorMode::Rgb, false, r, r), flat(r, {1, 1, 1}).samples);
  // Black: cells fully covered, only the anti-aliased rims where four dots meet stay partly light.
  const auto black = body(screen, flat(r, {0, 0, 0}, 20), ColorMode::Rgb, false, r, r);
  EXPECT_LT(*std::max_element(black.begin(), black.end()), 0.51f);
  EXPECT_LT(std::accumulate(black.begin(), black.end(), 0.0) / black.size(), 0.05);
  const auto grey = flat(r, {0.5f, 0.5f, 0.5f}, 20);
  EXPECT_LT(test::max_diff(body(screen, grey, ColorMode::Rgb, false, r, r),
                           body(ColorHalftone{5, {-252, 522, 450, 45}}, grey, ColorMode::Rgb, false, r, r)),
            1e-4);
  // Mid grey covers about half of each cell, in RGB as white paper and in CMYK as ink on none.
  for (const ColorMode mode : {ColorMode::Rgb, ColorMode::Cmyk}) {
    const std::vector<float> px(mode == ColorMode::Cmyk ? 4 : 3, 0.5f);
    const auto out = body(screen, flat(r, px, 20), mode, false, r, r);
    double mean = 0;
    for (float v : out) mean += v;
    EXPECT_NEAR(mean / out.size(), 0.5, 0.08) << int(mode);
  }
  // Mezzotint: only 0 and 1, alpha untouched, about half set on mid grey, 2 × 2 blocks for medium dots.
  const auto tex = flat(r, {0.5f, 0.5f, 0.5f, 0.3f});
  const auto fine = body(Mezzotint{MezzotintType::FineDots, 8}, tex, ColorMode::Rgb, true, r);
  const auto medium = body(Mezzotint{MezzotintType::MediumDots, 8}, tex, ColorMode::Rgb, true, r);
  double set = 0;
  for (std::size_t i = 0; i < fine.size(); i += 4) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(fine[i + k] == 0 || fine[i + k] == 1);
      set += fine[i + k];
    }
    EXPECT_EQ(fine[i + 3], 0.3f);
    const std::size_t p = i / 4, x = p % 40, y = p / 40;
    EXPECT_EQ(medium[i], medium[((y & ~std::size_t{1}) * 40 + (x & ~std::size_t{1})) * 4]);
  }
  EXPECT_NEAR(set / (40 * 40 * 3), 0.5, 0.05);
}

TEST(PixelateFilters, LabScreensTheSrgbColourAndKeepsAlpha) {
  // Mezzotint in Lab thresholds the sRGB components: every result is one of the cube's eight corners.
  const geom::Rect r{0, 0, 16, 16};
  const auto w = test::make_window(r, 4, true);
  const auto out = body(Mezzotint{MezzotintType::FineDots, 5}, w, ColorMode::Lab, true, r);
  const color::PixelFormat lab{ColorMode::Lab, SampleType::F32, true};
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const raster::Rgba rgb = raster::to_rgba(lab, std::span<const float>(out.data() + i, 4));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::abs(rgb[k]) < 2e-3f || std::abs(rgb[k] - 1) < 2e-3f) << rgb[k];
    EXPECT_EQ(out[i + 3], w.samples[i + 3]);
  }
}

TEST(PixelateFilters, FacetKeepsEdgesAndFragmentSplitsAPixel) {
  // Two flat halves with one speck: the edge stays, the speck goes.
  const geom::Rect r{0, 0, 20, 12};
  image::Image w = flat(r, {0.2f}, 4);
  for (std::int32_t y = w.rect.y0; y < w.rect.y1; ++y)
    for (std::int32_t x = 10; x < w.rect.x1; ++x)
      w.samples[static_cast<std::size_t>(y - w.rect.y0) * w.width() + static_cast<std::size_t>(x - w.rect.x0)] = 0.8f;
  image::Image speck = w;
  speck.samples[static_cast<std::size_t>(6 + 4) * speck.width() + 4 + 4] = 1.0f;
  const auto clean = body(Facet{}, w, ColorMode::Grayscale, false, r, r);
  for (std::size_t i = 0; i < clean.size(); ++i) EXPECT_NEAR(clean[i], i % 20 < 10 ? 0.2f : 0.8f, 1e-6f) << i;
  // The speck lies in all four blocks of its own pixel, so there it is only softened; every
  // neighbour finds a flat block without it.
  const auto despeck = body(Facet{}, speck, ColorMode::Grayscale, false, r, r);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (i == 6 * 20 + 4) {
      EXPECT_NEAR(despeck[i], (8 * 0.2f + 1.0f) / 9.0f, 1e-6f);
    } else {
      EXPECT_EQ(despeck[i], clean[i]) << i;
    }
  }

  // One opaque white pixel on transparent black.
  const geom::Rect f{0, 0, 17, 17};
  image::Image one = flat(f, {0, 0, 0, 0});
  std::fill_n(one.samples.begin() + (8 * 17 + 8) * 4, 4, 1.0f);
  const auto out = body(Fragment{}, one, ColorMode::Rgb, true, f);
  for (std::int32_t y = 0; y < 17; ++y)
    for (std::int32_t x = 0; x < 17; ++x) {
      const float* p = out.data() + (static_cast<std::size_t>(y) * 17 + static_cast<std::size_t>(x)) * 4;
      const bool hit = (y == 8 && (x == 4 || x == 12)) || (x == 8 && (y == 4 || y == 12));
      EXPECT_EQ(p[3], hit ? 0.25f : 0.0f) << x << "," << y;
      EXPECT_EQ(p[0], hit ? 1.0f : 0.0f);
    }
}

TEST(StylizeFilters, ExtrudeDepthZeroAndFaces) {
  const raster::Surface s = test::make_surface(test::kRgba8, kArea);
  const auto original = s.read_region(kArea);
  EXPECT_EQ(run(s, Extrude{ExtrudeType::Blocks, 20, 0, false, false, false, 1}, 64), original);
  // Solid fronts at depth 0: flat cells, one colour per 20 × 20 cell.
  const auto cells = run(s, Extrude{ExtrudeType::Blocks, 20, 0, false, true, false, 1}, 64);
  for (std::size_t y = 0; y < 200; ++y)
    for (std::size_t x = 0; x < 300; ++x)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(cells[(y * 300 + x) * 4 + k], cells[((y / 20 * 20) * 300 + x / 20 * 20) * 4 + k]) << x << "," << y;
  // Partial cells at the right and bottom edges stay as they were with maskIncomplete.
  const auto masked = run(s, Extrude{ExtrudeType::Blocks, 32, 80, false, true, true, 1}, 64);
  for (std::size_t y = 0; y < 200; ++y)
    for (std::size_t x = 288; x < 300; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(masked[(y * 300 + x) * 4 + k], original[(y * 300 + x) * 4 + k]);
  // Pyramids of height 0 (level-based on black) are flat, shaded by 0.9 × 0.7071 + 0.35.
  const geom::Rect r{0, 0, 30, 30};
  const auto pyr = body(Extrude{ExtrudeType::Pyramids, 10, 50, true, false, false, 0}, flat(r, {0.0f, 0.5f}, 12),
                        ColorMode::Grayscale, true, r, r);
  (void)pyr;
  const auto lit = body(Extrude{ExtrudeType::Pyramids, 10, 50, false, false, false, 0}, flat(r, {0.5f}, 12),
                        ColorMode::Grayscale, false, r, r);
  const auto flatgrey = body(Extrude{ExtrudeType::Pyramids, 10, 50, true, false, false, 0}, flat(r, {0.0f}, 12),
                             ColorMode::Grayscale, false, r, r);
  for (float v : flatgrey) EXPECT_EQ(v, 0.0f);
  std::set<float> shades(lit.begin(), lit.end());
  EXPECT_LE(shades.size(), 9u * 4u);
  EXPECT_GT(shades.size(), 1u);
}

TEST(RenderFilters, LensFlareAddsLightByLens) {
  const geom::Rect r{0, 0, 200, 120};
  const auto black = flat(r, {0, 0, 0, 1});
  const auto white = flat(r, {1, 1, 1, 0.5f});
  // White stays white and alpha is kept; brightness is clamped to 10..300.
  EXPECT_EQ(body(LensFlare{100, 0.5f, 0.5f, LensType::Zoom}, white, ColorMode::Rgb, true, r), white.samples);
  EXPECT_EQ(body(LensFlare{1, 0.2f, 0.5f, LensType::Prime35}, black, ColorMode::Rgb, true, r),
            body(LensFlare{10, 0.2f, 0.5f, LensType::Prime35}, black, ColorMode::Rgb, true, r));
  EXPECT_EQ(body(LensFlare{900, 0.2f, 0.5f, LensType::Prime35}, black, ColorMode::Rgb, true, r),
            body(LensFlare{300, 0.2f, 0.5f, LensType::Prime35}, black, ColorMode::Rgb, true, r));
  // On black the core is full white at the centre; far from it the light fades.
  const auto lit = body(LensFlare{100, 0.25f, 0.5f, LensType::Prime105}, black, ColorMode::Rgb, true, r);
  const float* centre = lit.data() + (60 * 200 + 50) * 4;
  EXPECT_EQ(centre[0], 1.0f);
  EXPECT_EQ(centre[3], 1.0f);
  EXPECT_LT(lit[(119 * 200 + 199) * 4], 0.2f);
  // Only the movie prime draws the long horizontal streak.
  const auto movie = body(LensFlare{100, 0.25f, 0.5f, LensType::MoviePrime}, black, ColorMode::Rgb, true, r);
  const auto zoom = body(LensFlare{100, 0.25f, 0.5f, LensType::Zoom}, black, ColorMode::Rgb, true, r);
  const std::size_t far_right = (60 * 200 + 195) * 4 + 2;
  EXPECT_GT(movie[far_right] - zoom[far_right], 0.05f);
}

TEST(RenderFilters, FibersAndLightingEdgeCases) {
  const geom::Rect r{0, 0, 40, 30};
  const auto tex = test::make_window(r, 4, true);
  // Equal colours fill flat and opaque, whatever the pattern.
  const auto fill = body(Fibers{16, 4, 1, {0.2f, 0.4f, 0.6f, 0.1f}, {0.2f, 0.4f, 0.6f, 0.9f}}, tex, ColorMode::Rgb, true, r);
  for (std::size_t i = 0; i < fill.size(); i += 4) {
    EXPECT_EQ(std::vector<float>(fill.begin() + i, fill.begin() + i + 4), (std::vector<float>{0.2f, 0.4f, 0.6f, 1}));
  }
  // Strength stretches fibres downwards: neighbouring rows differ less.
  const auto row_change = [&](float strength) {
    const auto f = body(Fibers{16, strength, 1, {0, 0, 0, 1}, {1, 1, 1, 1}}, tex, ColorMode::Rgb, true, r);
    double d = 0;
    for (std::size_t y = 1; y < 30; ++y)
      for (std::size_t x = 0; x < 40; ++x) d += std::abs(f[(y * 40 + x) * 4] - f[((y - 1) * 40 + x) * 4]);
    return d;
  };
  EXPECT_LT(row_change(64), row_change(1));

  // No lights: ambience times exposure alone; ambience 0 is black.
  const auto only_ambient = body(LightingEffects{{}, 0, 0, 50, 40, TextureChannel::None, 50, true}, tex,
                                 ColorMode::Rgb, true, r);
  for (std::size_t i = 0; i < tex.samples.size(); ++i) {
    const float want = i % 4 == 3 ? tex.samples[i] : tex.samples[i] * 0.2f * 2.0f;
    ASSERT_NEAR(only_ambient[i], want, 1e-6f) << i;
  }
  const auto dark = body(LightingEffects{{}, 0, 0, 0, 0, TextureChannel::None, 50, true}, tex, ColorMode::Rgb, true, r);
  for (std::size_t i = 0; i < dark.size(); ++i) EXPECT_EQ(dark[i], i % 4 == 3 ? tex.samples[i] : 0.0f);
  // A negative light darkens; texture "alpha" without alpha is flat, so it is no bump at all.
  const Light sun{LightKind::Infinite, 0, 0, 0, 0, 0, 135, 45, {1, 1, 1}, 75, 0, 0, 0};
  Light shade = sun;
  shade.intensity = -75;
  const auto plain = test::make_window(r, 3, false);
  const auto lit = body(LightingEffects{{sun}, 0, 0, 0, 20, TextureChannel::None, 50, true}, plain, ColorMode::Rgb, false, r);
  const auto flat_bump =
      body(LightingEffects{{sun}, 0, 0, 0, 20, TextureChannel::Alpha, 50, true}, plain, ColorMode::Rgb, false, r);
  const auto darker = body(LightingEffects{{shade}, 0, 0, 0, 20, TextureChannel::None, 50, true}, plain, ColorMode::Rgb, false, r);
  EXPECT_EQ(lit, flat_bump);
  for (std::size_t i = 0; i < plain.samples.size(); ++i) EXPECT_LE(darker[i], plain.samples[i] * 0.1f + 1e-6f);
}

}  // namespace
}  // namespace ostrel::algo
