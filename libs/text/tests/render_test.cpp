#include "ostrel/text/render.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "fixtures.hpp"
#include "layout_test_fonts.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/text/engine.hpp"
#include "render_bands.hpp"

namespace ostrel::text::render {
namespace {

// Three glyphs of the fixture font at 20 px per em ('d' is a box 50..450 × 0..750 units, so 8 × 15
// pixels), the middle one bold in another colour, and an underline.
TextLayout sample() {
  TextLayout layout;
  GlyphFace face;
  face.font = testing::fixture("fixture_sans_regular.ttf");
  face.size = 20;
  layout.faces.push_back(face);
  layout.styles.resize(2);
  layout.styles[1].faux_bold = true;
  layout.styles[1].color = color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1};
  auto d = *Face::open(face.font)->glyph(U'd');
  auto a = *Face::open(face.font)->glyph(U'A');
  layout.glyphs = {{0, d, 0, 20, 0, 0}, {0, a, 10, 20, 1, 0}, {0, d, 25, 20, 0, 0}};
  layout.decorations = {{0, 22, 35, 23, 0}};
  return layout;
}

TEST(TextRender, InkRectHoldsGlyphsBoldCopiesAndDecorations) {
  TextLayout layout = sample();
  // 'd' at x 0: ink 1..9 across, 5..20 down; the underline 0..35; bold 'A' grows by 0.72 px; the underline
  // reaches y 23.
  EXPECT_EQ(ink_rect_warped(layout, {}, nullptr), (std::array<std::int32_t, 4>{-1, 4, 36, 24}));
  EXPECT_EQ(ink_rect_warped(layout, {1, 0, 0, 1, 100.5, -3}, nullptr),
            (std::array<std::int32_t, 4>{99, 1, 137, 21}));
  EXPECT_EQ(ink_rect_warped(TextLayout{}, {}, nullptr), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  // A transform that puts the ink beyond 2^28 pixels gives no rectangle, not a huge one.
  EXPECT_EQ(ink_rect_warped(layout, {1e8, 0, 0, 1, 0, 0}, nullptr),
            (std::array<std::int32_t, 4>{0, 0, 0, 0}));
}

TEST(TextRender, BandedPassesEqualOneWholePassForAnyWorkerCount) {
  TextLayout layout = sample();
  const auto r = ink_rect_warped(layout, {}, nullptr);
  const auto w = std::uint32_t(r[2] - r[0]), h = std::uint32_t(r[3] - r[1]);
  const raster::Affine t{1, 0, 0, 1, -double(r[0]), -double(r[1])};
  for (const color::Color* c : {&layout.styles[0].color, &layout.styles[1].color}) {
    for (int dir : {-1, 0, 5}) {
      const Pass pass{c, dir};
      raster::Coverage whole(w, h);
      draw_pass(layout, t, whole, nullptr, pass);
      const auto expected = std::move(whole).finish();
      auto banded = [&](std::size_t workers) {
        base::WorkerLimit limit(workers);
        std::vector<float> out(expected.size());
        raster::in_bands(
            w, h, 3,
            [&](raster::Coverage& cov, std::uint32_t y0) {
              draw_pass(layout, compose({1, 0, 0, 1, 0, -double(y0)}, t), cov, nullptr, pass);
            },
            [&](std::uint32_t y0, std::uint32_t, const std::vector<float>& cov) {
              std::copy(cov.begin(), cov.end(), out.begin() + std::ptrdiff_t(y0) * w);
            });
        return out;
      };
      const auto one = banded(1);
      EXPECT_EQ(one, banded(8));
      for (std::size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], expected[i], 1e-4) << i;
      const double ink = std::accumulate(expected.begin(), expected.end(), 0.0);
      // Black: two boxes of 8 × 15 and the 35 × 1 underline; red: only shifted copies of the bold 'A'.
      if (c == &layout.styles[0].color) {
        EXPECT_NEAR(ink, dir < 0 ? 2 * 120 + 35 : 0, 1e-3) << dir;
      } else {
        EXPECT_NEAR(ink, dir < 0 ? 0 : 0.6 * 0.7 / 2 * 400, 1e-3) << dir;
      }
    }
  }
}

using doc::text::AntiAlias;
constexpr color::PixelFormat kRgb8{color::ColorMode::Rgb, color::SampleType::U8, false};

std::vector<float> pixel(const ostrel::raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> v(s.format().channels());
  s.read_pixel(x, y, v);
  return v;
}

// One glyph of each style drawn on the same spot, so the style order decides what lies on top.
TextLayout stacked(const std::vector<color::Color>& colors) {
  TextLayout layout;
  GlyphFace face;
  face.font = testing::fixture("fixture_sans_regular.ttf");
  face.size = 20;
  layout.faces.push_back(face);
  const auto d = *Face::open(face.font)->glyph(U'd');
  for (std::uint32_t i = 0; i < colors.size(); ++i) {
    layout.styles.emplace_back().color = colors[i];
    layout.glyphs.push_back({0, d, 0, 20, i, 0});
  }
  return layout;
}

TEST(TextRaster, InkLandsWhereTheGlyphsAreAndNowhereElse) {
  const auto drawn = rasterize_warped(sample(), {1, 0, 0, 1, 100, 50}, kRgb8, AntiAlias::Sharp, nullptr);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->rect, (geom::Rect{99, 54, 136, 74}));
  EXPECT_TRUE(drawn->surface.format().alpha);
  // Inside the first 'd' (1..9 × 5..20 in layout space): opaque black.
  EXPECT_EQ(pixel(drawn->surface, 105, 62), (std::vector<float>{0, 0, 0, 1}));
  // The underline (y 22..23) under the gap between the glyphs.
  EXPECT_EQ(pixel(drawn->surface, 123, 72), (std::vector<float>{0, 0, 0, 1}));
  // The bold 'A' is red and drawn only as its eight shifted copies.
  bool red = false;
  for (std::int32_t y = 54; y < 74; ++y)
    for (std::int32_t x = 109; x < 124; ++x) {
      const auto p = pixel(drawn->surface, x, y);
      red = red || (p[3] > 0 && p[0] == 1 && p[1] == 0);
    }
  EXPECT_TRUE(red);
  // Between the glyphs above the underline, and outside the ink rectangle: nothing.
  EXPECT_EQ(pixel(drawn->surface, 100, 56), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(drawn->surface, 300, 300), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(drawn->surface.content_bounds().intersect(drawn->rect), drawn->surface.content_bounds());

  // Glyphs far apart: the tiles between them hold no ink and are not stored.
  TextLayout apart = sample();
  apart.glyphs[2].x = 2000;
  apart.decorations.clear();
  const auto wide = rasterize_warped(apart, {}, kRgb8, AntiAlias::Sharp, nullptr);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->rect.x1, 2010);
  EXPECT_FALSE(wide->surface.has_tiles_in({300, 0, 1700, 30}));
  EXPECT_EQ(pixel(wide->surface, 2005, 12), (std::vector<float>{0, 0, 0, 1}));
}

