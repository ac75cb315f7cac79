/*
 * Exercises the kernels that merge overlapping pictures: multi-band blending, pyramid reduction
 * and collapse, seam labels, focus stacking and depth from focus. Inputs come from index
 * arithmetic, so a run repeats exactly. For the blend, `whole_blend` builds the expected raster
 * with plain loops, and `expect_bands_match_whole` feeds the same images to `multiband_rows`
 * through callbacks and compares bytes. The oracle itself calls the library's `push_pull`,
 * `reduce` and `expand`, so it checks banding and accumulation, while the `Pyramid` test
 * recomputes the filter of `reduce` independently. The last test compares fusion, depth and blend
 * under two worker limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo {
namespace {

// Fine checkerboard detail whose contrast rises to the left (`left` true) or the right.
std::vector<float> detail(std::size_t w, std::size_t h, bool sharp_left) {
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Comparing the two booleans picks the left half when `sharp_left` is true and the right
      // half otherwise. Both variants share one checker phase, so they differ in contrast alone: a
      // dark cell is 0.1 where sharp and 0.48 where faint.
      const bool sharp = (x < w / 2) == sharp_left;
      const float amp = sharp ? 0.4f : 0.02f;
      out[y * w + x] = 0.5f + (((x / 2 + y / 2) % 2) ? amp : -amp);
    }
  }
  return out;
}

// Wraps a one-channel picture as a fully opaque image whose top-left corner lies at (x, y) on the
// canvas. `grey` is taken by value and moved in, so callers keep their own copy to compare
// against; it must hold w * h samples.
panorama::RoiImage roi(std::vector<float> grey, std::size_t w, std::size_t h, std::int32_t x, std::int32_t y) {
  panorama::RoiImage r;
  r.pixels = std::move(grey);
  r.alpha.assign(w * h, 1.0f);
  r.width = w;
  r.height = h;
  r.channels = 1;
  r.x = x;
  r.y = y;
  return r;
}

TEST(MultiBand, AgreeingImagesBlendToThemselves) {
  const std::size_t w = 64, h = 48;
  std::vector<float> grey(w * h);
  // 7919 leaves 41 modulo 101, so the samples run 0, 0.41, 0.82, 0.22 and so on: neighbours differ
  // strongly, and a blend that blurred the picture would miss the tolerance.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
  // Two copies of one picture, each weighted on half of it, then one with all the weight.
  std::vector<float> left(w * h), right(w * h);
  // Each pixel gets weight 1 in exactly one of the two masks, with a hard switch at column 32.
  // Since both images hold the same colours, that switch must not show in the result.
  for (std::size_t i = 0; i < grey.size(); ++i) (i % w < w / 2 ? left : right)[i] = 1;
  const panorama::RoiImage both[] = {roi(grey, w, h, 0, 0), roi(grey, w, h, 0, 0)};
  const std::vector<float> halves[] = {left, right};
  for (std::size_t levels : {1u, 4u}) {
    const auto [out, coverage] = panorama::multiband(w, h, both, halves, levels);
    ASSERT_EQ(out.size(), w * h);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], grey[i], 1e-4) << i;
      // Coverage follows alpha and not the weights, so it stays near 1 even where one of the
      // images weighs nothing.
      ASSERT_GT(coverage[i], 0.99f);
    }
  }
}

TEST(MultiBand, UncoveredCanvasStaysEmptyAndOffsetsPlaceImages) {
  const std::size_t w = 40, h = 20;
  // The 10 × 10 image at (25, 5) fills columns 25 to 34 and rows 5 to 14 of the canvas. The probe
  // at column 30, row 10 lies inside it; (0, 0) and column 5, row 19 lie outside.
  const panorama::RoiImage one[] = {roi(std::vector<float>(10 * 10, 0.75f), 10, 10, 25, 5)};
  const std::vector<float> weight[] = {std::vector<float>(100, 1.0f)};
  const auto [out, coverage] = panorama::multiband(w, h, one, weight, 3);
  EXPECT_NEAR(out[10 * w + 30], 0.75f, 1e-5);
  EXPECT_NEAR(coverage[10 * w + 30], 1.0f, 1e-5);
  // Exactly zero is expected: the filters may spread colour beyond the image's edge, but coverage
  // must not spread with it.
  EXPECT_EQ(coverage[0], 0.0f);
  EXPECT_EQ(coverage[19 * w + 5], 0.0f);
}

// The blend as whole rasters, every level of every image held at once: the oracle for the blend
// that works a band of rows at a time.
std::pair<std::vector<float>, std::vector<float>> whole_blend(std::size_t width, std::size_t height,
                                                              std::span<const panorama::RoiImage> images,
                                                              std::span<const std::vector<float>> weights,
                                                              std::size_t levels) {
  // The channel count is read from the first image and applied to all, so the list must not be
  // empty and its images must agree on it. `levels` must be at least 1, because `levels - 1` is
  // used as a shift and an index.
  const std::size_t c = images.front().channels;
  std::vector<std::pair<std::size_t, std::size_t>> sizes{{width, height}};
  // Halving rounds up, as `reduce` does, so a level never shrinks to nothing: a width of 71 gives
  // 36, 18, 9 and 5, and a width of 1 stays 1.
  for (std::size_t l = 1; l < levels; ++l)
    sizes.emplace_back(sizes.back().first - sizes.back().first / 2,
                       sizes.back().second - sizes.back().second / 2);
  // `sum` gathers weighted band colours and `wsum` the weights alone, per canvas level. They are
  // divided only after the last image has been added, so overlapping images share a pixel in
  // proportion to their weights.
  std::vector<std::vector<float>> sum(levels), wsum(levels);
  for (std::size_t l = 0; l < levels; ++l) {
    sum[l].assign(sizes[l].first * sizes[l].second * c, 0.0f);
    wsum[l].assign(sizes[l].first * sizes[l].second, 0.0f);
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    const panorama::RoiImage& im = images[i];
    // `align` is the width of one coarsest-level pixel in canvas pixels. The margin of four such
    // pixels gives the filters room around the image at each level; with 5 levels, `align` is 16
    // and the margin 64.
    const std::int64_t align = std::int64_t{1} << (levels - 1), margin = 4 * align;
    // Rounding the window's start down to a multiple of `align` keeps its pixel grid in step with
    // the canvas at each level. With 3 levels and an image at column 23, the margin is 16 and x0
    // becomes 4 * (7 / 4) = 4, which is column 2 at level 1 and column 1 at level 2. An unaligned
    // start would make `reduce` keep other columns than the canvas level has.
    const std::int64_t x0 = align * (std::max<std::int64_t>(0, im.x - margin) / align);
    const std::int64_t y0 = align * (std::max<std::int64_t>(0, im.y - margin) / align);
    const std::int64_t x1 =
        std::min<std::int64_t>(width, im.x + static_cast<std::int64_t>(im.width) + margin);
    const std::int64_t y1 =
        std::min<std::int64_t>(height, im.y + static_cast<std::int64_t>(im.height) + margin);
    // An image far off the canvas can give x1 below x0; the floor of one pixel keeps the raster
    // valid, and its weight stays zero because that pixel lies outside the image.
    std::size_t w = std::max<std::int64_t>(1, x1 - x0), h = std::max<std::int64_t>(1, y1 - y0);
    std::vector<float> colour(w * h * c, 0.0f), weight(w * h, 0.0f), known(w * h, 0.0f);
    for (std::size_t row = 0; row < h; ++row) {
      for (std::size_t col = 0; col < w; ++col) {
        // `col` and `row` are unsigned, so the sum wraps when the window starts before the image,
        // and storing it as a signed 64-bit value brings the negative back: window column 0 at x0
        // = 4 with the image at 23 gives -19 and is skipped.
        const std::int64_t sx = x0 + col - im.x, sy = y0 + row - im.y;
        if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(im.width) ||
            sy >= static_cast<std::int64_t>(im.height))
          continue;
        const std::size_t from = sy * im.width + sx, to = row * w + col;
        const float a = im.alpha[from];
        for (std::size_t k = 0; k < c; ++k) colour[to * c + k] = im.pixels[from * c + k];
        // Alpha scales the seam weight and is capped at 1. A NaN alpha counts as 1 here; passed
        // through `std::min` it would stay NaN and take the pixel out of the sums.
        weight[to] = weights[i][from] * (std::isnan(a) ? 1.0f : std::min(a, 1.0f));
        // Only alpha strictly above a half marks a colour as known. A pixel at 0.5 or NaN still
        // carries weight, but its colour is then the one `push_pull` fills in.
        known[to] = a > 0.5f ? 1.0f : 0.0f;
      }
    }
    // Filling has to come before the first `reduce`: the zeros around the image and in its holes
    // would otherwise be averaged into the coarse levels and darken the edges.
    panorama::push_pull(w, h, c, colour, known);
    for (std::size_t l = 0; l < levels; ++l) {
      panorama::Raster next, next_weight;
      // Each level but the last becomes a band: the colour minus what the next coarser level
      // predicts for it. The last level keeps its low-pass colour, to which the bands are later
      // added. Weights are reduced but never differenced, so they soften from level to level.
      if (l + 1 < levels) {
        next = panorama::reduce(w, h, c, colour);
        next_weight = panorama::reduce(w, h, 1, weight);
        // The target size is passed because it can't be derived from the coarse one: widths 9 and
        // 10 both reduce to 5.
        const std::vector<float> up = panorama::expand(next.width, next.height, c, next.samples, w, h);
        for (std::size_t k = 0; k < colour.size(); ++k) colour[k] -= up[k];
      }
      const auto [lw, lh] = sizes[l];
      for (std::size_t by = 0; by < h; ++by) {
        for (std::size_t bx = 0; bx < w; ++bx) {
          const std::size_t y = (y0 >> l) + by, x = (x0 >> l) + bx;
          const float v = weight[by * w + bx];
          // The bounds matter for the one-pixel window of an image off the canvas, whose start may
          // lie past this level's edge. Writing the test as `!(v > 0)` drops NaN weights as well
          // as zeros.
          if (y >= lh || x >= lw || !(v > 0)) continue;
          wsum[l][y * lw + x] += v;
          for (std::size_t k = 0; k < c; ++k)
            sum[l][(y * lw + x) * c + k] += v * colour[(by * w + bx) * c + k];
        }
      }
      // On the last level `next` was never filled, so moving it into `colour` would leave an empty
      // raster.
      if (l + 1 == levels) break;
      colour = std::move(next.samples);
      weight = std::move(next_weight.samples);
      w = next.width;
      h = next.height;
    }
  }
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t p = 0; p < wsum[l].size(); ++p) {
      for (std::size_t k = 0; k < c; ++k) {
        float& v = sum[l][p * c + k];
        // Where hardly any weight fell, the quotient would be undefined or mere rounding noise, so
        // the band is set to zero and the pixel takes its colour from the coarser levels.
        v = wsum[l][p] > 1e-8f ? v / wsum[l][p] : 0.0f;
      }
    }
  }
  std::vector<float> result = sum[levels - 1];
  // The decrement inside the condition walks from `levels - 2` down to 0 without wrapping the
  // unsigned index. With one level the body never runs, and the normalised average is the result.
  for (std::size_t l = levels - 1; l-- > 0;) {
    std::vector<float> up =
        panorama::expand(sizes[l + 1].first, sizes[l + 1].second, c, result, sizes[l].first, sizes[l].second);
    for (std::size_t k = 0; k < up.size(); ++k) up[k] = sum[l][k] + up[k];
    result = std::move(up);
  }
  std::vector<float> coverage(width * height, 0.0f);
  for (const panorama::RoiImage& im : images) {
    for (std::size_t sy = 0; sy < im.height; ++sy) {
      for (std::size_t sx = 0; sx < im.width; ++sx) {
        const std::int64_t x = im.x + static_cast<std::int64_t>(sx), y = im.y + static_cast<std::int64_t>(sy);
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(width) || y >= static_cast<std::int64_t>(height))
          continue;
        float& cov = coverage[y * width + x];
        // Coverage is the largest alpha of the images at a pixel, whatever their weights. A NaN
        // alpha fails the comparison and leaves the value of the other images, or zero.
        if (im.alpha[sy * im.width + sx] > cov) cov = im.alpha[sy * im.width + sx];
      }
    }
  }
  return {std::move(result), std::move(coverage)};
}

// Image i of a test: w × h pixels of c channels at (x, y), its samples scattered over [0, 1] and
// its alpha 1.
panorama::RoiImage scattered(std::size_t i, std::size_t w, std::size_t h, std::size_t c, std::int32_t x, std::int32_t y) {
  panorama::RoiImage im;
  im.width = w;
  im.height = h;
  im.channels = c;
  im.x = x;
  im.y = y;
  im.pixels.resize(w * h * c);
  // The remainder runs from 0 to 1008, so dividing by 1008 reaches both ends of [0, 1]. The term
  // in `i` shifts the sequence per image: the first sample is 0 for image 0 and 856 / 1008, about
  // 0.85, for image 1. Overlapping images therefore disagree, and a mistake in weighting shows.
  for (std::size_t k = 0; k < w * h * c; ++k)
    im.pixels[k] = static_cast<float>((k * 2654435761u + i * 7919) % 1009) / 1008.0f;
  im.alpha.assign(w * h, 1.0f);
  return im;
}

// multiband_rows, for every count of levels and band height, gives whole_blend's samples and
// coverage bit for bit, and the same samples and no coverage when none is asked for.
void expect_bands_match_whole(std::size_t W, std::size_t H, std::size_t c, const std::vector<panorama::RoiImage>& images,
                              const std::vector<std::vector<float>>& weights, std::initializer_list<std::size_t> level_counts,
                              std::initializer_list<std::size_t> bands) {
  for (const std::size_t levels : level_counts) {
    const auto [want, whole_cover] = whole_blend(W, H, images, weights, levels);
    for (const std::size_t band : bands) {
     for (const bool with_coverage : {true, false}) {
      // With no coverage asked for, the expected raster is the -1 that `cover` starts with, so a
      // single stray write to it fails the comparison.
      const std::vector<float> want_cover = with_coverage ? whole_cover : std::vector<float>(W * H, -1.0f);
      std::vector<float> got(W * H * c, -1.0f), cover(W * H, -1.0f);
      // The first row not yet delivered. Bands must arrive from top to bottom without gap or
      // overlap, so each has to begin here, and the last must end at H.
      std::size_t next = 0;
      std::vector<panorama::BlendImage> rects;
      // The blend is told only sizes and positions up front; it asks for the samples through the
      // first callback and hands back finished rows through the second.
      for (const auto& im : images) rects.push_back({im.width, im.height, im.x, im.y});
      panorama::multiband_rows(
          W, H, c, rects,
          [&](std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1,
              std::span<float> pixels, std::span<float> alpha, std::span<float> weight) {
            // Rows and columns are asked for in the image's own coordinates, and the buffers are
            // packed: a row is n = x1 - x0 pixels long there but `w` pixels long in the source.
            // For columns 10 to 20 and rows 4 to 7, row 5 is read from 5 * w + 10 and written at
            // pixel 10.
            const std::size_t w = images[i].width, n = x1 - x0;
            ASSERT_EQ(pixels.size(), (end - begin) * n * c);
            for (std::size_t y = begin; y < end; ++y) {
              const std::size_t from = y * w + x0, to = (y - begin) * n;
              std::copy_n(images[i].pixels.begin() + from * c, n * c, pixels.begin() + to * c);
              std::copy_n(images[i].alpha.begin() + from, n, alpha.begin() + to);
              std::copy_n(weights[i].begin() + from, n, weight.begin() + to);
            }
          },
          [&](std::size_t begin, std::size_t end, std::span<const float> samples,
              std::span<const float> coverage) {
            EXPECT_EQ(begin, next);
            next = end;
            std::copy(samples.begin(), samples.end(), got.begin() + begin * W * c);
            // Without coverage the span must be empty, which also makes the copy below it a no-op.
            EXPECT_EQ(coverage.size(), with_coverage ? samples.size() / c : 0u);
            std::copy(coverage.begin(), coverage.end(), cover.begin() + begin * W);
          },
          levels, band, with_coverage);
      EXPECT_EQ(next, H);
      // Comparing bytes is stricter than comparing floats: it also tells -0 from 0, so the banded
      // path has to do the same arithmetic in the same order as the oracle.
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)))
          << levels << " levels, band " << band << (with_coverage ? "" : ", no coverage");
      EXPECT_EQ(0, std::memcmp(cover.data(), want_cover.data(), cover.size() * sizeof(float)))
          << levels << " levels, band " << band << (with_coverage ? "" : ", no coverage");
     }
    }
  }
}


TEST(MultiBand, BandsOfRowsGiveTheWholeRasterBlendsSamples) {
  // Odd sizes, one image over the canvas' left and bottom edges, holes, thin and unordered alpha,
  // and weights of 0, ½ and 1.
  const std::size_t W = 71, H = 45, c = 3;
  // The third image begins 6 columns left of the canvas, and its 31 rows from row 20 on pass the
  // canvas' 45 rows by 6.
  const std::int32_t origins[][2] = {{0, 0}, {23, 9}, {-6, 20}};
  const std::size_t dims[][2] = {{37, 29}, {41, 23}, {30, 31}};
  std::vector<panorama::RoiImage> images;
  std::vector<std::vector<float>> weights;
  for (std::size_t i = 0; i < 3; ++i) {
    panorama::RoiImage im = scattered(i, dims[i][0], dims[i][1], c, origins[i][0], origins[i][1]);
    const std::size_t n = im.width * im.height;
    std::vector<float> weight(n, 1.0f);
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t x = p % im.width, y = p / im.width;
      if (x > 5 && x < 11 && y > 3 && y < 8) im.alpha[p] = 0;  // a hole
      // Neither 0.5 nor 0.3 is above a half, so this column keeps a reduced weight while its
      // colour is filled in from around it.
      if (x == 2) im.alpha[p] = y % 3 == 0 ? 0.5f : 0.3f;
      // The column of zero weight moves with the image: 7, 6 and 5. The row below is set
      // afterwards and wins where they cross, so that pixel weighs a half.
      if (x + i == 7) weight[p] = 0;
      if (y == 12) weight[p] = 0.5f;
    }
    // One NaN alpha takes three paths in the oracle: it weighs as 1, its colour counts as unknown,
    // and coverage passes over it.
    im.alpha[n / 2] = std::numeric_limits<float>::quiet_NaN();
    images.push_back(std::move(im));
    weights.push_back(std::move(weight));
  }
  // Heights of 64 and 1000 exceed the 45 rows, so the whole canvas fits in one band; 1, 2 and 7
  // make the blend carry its state across many band borders.
  expect_bands_match_whole(W, H, c, images, weights, {1u, 3u, 5u}, {1u, 2u, 7u, 64u, 1000u});
}

TEST(MultiBand, ImagesWeighingOnlyWithinTheirSeamsGiveTheWholeRasterBlendsSamples) {
  // A row of images, each weighing only where it is the nearest (as seams cut them), so that each
  // level is made over a window of the image: one image weighs nowhere, one lies past the canvas'
  // right edge, one has a hole across its seam and alpha that thins towards its edge.
  const std::size_t W = 330, H = 97, c = 3;
  const std::int32_t origins[][2] = {{0, 3}, {70, 0}, {150, 6}, {160, 10}, {230, 1}};
  const std::size_t dims[][2] = {{111, 90}, {118, 97}, {105, 80}, {60, 70}, {123, 95}};
  std::vector<panorama::RoiImage> images;
  std::vector<std::vector<float>> weights;
  for (std::size_t i = 0; i < 5; ++i) {
    panorama::RoiImage im = scattered(i, dims[i][0], dims[i][1], c, origins[i][0], origins[i][1]);
    const std::size_t n = im.width * im.height;
    std::vector<float> weight(n, 0.0f);
    for (std::size_t p = 0; p < n; ++p) {
      // `x` is a canvas column, as the ownership test needs, while `y` stays a row of the image
      // itself.
      const std::int64_t x = im.x + static_cast<std::int64_t>(p % im.width), y = p / im.width;
      if (i == 2 && x > 180 && x < 200 && y > 20 && y < 40) im.alpha[p] = 0;
      if (i == 4 && p % im.width > 110) im.alpha[p] = 0.6f;
      // The nearest of the images 0, 1, 2 and 4 by their centres' columns; image 3 weighs nowhere.
      std::size_t owner = 0;
      double best = 1e9;
      for (const std::size_t j : {0u, 1u, 2u, 4u}) {
        const double centre = origins[j][0] + static_cast<double>(dims[j][0]) / 2, d = std::fabs(x + 0.5 - centre);
        // The centres lie at columns 55.5, 129, 202.5 and 291.5, so ownership changes at 92.25,
        // 165.75 and 247. Pixel centres end in .5 and never fall on these borders, so no tie
        // arises: column 91 goes to image 0 and column 92 to image 1.
        if (d < best) best = d, owner = j;
      }
      if (owner == i) weight[p] = 1;
    }
    images.push_back(std::move(im));
    weights.push_back(std::move(weight));
  }
  expect_bands_match_whole(W, H, c, images, weights, {1u, 2u, 4u, 6u}, {3u, 64u, 1000u});
}

TEST(MultiBand, EachChannelBlendsAloneWhateverTheChannelCount) {
  // The same three planes blended as one grey image each, as one RGB image and inside five channels
  // (two planes more) give the same samples: the kernels' unrolled loops for the colour modes'
  // counts and their loop for any other count agree bit for bit.
  const std::size_t W = 53, H = 37;
  const std::int32_t origins[][2] = {{0, 0}, {19, 7}, {-5, 15}};
  const std::size_t dims[][2] = {{31, 26}, {34, 25}, {26, 22}};
  // A sample depends on the image, the plane and the pixel, never on the slot or the number of
  // channels, so plane q holds identical values in each arrangement compared below.
  const auto plane = [](std::size_t i, std::size_t q, std::size_t p) {
    return static_cast<float>(((p * 7 + q) * 2654435761u + i * 7919) % 1009) / 1008.0f;
  };
  const auto images_of = [&](std::span<const std::size_t> planes) {
    std::vector<panorama::RoiImage> images;
    for (std::size_t i = 0; i < 3; ++i) {
      panorama::RoiImage im;
      im.width = dims[i][0];
      im.height = dims[i][1];
      im.channels = planes.size();
      im.x = origins[i][0];
      im.y = origins[i][1];
      const std::size_t n = im.width * im.height;
      for (std::size_t p = 0; p < n; ++p)
        for (const std::size_t q : planes) im.pixels.push_back(plane(i, q, p));
      im.alpha.assign(n, 1.0f);
      // The hole and the zero-weight column are the same for each channel count, so the filling of
      // unknown colour is compared across the counts too.
      for (std::size_t p = 0; p < n; ++p)
        if (p % im.width > 4 && p % im.width < 9 && p / im.width > 2 && p / im.width < 6) im.alpha[p] = 0;
      images.push_back(std::move(im));
    }
    return images;
  };
  std::vector<std::vector<float>> weights;
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<float> weight(dims[i][0] * dims[i][1], 1.0f);
    for (std::size_t p = 0; p < weight.size(); ++p)
      if (p % dims[i][0] + i == 6) weight[p] = 0;
    weights.push_back(std::move(weight));
  }
  // Planes 3 and 4 are fillers. Their places move the wanted planes 0, 1 and 2 to slots 1, 2 and
  // 4, which `at_five` reproduces; a kernel that mixed up channels would bring a filler's values
  // into the comparison.
  const std::size_t rgb[] = {0, 1, 2}, five[] = {3, 0, 1, 4, 2};
  for (const std::size_t levels : {1u, 4u}) {
    const std::vector<float> three = panorama::multiband(W, H, images_of(rgb), weights, levels).first;
    const std::vector<float> more = panorama::multiband(W, H, images_of(five), weights, levels).first;
    for (std::size_t q = 0; q < 3; ++q) {
      const std::size_t one_plane[] = {q};
      const std::vector<float> alone = panorama::multiband(W, H, images_of(one_plane), weights, levels).first;
      const std::size_t at_five = q == 2 ? 4 : q + 1;
      for (std::size_t p = 0; p < W * H; ++p) {
        ASSERT_EQ(std::memcmp(&alone[p], &three[p * 3 + q], sizeof(float)), 0)
            << levels << " levels, plane " << q;
        ASSERT_EQ(std::memcmp(&alone[p], &more[p * 5 + at_five], sizeof(float)), 0)
            << levels << " levels, plane " << q;
      }
    }
  }
}

TEST(Pyramid, ReduceFiltersEveryPixelWithItsEdgeReplicatedTaps) {
  // Widths that leave no pixel, one and several away from the row's ends; one and many channels.
  for (const std::size_t c : {1u, 3u, 5u}) {
    for (std::size_t w = 1; w <= 9; ++w) {
      const std::size_t h = 5;
      std::vector<float> in(w * h * c);
      for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<float>((k * 2654435761u) % 101) / 100.0f;
      const panorama::Raster out = panorama::reduce(w, h, c, in);
      ASSERT_EQ(out.width, w - w / 2);
      // Coordinates beyond the raster are clamped to its border. At width 1 all five taps of a row
      // read the same pixel, and their weights 1, 4, 6, 4 and 1, over 16, give it back.
      const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y, std::size_t q) {
        x = std::clamp<std::ptrdiff_t>(x, 0, static_cast<std::ptrdiff_t>(w) - 1);
        y = std::clamp<std::ptrdiff_t>(y, 0, static_cast<std::ptrdiff_t>(h) - 1);
        return in[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * c + q];
      };
      for (std::size_t j = 0; j < out.height; ++j) {
        for (std::size_t i = 0; i < out.width; ++i) {
          for (std::size_t q = 0; q < c; ++q) {
            // Output pixel i is centred on input pixel 2i. At width 9 the last output, i = 4, sits
            // on column 8 and reads columns 6, 7, 8, 8 and 8.
            const auto x = static_cast<std::ptrdiff_t>(2 * i), y = static_cast<std::ptrdiff_t>(2 * j);
            // Rows are filtered first, then the column of five results, with terms added in this
            // order. The comparison is exact, so a change in the order of additions here or in
            // `reduce` could fail it through rounding alone.
            float rows[5];
            for (std::ptrdiff_t d = 0; d < 5; ++d)
              rows[d] =
                  (at(x - 2, y + d - 2, q) + 4.0f * at(x - 1, y + d - 2, q) + 6.0f * at(x, y + d - 2, q) +
                   4.0f * at(x + 1, y + d - 2, q) + at(x + 2, y + d - 2, q)) *
                  0.0625f;
            const float want =
                (rows[0] + 4.0f * rows[1] + 6.0f * rows[2] + 4.0f * rows[3] + rows[4]) * 0.0625f;
            ASSERT_EQ(out.samples[(j * out.width + i) * c + q], want)
                << c << " channels, width " << w << ", " << i;
          }
        }
      }
    }
  }
}

TEST(Seams, EveryCoveredCellGetsACoveringImage) {
  const std::size_t w = 30, h = 10;
  std::vector<float> a(w * h, 0.2f), b(w * h, 0.8f);
  std::vector<std::uint8_t> ma(w * h, 0), mb(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) {
    // Image 0 covers columns 0 to 19 and image 1 columns 10 to 27; columns 28 and 29 belong to
    // neither and must be labelled -1. Within the overlap the difference is the same everywhere,
    // so either label is accepted there.
    if (i % w < 20) ma[i] = 1;
    if (i % w >= 10 && i % w < 28) mb[i] = 1;
  }
  const std::vector<float> values[] = {a, b};
  const std::vector<std::uint8_t> masks[] = {ma, mb};
  const std::size_t order[] = {0, 1};
  const auto labels = panorama::seam_labels(w, h, values, masks, order);
  ASSERT_EQ(labels.size(), w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    if (x < 10) EXPECT_EQ(labels[i], 0);
    else if (x >= 20 && x < 28) EXPECT_EQ(labels[i], 1);
    else if (x >= 28) EXPECT_EQ(labels[i], -1);
    else EXPECT_TRUE(labels[i] == 0 || labels[i] == 1);
  }
}

// Two images over one band of overlap, the second laid against the first; the labels of every line
// across the band. Where the images agree the seam keeps to the middle of the overlap (on an even
// band, the lower of its two middle cells), so that neither image is cut at its own edge; where they
// differ the cheapest path still wins.
TEST(Seams, AgreeingOverlapIsCutAlongItsMiddle) {
  constexpr std::size_t LENGTH = 30, LINES = 8;
  const struct {
    std::size_t a0, a1, b0, b1;  // the two images' spans across the band
    bool b_first;                // the order: image b claims its cells first
    bool across;                 // spans along rows (a seam from top to bottom), or along columns
    std::size_t agree;           // the one position where the images agree, or LENGTH: everywhere
    const char* labels;
  } cases[] = {
      {0, 20, 10, 30, false, true, LENGTH, "000000000000000111111111111111"},
      {0, 20, 10, 30, true, true, LENGTH, "000000000000001111111111111111"},
      {0, 21, 10, 30, false, true, LENGTH, "000000000000000011111111111111"},
      {0, 20, 10, 30, false, true, 11, "000000000000111111111111111111"},
      {0, 20, 10, 30, false, false, LENGTH, "000000000000000111111111111111"},
      {0, 20, 10, 30, true, false, 17, "000000000000000001111111111111"},
      {10, 30, 0, 20, false, true, LENGTH, "111111111111110000000000000000"},
  };
  for (const auto& c : cases) {
    // The same profile is laid along rows or along columns, so one table tests vertical and
    // horizontal seams; `p` runs across the overlap and `line` along the seam.
    const std::size_t w = c.across ? LENGTH : LINES, h = c.across ? LINES : LENGTH;
    std::vector<float> va(w * h, 0.0f), vb(w * h, 0.0f);
    std::vector<std::uint8_t> ma(w * h, 0), mb(w * h, 0);
    for (std::size_t line = 0; line < LINES; ++line) {
      for (std::size_t p = 0; p < LENGTH; ++p) {
        const std::size_t at = c.across ? line * w + p : p * w + line;
        ma[at] = p >= c.a0 && p < c.a1;
        mb[at] = p >= c.b0 && p < c.b1;
        // Image a is 0 throughout, so setting b to 1 everywhere but at `agree` leaves a single
        // line without difference for the cheapest path. In the case with 11 the seam moves there
        // from the middle, and columns 0 to 11 stay with a.
        if (c.agree != LENGTH && p != c.agree) vb[at] = 1;
      }
    }
    const std::vector<float> values[] = {va, vb};
    const std::vector<std::uint8_t> masks[] = {ma, mb};
    // The seam's own cell goes to the image that claims first. Over columns 10 to 19 the seam lies
    // at 14, so a holds 14 when it comes first and b holds it when the order is reversed.
    const std::vector<std::size_t> order = c.b_first ? std::vector<std::size_t>{1, 0} : std::vector<std::size_t>{0, 1};
    const auto labels = panorama::seam_labels(w, h, values, masks, order);
    ASSERT_EQ(labels.size(), w * h);
    for (std::size_t line = 0; line < LINES; ++line) {
      std::string got;
      // An uncovered cell's label of -1 turns into '/', which matches no expected string.
      for (std::size_t p = 0; p < LENGTH; ++p)
        got += static_cast<char>('0' + labels[c.across ? line * w + p : p * w + line]);
      EXPECT_EQ(got, c.labels) << "case " << &c - cases << ", line " << line;
    }
  }
}

// The last image of a 2 x 2 grid overlaps two placed before it in an L: each arm is cut along its
// middle, not along the last image's edge, where the coarse bands of the blend would reach into
// colour filled in beyond it.
TEST(Seams, EachEarlierImageGetsItsOwnSeam) {
  constexpr std::size_t SIDE = 40, CROP = 24, STEP = 16;
  const std::size_t corners[][2] = {{0, 0}, {STEP, 0}, {0, STEP}, {STEP, STEP}};
  // All values are equal, so the images agree wherever they overlap and the geometry alone decides
  // where the seams run.
  std::vector<std::vector<float>> values(4, std::vector<float>(SIDE * SIDE, 0.0f));
  std::vector<std::vector<std::uint8_t>> masks(4, std::vector<std::uint8_t>(SIDE * SIDE, 0));
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t y = corners[k][1]; y < corners[k][1] + CROP; ++y)
      for (std::size_t x = corners[k][0]; x < corners[k][0] + CROP; ++x) masks[k][y * SIDE + x] = 1;
  }
  // The grid's lower left first, then its neighbours; the upper right, last, meets both.
  const std::vector<std::size_t> order{2, 0, 3, 1};
  const auto labels = panorama::seam_labels(SIDE, SIDE, values, masks, order);
  const std::size_t arm = CROP - STEP;
  // Image 1 is the upper right one, covering columns 16 to 39 and rows 0 to 23. It is placed last,
  // so its seams are cut against cells that are already claimed.
  const auto owned = [&](std::size_t x, std::size_t y) { return labels[y * SIDE + x] == 1; };
  // Across the lower arm, away from where the arms meet: the last image holds its top half.
  for (std::size_t x = CROP + arm; x < SIDE; ++x) {
    // In columns 32 to 39, image 1 shares rows 16 to 23 with the lower right image; half of these
    // 8 rows is 4, and one row of leeway allows for the seam's own cell.
    std::size_t held = 0;
    for (std::size_t y = STEP; y < CROP; ++y) held += owned(x, y);
    EXPECT_NEAR(static_cast<double>(held), arm / 2.0, 1.0) << "column " << x;
  }
  // Across the left arm likewise: the last image holds its right half.
  for (std::size_t y = 0; y + arm < STEP; ++y) {
    std::size_t held = 0;
    for (std::size_t x = STEP; x < CROP; ++x) held += owned(x, y);
    EXPECT_NEAR(static_cast<double>(held), arm / 2.0, 1.0) << "row " << y;
  }
}

TEST(LaplacianPyramid, CollapseRestoresTheImage) {
  const std::size_t w = 37, h = 23, c = 3;
  std::vector<float> v(w * h * c);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  // Collapsing adds back the same predictions that were subtracted, so what remains is rounding
  // error. The odd sizes exercise levels that do not halve evenly.
  const auto lap = pyramid::laplacian(w, h, c, v, 5);
  EXPECT_EQ(lap.size(), 5u);
  const pyramid::Level back = pyramid::collapse(lap, c);
  ASSERT_EQ(back.values.size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(back.values[i], v[i], 1e-5) << i;
}

TEST(FocusStack, SharpestHalfOfEachImageWins) {
  const std::size_t w = 96, h = 64;
  const std::vector<float> a = detail(w, h, true), b = detail(w, h, false);
  const std::vector<float> alpha(w * h, 1.0f);
  const auto sa = pyramid::stack_score(w, h, a, alpha), sb = pyramid::stack_score(w, h, b, alpha);
  EXPECT_GT(sa[20 * w + 10], sb[20 * w + 10]);
  EXPECT_LT(sa[20 * w + 80], sb[20 * w + 80]);

  pyramid::FuseOptions options;
  pyramid::StackFuser fuser(w, h, 1, options);
  fuser.add(a, a, alpha);
  fuser.add(b, b, alpha);
  // `finish` is called on a moved fuser and ends its use, so the pictures have to be added before
  // it.
  const std::vector<float> fused = std::move(fuser).finish();
  ASSERT_EQ(fused.size(), w * h);
  // Far from the switch the fused picture is the sharp one.
  for (std::size_t y = 8; y < h - 8; ++y) {
    for (std::size_t x : {8u, 20u, 76u, 88u}) {
      // The faint picture is at least 0.38 from the sharp one at each pixel, and an even mix of
      // the two 0.19, so a tolerance of 0.08 accepts neither. The columns tested lie at least 28
      // from the switch at column 48.
      const float want = (x < w / 2 ? a : b)[y * w + x];
      ASSERT_NEAR(fused[y * w + x], want, 0.08) << x << "," << y;
    }
  }
}

TEST(FocusStack, EmptyFuserGivesZerosAndTransparentPixelsScoreBelowAll) {
  pyramid::StackFuser fuser(8, 8, 2, pyramid::FuseOptions{});
  const std::vector<float> out = std::move(fuser).finish();
  EXPECT_EQ(out, std::vector<float>(8 * 8 * 2, 0.0f));
  const std::vector<float> luma(16, 0.5f), alpha(16, 0.25f);
  for (float s : pyramid::stack_score(4, 4, luma, alpha)) EXPECT_EQ(s, -1.0f);
}

TEST(DepthFromFocus, DepthFollowsTheSharpLayer) {
  const std::size_t w = 96, h = 64;
  const std::vector<std::vector<float>> stack{detail(w, h, true), detail(w, h, false)};
  const dff::DffParams params{1, 1, 3, 3, 1e-4f, 3.0f, 0.04f, 1.0f, 1.0f};
  // A flat guide has no edges of its own, so the depth step has to come from the sharpness of the
  // layers.
  const std::vector<float> guide(w * h, 0.5f);
  const dff::DffResult r = dff::depth_from_focus(stack, guide, w, h, params);
  ASSERT_EQ(r.depth.size(), w * h);
  // Layer 0 is sharp on the left and layer 1 on the right, so depth is expected near 0 at column
  // 10 and near 1 at column 85.
  EXPECT_LT(r.depth[32 * w + 10], 0.25f);
  EXPECT_GT(r.depth[32 * w + 85], 0.75f);
  for (float d : r.depth) ASSERT_TRUE(d >= 0 && d <= 1);
  // Sizes that disagree give zeros rather than reading past a plane.
  const dff::DffResult bad = dff::depth_from_focus(stack, guide, w + 1, h, params);
  for (float d : bad.depth) EXPECT_EQ(d, 0.0f);
}

TEST(Blending, SameBytesOnOneAndManyThreads) {
  const std::size_t w = 80, h = 56;
  const std::vector<float> a = detail(w, h, true), b = detail(w, h, false), alpha(w * h, 1.0f);
  const auto run = [&](std::size_t threads) {
    // The limit is a local that lives until the lambda returns, so fusion, depth and blend all run
    // under it.
    base::WorkerLimit limit(threads);
    pyramid::StackFuser fuser(w, h, 1, pyramid::FuseOptions{});
    fuser.add(a, a, alpha);
    fuser.add(b, b, alpha);
    std::vector<float> all = std::move(fuser).finish();
    const std::vector<std::vector<float>> stack{a, b};
    const auto depth = dff::depth_from_focus(stack, a, w, h, dff::DffParams{});
    all.insert(all.end(), depth.depth.begin(), depth.depth.end());
    // The second image is shifted by (10, 4), so the canvas grows to 90 × 60 to hold both, with
    // strips that only one of them covers.
    const panorama::RoiImage imgs[] = {roi(a, w, h, 0, 0), roi(b, w, h, 10, 4)};
    const std::vector<float> weights[] = {std::vector<float>(w * h, 1.0f), std::vector<float>(w * h, 0.5f)};
    const auto [blend, cover] = panorama::multiband(w + 10, h + 4, imgs, weights, 4);
    all.insert(all.end(), blend.begin(), blend.end());
    return all;
  };
  const auto one = run(1);
  const auto many = run(8);
  // Equal lengths have to be established first, since the byte comparison reads as many floats
  // from `many` as `one` holds.
  ASSERT_EQ(one.size(), many.size());
  EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
}

}  // namespace
}  // namespace ostrel::algo
