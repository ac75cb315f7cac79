// Content-Aware Fill: the option levels, the mask tools, the variants and the fill itself.

#include "ostrel/algo/content_aware.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::content_aware {
namespace {

// Any nonzero byte counts as set, so a total does not depend on which value marks a pixel; checks
// that need exactly 1 look at the byte itself.
std::size_t count(const std::vector<std::uint8_t>& m) {
  return static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(ContentAwareLevels, NamesAreExactAndUnknownNamesTakeTheDefault) {
  EXPECT_EQ(rotation_level("low"), (std::vector<float>{-10, 10}));
  EXPECT_EQ(rotation_level("full"), (std::vector<float>{90, 180, 270}));
  // Matching is case-sensitive, as "Low" shows. An unknown name gives an empty list, the same
  // result as "none".
  for (const char* none : {"none", "Low", ""}) EXPECT_TRUE(rotation_level(none).empty()) << none;
  EXPECT_EQ(color_level("none").gain_max, 1.0f);
  EXPECT_FALSE(color_level("none").adapts());
  EXPECT_EQ(color_level("veryHigh").bias_limit, 0.14f);
  // Unlike rotation, an unknown colour name does not switch adaptation off: it gives the 0.9 to
  // 1.1 gain range and the 0.04 bias limit. Only "none" turns it off.
  for (const char* dflt : {"default", "medium", "", "VERYHIGH"}) {
    const ColorLimits l = color_level(dflt);
    EXPECT_EQ(l.gain_min, 0.9f) << dflt;
    EXPECT_EQ(l.gain_max, 1.1f) << dflt;
    EXPECT_EQ(l.bias_limit, 0.04f) << dflt;
  }
}

TEST(ContentAwareMasks, GrowShrinkPolygonAndStrokes) {
  // Growing one pixel by 3 gives the 29 pixels whose centres lie within 3; shrinking a 3 × 3
  // square by 1 leaves its centre; an empty mask stays empty and a full one full.
  std::vector<std::uint8_t> dot(15 * 15, 0);
  // The dot sits at (7, 7), so a reach of 3 covers 4 to 10 on both axes and no border cuts the
  // disc. By rows it is 7 pixels in the middle, 5 in each of the four rows next to it and 1 at
  // either end: 7 + 20 + 2 = 29.
  dot[7 * 15 + 7] = 1;
  EXPECT_EQ(count(grow_mask(dot, 15, 15, 3)), 29u);
  EXPECT_EQ(grow_mask(dot, 15, 15, 0), dot);
  std::vector<std::uint8_t> square(9 * 9, 0);
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) square[y * 9 + x] = 1;
  // A negative amount shrinks.
  const auto shrunk = grow_mask(square, 9, 9, -1);
  EXPECT_EQ(count(shrunk), 1u);
  EXPECT_EQ(shrunk[4 * 9 + 4], 1);
  EXPECT_EQ(count(grow_mask(std::vector<std::uint8_t>(64, 0), 8, 8, 4)), 0u);
  // Pixels beyond the image must not count as unset. If they did, shrinking by 4 would clear all
  // of this 8 × 8 mask, as no pixel lies further than 4 from the outside.
  EXPECT_EQ(count(grow_mask(std::vector<std::uint8_t>(64, 1), 8, 8, -4)), 64u);

  // Two points enclose no area, so the result is an empty mask.
  const std::pair<double, double> line[] = {{0, 0}, {2, 2}};
  EXPECT_EQ(count(polygon_mask({0, 0, 4, 4}, line)), 0u);
  const std::pair<double, double> sq[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const auto poly = polygon_mask({0, 0, 4, 4}, sq);
  // Pixels are taken by their centres: 0.5 and 1.5 lie inside the square from 0 to 2, while 2.5
  // does not, which leaves a 2 × 2 block in the top left corner.
  EXPECT_EQ(poly, (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const geom::Rect rect{10, 10, 20, 20};
  std::vector<std::uint8_t> mask(100, 0);
  // Stroke points share the coordinates of the rect, while the mask starts at its corner: (12.5,
  // 13.5) less (10, 10) falls in column 2, row 3. A width of zero still marks the pixel under the
  // point.
  const SamplingStroke dab{{{12.5, 13.5}}, 0.0, true};
  paint_strokes(mask, rect, std::span(&dab, 1));
  EXPECT_EQ(count(mask), 1u);
  EXPECT_EQ(mask[3 * 10 + 2], 1);
  // Order matters: the second stroke subtracts from what the first has painted, so their crossing
  // at (15, 15) ends up clear. The third lies wholly outside the rect and must neither mark a
  // pixel nor write past the mask.
  const SamplingStroke strokes[] = {{{{10, 15}, {20, 15}}, 4.0, true},
                                    {{{15, 10}, {15, 20}}, 2.0, false},
                                    {{{50, 50}, {60, 60}}, 9.0, true}};
  std::fill(mask.begin(), mask.end(), 0);
  paint_strokes(mask, rect, strokes);
  EXPECT_EQ(mask[5 * 10 + 2], 1);  // the horizontal band
  EXPECT_EQ(mask[5 * 10 + 5], 0);  // taken out again by the subtracting stroke
  EXPECT_EQ(mask[0], 0);
}

TEST(ContentAwareMasks, BoxMeanAndLevelTransform) {
  // With 6 rows the 7 × 7 window never fits vertically, so each mean is cut by the top or bottom
  // edge.
  std::vector<float> plane(9 * 6);
  std::iota(plane.begin(), plane.end(), 0.0f);
  const auto mean = box_mean(9, 6, plane);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 9; ++x) {
      double sum = 0;
      int n = 0;
      // The reference divides by the samples actually inside, not by 49. At (0, 0) that is 4 × 4 =
      // 16 samples with a mean of 15.
      for (int yy = std::max(y - 3, 0); yy < std::min(y + 4, 6); ++yy)
        for (int xx = std::max(x - 3, 0); xx < std::min(x + 4, 9); ++xx, ++n) sum += plane[yy * 9 + xx];
      EXPECT_FLOAT_EQ(mean[y * 9 + x], static_cast<float>(sum / n));
    }
  }
  // Each target value is its source plus 0.05. The spread is equal, so the bias has to carry the
  // difference; default-built limits allow no change at all, and an empty target leaves the gain
  // at 1.
  const std::vector<float> src{0.2f, 0.4f, 0.3f, 0.5f}, dst{0.25f, 0.45f, 0.35f, 0.55f};
  for (const GainBias g : level_transform(2, src, dst, ColorLimits{})) {
    EXPECT_EQ(g.gain, 1.0f);
    EXPECT_EQ(g.bias, 0.0f);
  }
  for (const GainBias g : level_transform(2, src, {}, DEFAULT_COLOR)) EXPECT_EQ(g.gain, 1.0f);
  const auto shifted = level_transform(2, src, dst, DEFAULT_COLOR);
  EXPECT_NEAR(shifted[0].bias, 0.04f, 1e-6f);  // the mean moves by 0.05, the limit holds it at 0.04
}

TEST(ContentAwareVariants, RotatedVariantsSwapSidesAndTinyOnesKeepOnePixel) {
  std::vector<float> px(7 * 4, 0.5f);
  std::vector<std::uint8_t> allowed(7 * 4, 1);
  // A quarter turn makes 4 × 7 out of 7 × 4. Losing one 7-pixel edge of the 28 to rounding leaves
  // 21, which the bound of 20 below still accepts.
  auto quarter = variant(px, allowed, 7, 4, 1, false, raster::interrupt::never, 90.0f, 1.0f);
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->width, 4u);
  EXPECT_EQ(quarter->height, 7u);
  // cos 90° is not exactly 0 in floats, so an edge row may fall a hair outside the image.
  EXPECT_GE(count(quarter->mask), 20u);
  // A quarter of one pixel would round to a size of zero, so both sides are held at 1.
  auto tiny = variant(std::vector<float>{0.5f}, std::vector<std::uint8_t>{1}, 1, 1, 1, false,
                      raster::interrupt::never, 0.0f, 0.25f);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 1u);
  EXPECT_FALSE(variant(
      px, allowed, 7, 4, 1, true, [] { return true; }, 0.0f, 1.0f));
}