TEST(TextRaster, BandsGiveTheSameSurfaceForAnyWorkerCount) {
  // Scaled so that the ink is several bands high and several tiles wide.
  const raster::Affine big{40, 0, 0, 40, 7.25, -3.5};
  auto render = [&](std::size_t workers) {
    base::WorkerLimit limit(workers);
    return rasterize_warped(sample(), big, kRgb8, AntiAlias::Smooth, nullptr);
  };
  const auto one = render(1), eight = render(8);
  ASSERT_TRUE(one && eight);
  EXPECT_EQ(one->rect, eight->rect);
  EXPECT_TRUE(one->surface == eight->surface);
  EXPECT_GT(one->rect.height(), 700u);
  // Middle of the first 'd' box, and of the underline, at 40 times the size.
  EXPECT_EQ(pixel(one->surface, 7 + 5 * 40, -3 + 12 * 40), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(one->surface, 7 + 22 * 40, -3 + 22 * 40 + 20), (std::vector<float>{0, 0, 0, 1}));
}

TEST(TextRaster, BandedAlphaIsTheCoverageOfOneWholePass) {
  // One colour, not bold: the alpha of every pixel is its coverage, so the bands must line up with
  // the rows of a single pass over the whole ink rectangle; a band off by a row or a column would be
  // off by up to 1, and would move ink.
  TextLayout layout = sample();
  layout.styles[1] = layout.styles[0];
  const raster::Affine big{23, 4, -3, 21, 0.3, 0.6};
  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::F32, false};
  const auto drawn = rasterize_warped(layout, big, grey, AntiAlias::Smooth, nullptr);
  ASSERT_TRUE(drawn);
  const geom::Rect& r = drawn->rect;
  ASSERT_GT(std::uint64_t(r.width()) * r.height() / (std::uint64_t(1) << 18), 0u);  // more than one band
  raster::Coverage whole(r.width(), r.height());
  draw_pass(layout, compose({1, 0, 0, 1, -double(r.x0), -double(r.y0)}, big), whole, nullptr,
            Pass{&layout.styles[0].color, -1});
  const auto expected = std::move(whole).finish();
  const auto got = drawn->surface.read_region(r);
  double ink_got = 0, ink_want = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const float want = expected[i] < 0.5f / 65535 ? 0.0f : expected[i];
    ASSERT_NEAR(got[2 * i + 1], want, 1e-2) << i % r.width() << ", " << i / r.width();
    ink_got += got[2 * i + 1];
    ink_want += want;
  }
  EXPECT_NEAR(ink_got, ink_want, 1e-4 * ink_want);
}

