#include "ostrel/text/render.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "fixtures.hpp"
#include "ostrel/base/parallel.hpp"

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

}  // namespace
}  // namespace ostrel::text::render