// Samples are interleaved, c per pixel, row by row; the two masks hold one byte per pixel. The
// order of the fields matters, because striped() fills them by position.
struct Image {
  std::size_t w, h, c;
  std::vector<float> px;
  std::vector<std::uint8_t> hole, sampling;
};

Image striped(std::size_t w = 96, std::size_t h = 72) {
  Image im{w,
           h,
           4,
           std::vector<float>(w * h * 4),
           std::vector<std::uint8_t>(w * h, 0),
           std::vector<std::uint8_t>(w * h, 1)};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      float* p = im.px.data() + (y * w + x) * 4;
      p[0] = static_cast<float>(x % 6) / 6.0f;
      p[1] = 0.3f + 0.2f * std::sin(static_cast<float>(y) * 0.7f);
      p[2] = static_cast<float>((x + y) % 5) / 5.0f;
      p[3] = 1.0f;
      // The hole is 30 × 25 pixels and touches no border. The sampling mask stays set everywhere,
      // under the hole too.
      im.hole[y * w + x] = x >= 30 && x < 60 && y >= 25 && y < 50;
    }
  }
  return im;
}

// An ASSERT here leaves only this helper, not the test that called it, and needs the function to
// return void.
void expect_outside_kept(const Image& im, const std::vector<float>& out) {
  ASSERT_EQ(out.size(), im.px.size());
  for (std::size_t i = 0; i < im.w * im.h; ++i) {
    if (im.hole[i]) {
      for (std::size_t k = 0; k < im.c; ++k) ASSERT_TRUE(std::isfinite(out[i * im.c + k]));
    } else {
      // Comparing bytes rather than values means pixels outside the hole must be passed through
      // untouched; even a rounding error from premultiplying and back would fail.
      ASSERT_EQ(std::memcmp(out.data() + i * im.c, im.px.data() + i * im.c, im.c * sizeof(float)), 0) << i;
    }
  }
}