TEST(TextRaster, ATallRenderInManyBandsEqualsItInOneBand) {
  // Forty lines of the sample's glyphs (a bold red 'A' among black boxes, an underline under each
  // line), turned a little and scaled so that a band boundary crosses glyphs at every height.
  TextLayout layout = sample();
  const auto one_line = layout.glyphs;
  const auto underline = layout.decorations.front();
  for (int line = 1; line < 40; ++line) {
    for (auto g : one_line) {
      g.y += 24.0f * float(line);
      g.x += 3.0f * float(line % 5);
      layout.glyphs.push_back(g);
    }
    auto d = underline;
    d.y0 += 24.0f * float(line);
    d.y1 += 24.0f * float(line);
    layout.decorations.push_back(d);
  }
  const raster::Affine t{2.7, 0.4, -0.3, 2.6, 10.3, -5.7};
  for (const color::PixelFormat format :
       {kRgb8, color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::F32, false}}) {
    const auto whole = detail::rasterize_in_bands(layout, t, format, AntiAlias::Smooth, nullptr,
                                                  std::uint64_t(1) << 40, 1u << 30);
    ASSERT_TRUE(whole);
    ASSERT_GT(whole->rect.height(), 2000u);
    for (std::uint32_t rows : {1u, 7u, 64u, 0u}) {
      const auto banded =
          detail::rasterize_in_bands(layout, t, format, AntiAlias::Smooth, nullptr, std::uint64_t(1) << 40, rows);
      ASSERT_TRUE(banded) << rows;
      EXPECT_EQ(banded->rect, whole->rect) << rows;
      EXPECT_TRUE(banded->surface == whole->surface) << rows;
    }
  }
}

// One quantisation step of the sample type; none for floats.
double step_of(color::SampleType sample) {
  switch (sample) {
    case color::SampleType::U8: return 1.0 / 255;
    case color::SampleType::U16: return 1.0 / 65535;
    default: return 0;
  }
}

