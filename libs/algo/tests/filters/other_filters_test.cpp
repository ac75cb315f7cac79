/*
 * Checks filter kernels on small float images whose results can be worked out by hand. A test
 * builds a window, mostly with `from`, wraps the filter's settings in FilterParams and calls
 * `body`, which hands `kernel` the window, the tile to produce and the reference bounds. The
 * answer is a flat vector of interleaved samples that starts at the tile's corner, so indices into
 * it count from there and not from the image origin. Minimum and Maximum are compared with a slow
 * search, `brute`, instead of fixed numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
using color::ColorMode;

// Without a tile the whole window is produced. Pass one when the kernel must have neighbours
// around its output, or when only part of the window is wanted.
std::vector<float> body(const FilterParams& p, const image::Image& w, ColorMode mode, bool alpha,
                        const geom::Rect& bounds, std::optional<geom::Rect> tile = std::nullopt) {
  return kernel(p, w, tile.value_or(w.rect), FilterContext{bounds, static_cast<std::uint8_t>(mode), alpha});
}

// Samples are interleaved, row after row, so their count must be width × height × c; nothing here
// checks it.
image::Image from(const geom::Rect& r, std::size_t c, std::vector<float> samples) {
  image::Image w;
  w.rect = r;
  w.channels = c;
  w.samples = std::move(samples);
  return w;
}

// Here x and y count from the buffer's own corner and width is the buffer's width, so callers
// subtract the tile's origin first.
const float* px(const std::vector<float>& v, std::size_t width, std::size_t c, std::size_t x, std::size_t y) {
  return v.data() + (y * width + x) * c;
}

TEST(OtherFilters, MosaicCellsFollowTheReferenceCorner) {
  // A 25 × 3 grey ramp: cells 0–9, 10–19 and 20–24 for cell size 10 from (0, 0).
  std::vector<float> ramp;
  // The rows are equal, so a cell's mean depends on its columns alone: 0–9 give 45 / 10 = 4.5 and
  // 10–19 give 14.5.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 25; ++x) ramp.push_back(static_cast<float>(x));
  const auto w = from({0, 0, 25, 3}, 1, ramp);
  const auto out = body(Mosaic{10}, w, ColorMode::Grayscale, false, {0, 0, 25, 3});
  EXPECT_FLOAT_EQ(out[0], 4.5f);
  EXPECT_FLOAT_EQ(out[15], 14.5f);
  EXPECT_FLOAT_EQ(out[24], 22.0f);  // the last cell averages only five columns
  // Anchored at (3, 0): the first cell is 3–12; columns 0–2 lie outside the reference rectangle.
  const auto moved = body(Mosaic{10}, w, ColorMode::Grayscale, false, {3, 0, 25, 3}, geom::Rect{3, 0, 25, 3});
  // moved[0] is the pixel at x = 3, where the tile starts; the mean of 3–12 is 75 / 10 = 7.5.
  EXPECT_FLOAT_EQ(moved[0], 7.5f);
  // 2.5 rounds to cells of 3, 2.4 to 2.
  const auto three = body(Mosaic{2.5f}, w, ColorMode::Grayscale, false, {0, 0, 25, 3});
  const auto two = body(Mosaic{2.4f}, w, ColorMode::Grayscale, false, {0, 0, 25, 3});
  // Columns 0, 1 and 2 average to 1, while columns 0 and 1 average to 0.5, so the first pixel
  // alone reveals the cell size.
  EXPECT_FLOAT_EQ(three[0], 1.0f);
  EXPECT_FLOAT_EQ(two[0], 0.5f);
  // Half opaque red and half fully transparent blue: pure red at half opacity.
  const auto rb = from({0, 0, 2, 1}, 4, {1, 0, 0, 1, 0, 0, 1, 0});
  // Colour is weighted by alpha: red counts 1 and blue 0, so no blue leaks in, while alpha is the
  // plain mean (1 + 0) / 2.
  EXPECT_EQ(body(Mosaic{2}, rb, ColorMode::Rgb, true, {0, 0, 2, 1}), (std::vector<float>{1, 0, 0, 0.5f, 1, 0, 0, 0.5f}));
  const auto clear = from({0, 0, 2, 1}, 4, {1, 1, 0, 0, 0, 1, 1, 0});
  // With a total alpha of 0 there is no weight to divide by; the cell must come out as zeros, not
  // NaN or the hidden colours.
  EXPECT_EQ(body(Mosaic{2}, clear, ColorMode::Rgb, true, {0, 0, 2, 1}), std::vector<float>(8, 0.0f));
}

// The brute-force extreme over a square or a disc (rows of half-width trunc(sqrt(r² − dy²) + 0.0001)).
std::vector<float> brute(const image::Image& w, bool maximum, bool round, float r) {
  // The number of rows comes from the truncated radius, but a disc's row widths use the full one:
  // for r = 3.7 rows run from -3 to 3, and at dy = 3 the half-width is sqrt(13.69 − 9) ≈ 2.17, so
  // 2.
  const auto R = static_cast<int>(r);
  std::vector<float> out;
  for (std::int32_t y = w.rect.y0; y < w.rect.y1; ++y)
    for (std::int32_t x = w.rect.x0; x < w.rect.x1; ++x)
      for (std::size_t k = 0; k < w.channels; ++k) {
        // NaN stands for "nothing found yet". The first sample replaces it, and a later NaN loses
        // both comparisons, so NaN survives only if the window holds nothing else.
        float m = NAN;
        for (int dy = -R; dy <= R; ++dy) {
          // The small addend keeps a root that falls just short of a whole number from losing a
          // pixel. For r = 1 the disc is a plus sign; for r = 1.5 it is already the full 3 × 3
          // square.
          const int half = round ? static_cast<int>(std::sqrt(std::max(r * r - float(dy * dy), 0.0f)) + 0.0001f) : R;
          for (int dx = -half; dx <= half; ++dx) {
            // Positions outside the window count as 0 in all channels, alpha included, which pulls
            // minima down along the border.
            const float v = w.rect.contains(x + dx, y + dy) ? w.pixel(x + dx, y + dy)[k] : 0.0f;
            if (std::isnan(m) || (maximum ? v > m : v < m)) m = v;
          }
        }
        out.push_back(m);
      }
  return out;
}

TEST(OtherFilters, MinimumAndMaximumMatchTheirWindows) {
  const auto w = test::make_window({0, 0, 23, 19}, 2, true);
  for (bool maximum : {false, true})
    for (Preserve p : {Preserve::Squareness, Preserve::Roundness})
      for (float r : {1.0f, 1.5f, 2.0f, 3.7f}) {
        const FilterParams f = maximum ? FilterParams{Maximum{r, p}} : FilterParams{Minimum{r, p}};
        // Exact equality is fair because an extreme picks an existing sample and computes no new
        // one.
        EXPECT_EQ(body(f, w, ColorMode::Grayscale, true, w.rect), brute(w, maximum, p == Preserve::Roundness, r))
            << maximum << " " << int(p) << " " << r;
      }
  // A radius below 1 truncates to 0, which leaves just the pixel itself in its window.
  EXPECT_EQ(body(Minimum{0.9f, Preserve::Squareness}, w, ColorMode::Grayscale, true, w.rect), w.samples);
  // A NaN never wins while a number is in the window.
  std::vector<float> line = {3, NAN, 1, 2};
  const auto nan_window = from({0, 0, 4, 1}, 1, line);
  const auto mx = body(Maximum{1, Preserve::Squareness}, nan_window, ColorMode::Grayscale, false, {0, 0, 4, 1});
  // The windows are {0, 3, NaN}, {3, NaN, 1}, {NaN, 1, 2} and {1, 2, 0}, where the outer zeros
  // come from beyond the edge.
  EXPECT_EQ(mx, (std::vector<float>{3, 3, 2, 2}));
}

TEST(OtherFilters, OffsetModes) {
  std::vector<float> cols;
  // The grey value is the column's own index, so an output sample tells which column it was read
  // from; alpha is 1 throughout.
  for (int x = 0; x < 100; ++x) cols.insert(cols.end(), {static_cast<float>(x), 1.0f});
  const auto w = from({0, 0, 100, 1}, 2, cols);
  const geom::Rect b{0, 0, 100, 1};
  // Output x reads column x − 10, so pixel 0 asks for −10, which wraps to 90. In the next check
  // pixel 99 asks for 109 and gets 9.
  EXPECT_EQ(body(Offset{10, 0, UndefinedAreas::Wrap}, w, ColorMode::Grayscale, true, b)[0], 90.0f);
  EXPECT_EQ(body(Offset{-10, 0, UndefinedAreas::Wrap}, w, ColorMode::Grayscale, true, b)[99 * 2], 9.0f);
  // A shift of 300 is three full widths and must change nothing.
  EXPECT_EQ(body(Offset{300, 0, UndefinedAreas::Wrap}, w, ColorMode::Grayscale, true, b), cols);
  const auto repeat = body(Offset{10, 0, UndefinedAreas::Repeat}, w, ColorMode::Grayscale, true, b);
  const auto clear = body(Offset{10, 0, UndefinedAreas::Transparent}, w, ColorMode::Grayscale, true, b);
  for (std::size_t x = 0; x < 10; ++x) {
    // Repeat fills the gap from the edge column, whose grey is 0.
    EXPECT_EQ(repeat[x * 2], 0.0f);
    EXPECT_EQ(clear[x * 2 + 1], 0.0f);
  }
  // This pixel reads column 0. Its grey of 0 would also fit a cleared pixel, so the alpha check
  // below tells them apart.
  EXPECT_EQ(clear[10 * 2], 0.0f);
  EXPECT_EQ(clear[10 * 2 + 1], 1.0f);
}

TEST(OtherFilters, CustomKernels) {
  const auto w = test::make_window({0, 0, 12, 10}, 4, true);
  std::vector<float> centre(25, 0.0f);
  // Index 12 is row 2, column 2 of the 5 × 5 kernel, the pixel itself.
  centre[12] = 1;
  // An all-zero kernel returns the source, and the other two settings are then ignored.
  EXPECT_EQ(body(Custom{std::vector<float>(25, 0.0f), 7, 99}, w, ColorMode::Rgb, true, w.rect), w.samples);
  EXPECT_EQ(body(Custom{centre, 1, 0}, w, ColorMode::Rgb, true, w.rect), w.samples);
  // A second setting of 0 must not divide by zero; for this kernel it acts like 1.
  EXPECT_EQ(body(Custom{centre, 0, 0}, w, ColorMode::Rgb, true, w.rect), w.samples);
  // The last setting is in 8-bit levels: 255 adds 1.0 to the colour channels and nothing to alpha.
  // The sums pass 1 because the kernel doesn't clamp them here.
  const auto raised = body(Custom{centre, 1, 255}, w, ColorMode::Rgb, true, w.rect);
  for (std::size_t i = 0; i < raised.size(); ++i)
    EXPECT_FLOAT_EQ(raised[i], i % 4 == 3 ? w.samples[i] : w.samples[i] + 1.0f);
  // In CMYK the kernel works on the complement: 2 × centre turns ink 0.7 into 0.4.
  centre[12] = 2;
  // The steps are 1 − 0.7 = 0.3, doubled to 0.6, and 1 − 0.6 = 0.4; working on the ink directly
  // would give 1.4.
  const auto ink = from({0, 0, 1, 1}, 4, {0.7f, 0.7f, 0.7f, 0.7f});
  const auto cmyk = body(Custom{centre, 1, 0}, ink, ColorMode::Cmyk, false, {0, 0, 1, 1});
  EXPECT_NEAR(cmyk[0], 0.4f, 1e-6f);
  // Correlation, not convolution: index 0 reads two columns left and two rows up.
  std::vector<float> corner(25, 0.0f);
  corner[0] = 1;
  const auto g = test::make_window({0, 0, 8, 8}, 1, false);
  // The tile is the single pixel (4, 4). A flipped kernel would read (6, 6), also inside the
  // window, so a mistake shows as another sample and not as an edge effect.
  EXPECT_EQ(body(Custom{corner, 1, 0}, g, ColorMode::Grayscale, false, g.rect, geom::Rect{4, 4, 5, 5})[0],
            g.pixel(2, 2)[0]);
}

TEST(OtherFilters, HsbHslEncodings) {
  struct Case {
    HsbModel in, out;
    std::vector<float> rgb, want;
  };
  // Hue runs from 0 to 1 around the circle, so blue at 240° is 240 / 360 ≈ 0.6667. Grey has no hue
  // and gets 0 for it. HSL lightness is the middle of the largest and smallest component, 0.5 for
  // pure blue.
  const Case cases[] = {
      {HsbModel::Rgb, HsbModel::Hsb, {1, 0, 0}, {0, 1, 1}},
      {HsbModel::Rgb, HsbModel::Hsb, {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {HsbModel::Hsb, HsbModel::Rgb, {0, 1, 1}, {1, 0, 0}},
      {HsbModel::Hsb, HsbModel::Rgb, {1, 1, 1}, {1, 0, 0}},  // hue 1 is red
      {HsbModel::Rgb, HsbModel::Hsl, {0, 0, 1}, {0.6666667f, 1, 0.5f}},
      {HsbModel::Hsl, HsbModel::Rgb, {0.6666667f, 1, 0.5f}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto w = from({0, 0, 1, 1}, 3, c.rgb);
    const auto got = body(HsbHsl{c.in, c.out}, w, ColorMode::Rgb, false, w.rect);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5f) << int(c.in) << int(c.out) << k;
  }
}

TEST(OtherFilters, DeInterlaceLines) {
  // Row y holds y + 1, so a result names the row it came from.
  const auto lines = [](int n, std::size_t c) {
    std::vector<float> v;
    for (int y = 0; y < n; ++y)
      for (std::size_t k = 0; k < c; ++k) v.push_back(static_cast<float>(y + 1));
    return v;
  };
  const auto three = from({0, 0, 1, 3}, 1, lines(3, 1));
  // Rows 0 and 2 are rebuilt here and row 1 is kept. At the top and bottom just one neighbour
  // exists, so both take its 2.
  EXPECT_EQ(body(DeInterlace{false, true}, three, ColorMode::Grayscale, false, three.rect),
            (std::vector<float>{2, 2, 2}));
  const auto four = from({0, 0, 1, 4}, 1, lines(4, 1));
  // The first flag now selects the odd rows, and with the second one off they copy the row above
  // instead of averaging.
  EXPECT_EQ(body(DeInterlace{true, false}, four, ColorMode::Grayscale, false, four.rect),
            (std::vector<float>{1, 1, 3, 3}));
  const auto one = from({0, 0, 1, 1}, 1, {5});
  // A single row has no neighbour to be rebuilt from and keeps its value.
  EXPECT_EQ(body(DeInterlace{false, true}, one, ColorMode::Grayscale, false, one.rect), (std::vector<float>{5}));
  // Opaque red above, transparent black below, line between rebuilt: red at half opacity.
  const auto a = from({0, 0, 1, 3}, 4, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0});
  const auto got = body(DeInterlace{true, true}, a, ColorMode::Rgb, true, a.rect);
  // Samples 4–7 are the middle row. Weighting by alpha keeps the transparent black from darkening
  // the red; only alpha is halved.
  EXPECT_EQ(std::vector<float>(got.begin() + 4, got.begin() + 8), (std::vector<float>{1, 0, 0, 0.5f}));
}

TEST(OtherFilters, NtscLimitsSaturation) {
  struct Case {
    std::vector<float> rgb;
    float k;  // expected chroma scale, 1 for unchanged
  };
  const Case cases[] = {{{0.4f, 0.4f, 0.4f}, 1}, {{0, 1, 0}, 1}, {{1, 0, 0}, 0.943f}, {{1, 1, 0}, 0.738f}};
  for (const Case& c : cases) {
    const auto w = from({0, 0, 1, 1}, 3, c.rgb);
    const auto got = body(NtscColors{}, w, ColorMode::Rgb, false, w.rect);
    if (c.k == 1) {
      // Colours within range must come back bit for bit, so no tolerance is allowed.
      EXPECT_EQ(got, c.rgb);
      continue;
    }
    const float Y = 0.299f * c.rgb[0] + 0.587f * c.rgb[1] + 0.114f * c.rgb[2];
    EXPECT_NEAR(0.299f * got[0] + 0.587f * got[1] + 0.114f * got[2], Y, 1e-3f);
    // Chroma shrinks around the luma, c' = Y + k(c − Y), so Y cancels in red minus blue and their
    // ratio is k. New cases with k other than 1 need red and blue to differ, or this divides by
    // zero.
    EXPECT_NEAR((got[0] - got[2]) / (c.rgb[0] - c.rgb[2]), c.k, 2e-3f);
  }
}

TEST(OtherFilters, ColorToAlpha) {
  struct Case {
    Quad colour;
    float tt, ot;
    std::vector<float> pixel, want;
  };
  // Opacity grows with the largest channel distance from the colour, from 0 at tt to 1 at ot. Grey
  // 0.55 against white is 0.45 away: (0.45 − 0.3) / 0.3 = 0.5, and taking white out leaves (0.55 −
  // 0.5) / 0.5 = 0.1. The pixel's own alpha multiplies in: 0.5 × 0.8 = 0.4 in the fourth case.
  const Case cases[] = {
      {{1, 1, 1, 1}, 0, 1, {1, 1, 1, 1}, {1, 1, 1, 0}},
      {{1, 1, 1, 1}, 0, 1, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0.5f}},
      {{1, 1, 1, 1}, 0, 1, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {{0, 0, 0, 1}, 0, 1, {0.25f, 0.5f, 0, 0.8f}, {0.5f, 1, 0, 0.4f}},
      {{1, 1, 1, 1}, 0.3f, 0.6f, {0.55f, 0.55f, 0.55f, 1}, {0.1f, 0.1f, 0.1f, 0.5f}},
      {{1, 1, 1, 1}, 0.3f, 0.6f, {0.8f, 0.8f, 0.8f, 1}, {1, 1, 1, 0}},
      {{1, 1, 1, 1}, 0.3f, 0.6f, {0.3f, 0.3f, 0.3f, 1}, {0.3f, 0.3f, 0.3f, 1}},
      {{1, 1, 1, 1}, 0.5f, 0.5f, {0.4f, 0.4f, 0.4f, 1}, {0.4f, 0.4f, 0.4f, 1}},  // a hard cut
      {{1, 1, 1, 1}, 0.5f, 0.5f, {0.6f, 0.6f, 0.6f, 1}, {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const auto w = from({0, 0, 1, 1}, 4, c.pixel);
    const auto got = body(ColorToAlpha{c.colour, c.tt, c.ot}, w, ColorMode::Rgb, true, w.rect);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5f) << c.pixel[0] << " " << k;
  }
  const auto opaque = from({0, 0, 1, 1}, 3, {1, 1, 1});
  // Without an alpha channel there is nowhere to store transparency, so even an exact match stays
  // unchanged.
  EXPECT_EQ(body(ColorToAlpha{{1, 1, 1, 1}, 0, 1}, opaque, ColorMode::Rgb, false, opaque.rect), opaque.samples);
}

TEST(OtherFilters, OilPaintOnFlatImages) {
  const geom::Rect t{0, 0, 16, 16};
  // This is t grown by 28 pixels on all sides, which gives the kernel surroundings to read.
  const geom::Rect r{-28, -28, 44, 44};
  const auto flat = [&](std::vector<float> p) {
    std::vector<float> v;
    for (std::size_t i = 0; i < r.area(); ++i) v.insert(v.end(), p.begin(), p.end());
    return from(r, p.size(), v);
  };
  const auto grey = flat({0.3f, 0.6f, 0.2f, 0.5f});
  const auto tile_of = [&](const image::Image& w) { return image::crop(w, t); };
  // No relief without bristles; no relief without lighting; alpha is the source's.
  const auto smooth = body(OilPaint{4, 5, 1, 0, true, -60, 1}, grey, ColorMode::Rgb, true, r, t);
  EXPECT_LT(test::max_diff(smooth, tile_of(grey)), 1e-5);
  const auto unlit = body(OilPaint{4, 5, 1, 10, false, 30, 10}, grey, ColorMode::Rgb, true, r, t);
  EXPECT_LT(test::max_diff(unlit, tile_of(grey)), 1e-5);
  // Lit bristles must leave a visible mark; otherwise the two checks above would also pass for a
  // filter that does nothing.
  const auto bristly = body(OilPaint{4, 5, 1, 10, true, -60, 0}, grey, ColorMode::Rgb, true, r, t);
  EXPECT_GT(test::max_diff(bristly, tile_of(grey)), 1e-3);
  for (std::size_t i = 3; i < bristly.size(); i += 4) EXPECT_EQ(bristly[i], 0.5f);
  // CMYK paper on a flat area stays paper without shine.
  const auto paper = flat({0, 0, 0, 0});
  const auto cmyk = body(OilPaint{4, 5, 1, 0, true, -60, 0}, paper, ColorMode::Cmyk, false, r, t);
  for (float v : cmyk) EXPECT_NEAR(v, 0.0f, 1e-6f);
  // Overlapping tiles agree on the pixels they share.
  const auto tex = test::make_window(r, 4, true);
  const FilterParams p = OilPaint{4, 5, 1, 5, true, -60, 1};
  const auto whole = body(p, tex, ColorMode::Rgb, true, r, t);
  // This tile is 8 wide and starts at (8, 4), hence the shifted indices below. Exact equality
  // requires the texture to follow image coordinates; tying it to the tile's corner would show
  // seams.
  const auto part = body(p, tex, ColorMode::Rgb, true, r, geom::Rect{8, 4, 16, 16});
  for (std::size_t y = 4; y < 16; ++y)
    for (std::size_t x = 8; x < 16; ++x)
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(px(whole, 16, 4, x, y)[k], px(part, 8, 4, x - 8, y - 4)[k]);
}

}  // namespace
}  // namespace ostrel::algo