TEST(ContentAwareFill, VariantsAndThreadCountsGiveReproduciblePixels) {
  const Image im = striped();
  struct Case {
    const char* name;
    FillOptions options;
  };
  const Case cases[] = {
      {"plain", FillOptions{}},
      {"no colour adaptation", FillOptions{{}, 3, ColorLimits{}, false, false}},
      {"mirror, full rotation and scale", FillOptions{rotation_level("full"), 1, DEFAULT_COLOR, true, true}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> outs;
    for (const std::size_t threads : {1, 2, 16}) {
      // The limit is an object scoped to one pass of the loop, so it has to be alive before fill
      // runs.
      base::WorkerLimit limit(threads);
      outs.push_back(fill(im.w, im.h, im.c, im.px, im.hole, im.sampling, c.options));
    }
    expect_outside_kept(im, outs[0]);
    // Exact equality: neither the number of workers nor the order in which they finish may
    // influence a single sample.
    EXPECT_EQ(outs[0], outs[1]) << c.name;
    EXPECT_EQ(outs[0], outs[2]) << c.name;
    // The alpha channel is filled like the others: opaque all round stays opaque.
    for (std::size_t i = 0; i < im.w * im.h; ++i) ASSERT_NEAR(outs[0][i * 4 + 3], 1.0f, 1e-6f) << c.name;
  }
}

TEST(ContentAwareFill, EmptyHoleNoSourceHandedOverBuffersAndCancellation) {
  const Image im = striped();
  // Both callbacks raise the same counter, so zero at the end shows that an empty hole returns
  // before any cancellation poll or progress report.
  int calls = 0;
  auto counting = [&] {
    ++calls;
    return false;
  };
  auto progress = [&](float) { ++calls; };
  const std::vector<std::uint8_t> none(im.w * im.h, 0);
  auto same =
      fill_cow(im.w, im.h, im.c, std::span<const float>(im.px), none, im.sampling, {}, {counting, progress});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, im.px);
  EXPECT_EQ(calls, 0);

  // A sampling area of hole pixels only: nothing to copy from, so the membrane fills the hole.
  for (const bool handed_over : {false, true}) {
    inpaint::PixelsIn in = std::span<const float>(im.px);
    // PixelsIn takes either a borrowed span or a vector it owns. The vector is a copy, as im.px is
    // still needed for the comparison after the call has consumed its input.
    if (handed_over) in = std::vector<float>(im.px);
    std::vector<float> seen;
    auto last = [&](float f) { seen.push_back(f); };
    auto smooth =
        fill_cow(im.w, im.h, im.c, std::move(in), im.hole, im.hole, {}, {raster::interrupt::never, last});
    ASSERT_TRUE(smooth);
    expect_outside_kept(im, *smooth);
    ASSERT_FALSE(seen.empty());
    // The last report must be exactly 1, on this fallback path as well.
    EXPECT_EQ(seen.back(), 1.0f);
  }

  for (const int after : {0, 3, 40}) {
    // Atomic because the fill may poll from several workers at once. fetch_add returns the old
    // count, so 0 cancels at the first poll and 40 at the 41st; the last case therefore needs a
    // fill that polls at least 41 times.
    std::atomic<int> n{0};
    auto cancel = [&] { return n.fetch_add(1) >= after; };
    FillOptions o;
    o.mirror = true;
    EXPECT_FALSE(fill_cow(im.w, im.h, im.c, std::span<const float>(im.px), im.hole, im.sampling, o,
                          {cancel, raster::interrupt::ignore}))
        << after;
  }
}