TEST(TextRaster, AWindowHoldsThePixelsOfTheWholeDrawingInsideItAndNothingElse) {
  // The sample's glyphs turned and scaled, with a style warp bending them, so that the window's
  // edges cut slanted and curved outlines, a bold copy and the underline.
  TextLayout layout = sample();
  const raster::Affine t{9.7, 1.4, -1.1, 9.3, 10.3, -5.7};
  doc::TextLayer layer;
  layer.warp = doc::text::TextWarp{"warpArc", 30, 0, 0, true};
  layout.lines.push_back({0, 3, 0, 20, 0, 36, 16, 4});
  const auto deform = layout_deform(layout, layer);
  ASSERT_TRUE(deform);
  for (const warp::Warp* bend : {static_cast<const warp::Warp*>(nullptr), &*deform}) {
    for (const color::PixelFormat format :
         {kRgb8, color::PixelFormat{color::ColorMode::Cmyk, color::SampleType::U16, false},
          color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::F32, false}}) {
      const auto whole = rasterize_warped(layout, t, format, AntiAlias::Smooth, bend);
      ASSERT_TRUE(whole);
      const geom::Rect ink = whole->rect;
      const std::int32_t mx = (ink.x0 + ink.x1) / 2, my = (ink.y0 + ink.y1) / 2;
      const geom::Rect windows[] = {
          {mx, ink.y0 - 50, ink.x1 + 50, ink.y1 + 50},  // cuts the left
          {ink.x0 - 9, ink.y0 - 9, mx + 3, ink.y1},     // cuts the right
          {ink.x0, my - 1, ink.x1, ink.y1},             // cuts the top
          {ink.x0 - 1, ink.y0, ink.x1, my + 7},         // cuts the bottom
          {mx - 40, my - 30, mx + 41, my + 29},         // inside the ink, every side cut
          {ink.x0 - 1000, ink.y0 - 1000, ink.x1 + 1000, ink.y1 + 1000},
          {ink.x1 + 5, ink.y0, ink.x1 + 500, ink.y1},  // beside the ink
      };
      for (const geom::Rect& window : windows) {
        SCOPED_TRACE(::testing::Message() << "window " << window.x0 << "," << window.y0 << "," << window.x1 << ","
                                        << window.y1 << (bend ? " warped" : "") << " channels "
                                        << format.channels());
        const auto part = rasterize_warped(layout, t, format, AntiAlias::Smooth, bend,
                                           ostrel::raster::allocation_limit(), window);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->rect, ink);
        const geom::Rect shown = ink.intersect(window);
        EXPECT_TRUE(part->surface.content_bounds().intersect(window) == part->surface.content_bounds());
        if (shown.is_empty()) {
          EXPECT_TRUE(part->surface.tiles().empty());
          continue;
        }
        const auto got = part->surface.read_region(shown), want = whole->surface.read_region(shown);
        if (window.x0 <= ink.x0) {
          EXPECT_EQ(got, want);
        } else {
          // A window that cuts the ink on the left measures positions from its own edge, the whole
          // drawing from the ink's: the same pixels within the rounding of the whole drawing's
          // float positions, and one step of the depth where that rounding tips a pixel over.
          ASSERT_EQ(got.size(), want.size());
          const double tolerance = step_of(format.sample) + 8 * std::ldexp(double(ink.width()), -24);
          for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << i;
        }
      }
    }
  }
}

TEST(TextRaster, InkWiderThanAnyDocumentIsDrawnWhereTheWindowShowsIt) {
  // The sample stretched 17,000 times across: its first 'd' box alone is some 136,000 pixels wide,
  // the ink past the side a document may have. Through a window it is drawn, in that window only,
  // as the box it is: full inside, clean edges where the box ends.
  const raster::Affine t{17000, 0, 0, 1, 0, 0};
  const geom::Rect window{120000, 0, 120600, 40};
  const auto drawn = rasterize_warped(sample(), t, kRgb8, AntiAlias::Sharp, nullptr, std::uint64_t(64) << 20, window);
  ASSERT_TRUE(drawn);
  EXPECT_GT(drawn->rect.width(), 300000u);
  EXPECT_TRUE(drawn->surface.content_bounds().intersect(window) == drawn->surface.content_bounds());
  // 'd' covers 1..9 × 5..20 at its own size, x from 17,000 to 153,000 here; the underline 22..23.
  EXPECT_EQ(pixel(drawn->surface, 120300, 12), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(drawn->surface, 120300, 21), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(drawn->surface, 120300, 22), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(drawn->surface.content_bounds(), (geom::Rect{120000, 5, 120600, 23}));
}

TEST(TextRaster, AntiAliasingNoneLeavesOnlyFullOrEmptyPixelsAndTheOtherModesAgree) {
  const raster::Affine t{1.3, 0.2, -0.1, 1.1, 0.37, 0.61};  // edges across pixels
  auto alphas = [&](AntiAlias mode) {
    const auto drawn = rasterize_warped(sample(), t, kRgb8, mode, nullptr);
    std::vector<float> out;
    for (std::int32_t y = drawn->rect.y0; y < drawn->rect.y1; ++y)
      for (std::int32_t x = drawn->rect.x0; x < drawn->rect.x1; ++x)
        out.push_back(pixel(drawn->surface, x, y)[3]);
    return out;
  };
  const auto none = alphas(AntiAlias::None);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float a) { return a == 0 || a == 1; }));
  const auto sharp = alphas(AntiAlias::Sharp);
  EXPECT_TRUE(std::any_of(sharp.begin(), sharp.end(), [](float a) { return a > 0 && a < 1; }));
  for (AntiAlias mode :
       {AntiAlias::Crisp, AntiAlias::Strong, AntiAlias::Smooth, AntiAlias::Windows, AntiAlias::WindowsLcd})
    EXPECT_EQ(alphas(mode), sharp);
}

TEST(TextRaster, ColoursCompositeInStyleOrderAndConvertToTheTargetMode) {
  using color::Color;
  using color::ColorMode;
  struct Case {
    const char* name;
    std::vector<Color> colors;
    color::PixelFormat format;
    std::vector<float> expected;  // at a pixel covered by every glyph
  };
  const Color red{ColorMode::Rgb, {1, 0, 0, 0}, 1}, blue{ColorMode::Rgb, {0, 0, 1, 0}, 1};
  const Color lab_white{ColorMode::Lab, {1, 128.0f / 255, 128.0f / 255, 0}, 1};
  const std::vector<Case> cases{
      {"the later style lies on top", {red, blue}, kRgb8, {0, 0, 1, 1}},
      {"one colour twice does not darken", {red, red}, kRgb8, {1, 0, 0, 1}},
      {"half alpha keeps the pure colour",
       {Color{ColorMode::Rgb, {0.2f, 0.4f, 0.6f, 0}, 0.5f}},
       {ColorMode::Rgb, color::SampleType::F32, false},
       {0.2f, 0.4f, 0.6f, 0.5f}},
      {"Lab goes through sRGB", {lab_white}, kRgb8, {1, 1, 1, 1}},
      {"own mode keeps values, above 1 in float",
       {Color{ColorMode::Rgb, {1.5f, 0.25f, 0, 0}, 1}},
       {ColorMode::Rgb, color::SampleType::F32, false},
       {1.5f, 0.25f, 0, 1}},
      {"8-bit clamps", {Color{ColorMode::Rgb, {1.5f, 0.25f, 0, 0}, 1}}, kRgb8, {1, 64.0f / 255, 0, 1}},
      {"grey document",
       {Color{ColorMode::Grayscale, {0.25f, 0, 0, 0}, 1}},
       {ColorMode::Grayscale, color::SampleType::U16, false},
       {0.25f, 1}},
      {"RGB into CMYK",
       {Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}},
       {ColorMode::Cmyk, color::SampleType::U8, false},
       {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const auto drawn = rasterize_warped(stacked(c.colors), {}, c.format, AntiAlias::Sharp, nullptr);
    ASSERT_TRUE(drawn) << c.name;
    const auto got = pixel(drawn->surface, 5, 12);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.expected[i], 2e-3) << c.name << " " << i;
  }
}

TEST(TextRaster, NoInkOrOversizedInkGivesAnEmptySurface) {
  TextLayout spaces = sample();
  spaces.glyphs.clear();
  spaces.decorations.clear();
  // About 148,000 × 80,000 pixels of ink: each side is allowed, the area is past 2^28 pixels.
  for (const auto& [layout, t] :
       {std::pair{TextLayout{}, raster::Affine{}}, std::pair{spaces, raster::Affine{}},
        std::pair{sample(), raster::Affine{4000, 0, 0, 4000, 0, 0}}}) {
    const auto drawn = rasterize_warped(layout, t, kRgb8, AntiAlias::Sharp, nullptr);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->rect, (geom::Rect{0, 0, 0, 0}));
    EXPECT_TRUE(drawn->surface.tiles().empty());
  }
}