TEST(ContentAwareAutoSampling, KeepsTheSurroundingsThatLookLikeTheHolesBorder) {
  // Left: flat blue; right: a busy red and green texture. A hole in the blue keeps the blue and
  // drops the texture; hole pixels are never sampled.
  const std::size_t w = 120, h = 80;
  std::vector<float> px(w * h * 3);
  std::uint64_t seed = 9;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = px.data() + (y * w + x) * 3;
      if (x < 60) {
        p[0] = 0.1f, p[1] = 0.2f, p[2] = 0.8f;
      } else {
        // The fixed seed repeats the same texture on every run. Unsigned overflow simply wraps,
        // and the value is drawn from the high bits because the low bits of such a generator
        // repeat quickly.
        seed = seed * 6364136223846793005ULL + 1;
        p[0] = 0.9f, p[1] = static_cast<float>((seed >> 40) % 100) / 100.0f, p[2] = 0.0f;
      }
    }
  std::vector<std::uint8_t> hole(w * h, 0);
  // The 12 × 12 hole ends 28 columns before the texture, so its whole border is blue.
  for (std::size_t y = 30; y < 42; ++y)
    for (std::size_t x = 20; x < 32; ++x) hole[y * w + x] = 1;
  auto mask = auto_sampling_with(w, h, 3, px, hole, raster::interrupt::never);
  ASSERT_TRUE(mask);
  // The sums add mask bytes directly, so they are pixel counts only while the mask holds 0 and 1.
  // Each half has 4800 pixels: more than 2400 blue ones must stay and fewer than 480 textured
  // ones.
  std::size_t blue = 0, red = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    if (hole[i]) { ASSERT_EQ((*mask)[i], 0); }
    ((i % w) < 60 ? blue : red) += (*mask)[i];
  }
  EXPECT_GT(blue, 60u * 80u / 2);
  EXPECT_LT(red, 60u * 80u / 10);

  // Nothing to fill: everything; everything to fill: nothing; cancelled: Cancelled.
  const std::vector<std::uint8_t> none(w * h, 0), all(w * h, 1);
  EXPECT_EQ(count(*auto_sampling_with(w, h, 3, px, none, raster::interrupt::never)), w * h);
  EXPECT_EQ(count(*auto_sampling_with(w, h, 3, px, all, raster::interrupt::never)), 0u);
  // Cancelling gives no mask at all, which differs from the valid but all-zero mask of the line
  // above.
  EXPECT_FALSE(auto_sampling_with(w, h, 3, px, hole, [] { return true; }));
  // A grey window works on its one channel.
  std::vector<float> grey(w * h);
  // Green is flat at 0.2 on the left and noisy on the right, so the one channel still tells the
  // halves apart.
  for (std::size_t i = 0; i < w * h; ++i) grey[i] = px[i * 3 + 1];
  EXPECT_TRUE(auto_sampling_with(w, h, 1, grey, hole, raster::interrupt::never));
}

}  // namespace
}  // namespace ostrel::algo::content_aware