TEST(TextRaster, InkPastTheMemoryBudgetIsRefusedBeforeAnythingIsDrawn) {
  // About 14,000 × 8,000 pixels of ink: under the pixel cap, but its tiles alone need far more
  // than the budget given.
  const raster::Affine huge{400, 0, 0, 400, 0, 0};
  const auto refused =
      rasterize_warped(sample(), huge, kRgb8, AntiAlias::Sharp, nullptr, std::uint64_t(64) << 20);
  ASSERT_FALSE(refused);
  const auto* oom = std::get_if<ostrel::raster::AllocationError::OutOfMemory>(&refused.error().value);
  ASSERT_NE(oom, nullptr);
  EXPECT_GT(oom->bytes, std::uint64_t(64) << 20);
  // Stretched two million times across and flattened: a few rows of about 78 million pixels, under
  // the pixel cap, but wider than any document may be. Refused at once, never drawn.
  const auto stretched = rasterize_warped(sample(), {2097152, 0, 0, 0.01, 0, 0}, kRgb8, AntiAlias::Sharp,
                                          nullptr, std::uint64_t(8) << 30);
  ASSERT_FALSE(stretched);
  EXPECT_TRUE(std::holds_alternative<ostrel::raster::AllocationError::TooLarge>(stretched.error().value));
  // Some 600,000 pixels wide: past the side limit whatever the budget.
  const auto wide = rasterize_warped(sample(), {600000.0 / 14000 * 400, 0, 0, 1, 0, 0}, kRgb8, AntiAlias::Sharp,
                                     nullptr, std::uint64_t(64) << 30);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(std::holds_alternative<ostrel::raster::AllocationError::TooLarge>(wide.error().value));
  // The same text at its own size fits easily.
  EXPECT_TRUE(rasterize_warped(sample(), {}, kRgb8, AntiAlias::Sharp, nullptr, std::uint64_t(64) << 20));
}

TEST(TextDeform, StyleWarpOverTheLineBoxesTurnedForVerticalText) {
  TextLayout layout;
  layout.lines.push_back({0, 1, 0, 20, 0, 100, 16, 4});
  layout.lines.push_back({1, 2, 0, 40, 5, 80, 16, 4});
  doc::TextLayer layer;
  EXPECT_FALSE(layout_deform(layout, layer));
  layer.warp = doc::text::TextWarp{"warpArc", 50, 0, 0, true};
  EXPECT_FALSE(layout_deform(TextLayout{}, layer));
  const auto same = [](const warp::Warp& a, const warp::Warp& b) {
    for (auto [x, y] :
         {std::pair{0.0, 4.0}, std::pair{50.0, 20.0}, std::pair{100.0, 44.0}, std::pair{-24.0, 70.0}})
      if (a.apply(x, y) != b.apply(x, y)) return false;
    return true;
  };
  const auto flat = layout_deform(layout, layer);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(same(*flat, *warp::Warp::make(*layer.warp, {0, 4, 100, 44})));
  layout.vertical = true;
  const auto turned = layout_deform(layout, layer);
  ASSERT_TRUE(turned);
  EXPECT_TRUE(same(*turned, *warp::Warp::make(*layer.warp, {-44, 0, -4, 100})));
  layer.warp->style = "warpNone";
  EXPECT_FALSE(layout_deform(layout, layer));
}

TEST(TextRaster, TextOnAPathTurnsWithItAndStopsAtItsEnd) {
  // Straight down from (100, 0), 26 pixels long: layout x becomes y, and the layout's y goes left.
  doc::vector::Subpath down;
  down.knots = {doc::vector::Knot::corner({100, 0}), doc::vector::Knot::corner({100, 26})};
  doc::TextLayer layer;
  layer.shape = doc::text::TextShape::Path{down, 0, false};
  layer.warp = doc::text::TextWarp{"warpArc", 50, 0, 0, true};  // the path wins
  TextLayout layout = sample();
  layout.lines.push_back({0, 3, 0, 20, 0, 35, 16, 4});
  const auto deform = layout_deform(layout, layer);
  ASSERT_TRUE(deform && deform->path());
  const auto drawn = rasterize_warped(layout, {}, kRgb8, AntiAlias::Sharp, &*deform);
  ASSERT_TRUE(drawn);
  // The first 'd' (x 1..9, y 5..20) lies at x 80..95, y 1..9.
  EXPECT_EQ(pixel(drawn->surface, 87, 5), (std::vector<float>{0, 0, 0, 1}));
  // The last 'd' has its middle past the end of the path: not drawn.
  EXPECT_EQ(pixel(drawn->surface, 87, 30), (std::vector<float>{0, 0, 0, 0}));
  // The underline (y 22..23) bends with the path and runs on along its end tangent.
  EXPECT_EQ(pixel(drawn->surface, 77, 30), (std::vector<float>{0, 0, 0, 1}));
}

TEST(TextOutlines, OneListPerInkedGlyphMappedThroughTheTransform) {
  TextLayout layout = sample();
  const auto plain = outlines(layout, {}, nullptr);
  ASSERT_EQ(plain.size(), 3u);  // no bold copies, no decorations
  for (const auto& glyph : plain) {
    ASSERT_FALSE(glyph.empty());
    EXPECT_TRUE(std::holds_alternative<MoveTo>(glyph.front()));
    EXPECT_TRUE(std::holds_alternative<Close>(glyph.back()));
  }
  // The first 'd' is the box 1..9 × 5..20.
  for (const auto& el : plain[0])
    if (const auto* m = std::get_if<MoveTo>(&el)) {
      EXPECT_TRUE(m->p[0] >= 1 - 1e-9 && m->p[0] <= 9 + 1e-9 && m->p[1] >= 5 - 1e-9 && m->p[1] <= 20 + 1e-9);
    }
  const auto moved = outlines(layout, {2, 0, 0, 2, 100, 50}, nullptr);
  ASSERT_EQ(moved.size(), plain.size());
  for (std::size_t g = 0; g < plain.size(); ++g) {
    ASSERT_EQ(moved[g].size(), plain[g].size());
    for (std::size_t i = 0; i < plain[g].size(); ++i) {
      const auto* a = std::get_if<LineTo>(&plain[g][i]);
      const auto* b = std::get_if<LineTo>(&moved[g][i]);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a) {
        EXPECT_EQ(b->p, (std::array<double, 2>{2 * a->p[0] + 100, 2 * a->p[1] + 50}));
      }
    }
  }
  // A style warp bends the points; glyphs without contours add nothing.
  const auto arc = warp::Warp::make(doc::text::TextWarp{"warpArc", 50, 0, 0, true}, {0, 0, 35, 24});
  ASSERT_TRUE(arc);
  const auto bent = outlines(layout, {}, &*arc);
  ASSERT_EQ(bent.size(), 3u);
  EXPECT_NE(bent[0], plain[0]);
  if (const auto space = Face::open(layout.faces[0].font)->glyph(U' ')) {
    layout.glyphs = {{0, *space, 0, 20, 0, 0}};
    EXPECT_TRUE(outlines(layout, {}, nullptr).empty());
  }
}

// The engine lays out and rasterises in one call, through the layer's own transform.
struct EngineRender : ::testing::Test {
  TextEngine engine;
  doc::TextLayer layer;
  EngineRender() {
    engine.fonts = FontDb::empty();
    engine.fonts.register_blob(testing::read_fixture("LayoutTest.ttf"));
    doc::text::CharStyle s;
    s.font_family = "LayoutTest";
    s.font_style = "Regular";
    s.size_pt = 20;
    layer.text = "HI";
    layer.runs = {{2, s}};
    layer.transform = geom::Affine::translate(100, 50);
  }
};

TEST_F(EngineRender, RendersTheLaidOutLayerAtItsTransform) {
  const auto drawn = engine.render(layer, {color::ColorMode::Grayscale, color::SampleType::U8, false}, 72);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->layout.glyphs.size(), 2u);
  EXPECT_EQ(drawn->surface.format(),
            (color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, true}));
  // 20 px per em: each capital is ink 1..9 across its 10 px advance and 14 px high above the baseline.
  const float base = drawn->layout.lines.at(0).baseline;
  const auto inside = [&](float x) {
    return pixel(drawn->surface, std::int32_t(100 + x), std::int32_t(50 + base - 7))[1];
  };
  EXPECT_EQ(inside(5), 1);
  EXPECT_EQ(inside(10), 0);
  EXPECT_EQ(inside(15), 1);
  EXPECT_EQ(drawn->rect, (geom::Rect{100, std::int32_t(50 + base - 15), 120, std::int32_t(50 + base + 1)}));
  // The budget reaches the rasteriser.
  EXPECT_FALSE(engine.render(layer, {color::ColorMode::Grayscale, color::SampleType::U8, false}, 72, 1024));
}

TEST_F(EngineRender, PairKerningGoesThroughTheEnginesLayouter) {
  layer.text = "AV";
  EXPECT_NEAR(*engine.pair_kerning(layer, 0, 72), -100, 1e-3);
  EXPECT_FALSE(engine.pair_kerning(layer, 1, 72));
}

}  // namespace
}  // namespace ostrel::text::render

namespace ostrel::text::render {
namespace {

// Every stored byte of the render and where it lies, as one FNV-1a hash.
std::uint64_t render_hash(const TextEngine::Rendered& r) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  };
  const std::int32_t rect[4] = {r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1};
  mix({reinterpret_cast<const std::uint8_t*>(rect), sizeof rect});
  for (const auto& [coord, tile] : r.surface.tiles()) {
    const std::int32_t at[2] = {coord.tx, coord.ty};
    mix({reinterpret_cast<const std::uint8_t*>(at), sizeof at});
    mix(tile->data);
  }
  return h;
}

// A paragraph of the built-in face with curves, repeated glyphs at many sub-pixel places, two runs
// of the same face and size, faux bold, a translucent colour and a second font size, rendered in
// the three sample depths. The hashes are those of the renderer before glyph outlines were kept
// per face and size: keeping them must not move a single sample.
TEST(TextRaster, PagesRenderToTheBytesTheyAlwaysHad) {
  TextEngine engine;
  doc::TextLayer layer;
  doc::text::CharStyle plain;
  plain.font_family = "Inter";
  plain.size_pt = 12;
  doc::text::CharStyle bold = plain;
  bold.faux_bold = true;
  bold.color = color::Color{color::ColorMode::Rgb, {0.8f, 0.1f, 0.2f, 0}, 0.5f};
  doc::text::CharStyle big = plain;
  big.size_pt = 17.5f;
  layer.text =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
      "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.";
  layer.runs = {{40, plain}, {30, bold}, {20, plain}, {std::uint32_t(layer.text.size() - 90), big}};
  layer.shape = doc::text::TextShape::Box{0, 0, 900, 600};
  layer.transform = geom::Affine::translate(37.25, 11.5);
  struct Case {
    color::PixelFormat format;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{color::ColorMode::Rgb, color::SampleType::U8, false}, 12085688379293541849ull},
      {{color::ColorMode::Grayscale, color::SampleType::U16, false}, 17249777596533682833ull},
      {{color::ColorMode::Rgb, color::SampleType::F32, false}, 11012419700612368867ull},
  };
  for (const Case& c : cases) {
    const auto drawn = engine.render(layer, c.format, 300);
    ASSERT_TRUE(drawn);
    ASSERT_FALSE(drawn->surface.tiles().empty());
    EXPECT_EQ(render_hash(*drawn), c.hash) << color::channels(c.format.mode) << " " << int(c.format.sample);
  }
  // One colour throughout (faux bold in the middle, a colour at half alpha), the common page.
  doc::text::CharStyle one = plain;
  one.color = color::Color{color::ColorMode::Rgb, {0.2f, 0.3f, 0.9f, 0}, 0.5f};
  doc::text::CharStyle one_bold = one;
  one_bold.faux_bold = true;
  layer.runs = {{40, one}, {30, one_bold}, {std::uint32_t(layer.text.size() - 70), one}};
  const Case one_colour[] = {
      {{color::ColorMode::Rgb, color::SampleType::U8, false}, 18018774933395602629ull},
      {{color::ColorMode::Grayscale, color::SampleType::U16, false}, 2622329167321573423ull},
      {{color::ColorMode::Rgb, color::SampleType::F32, false}, 12302751984668968313ull},
      {{color::ColorMode::Cmyk, color::SampleType::U8, false}, 8689229264026155319ull},
  };
  for (const Case& c : one_colour) {
    const auto drawn = engine.render(layer, c.format, 300);
    ASSERT_TRUE(drawn);
    ASSERT_FALSE(drawn->surface.tiles().empty());
    EXPECT_EQ(render_hash(*drawn), c.hash) << color::channels(c.format.mode) << " " << int(c.format.sample);
  }
}

}  // namespace
}  // namespace ostrel::text::render
