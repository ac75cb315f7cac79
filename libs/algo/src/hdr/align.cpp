/*
 * Finds how far one picture is shifted against another, and how strongly each picture of a series
 * is exposed. mtb_offset() calls itself on halved pictures from shrink(), then refines the doubled
 * result by comparing the bitmaps of both pictures. estimate_exposures() is independent of it: it
 * orders the pictures by mean luminance and chains the brightness ratios of neighbours in that
 * order. Its work runs in parallel over bands of rows, with results joined in band order so that
 * the number of workers does not matter.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::hdr {

namespace {

float luma(const Rgba& c) {
  return photo_util::luma709(c[0], c[1], c[2]);
}

// The sRGB power segment alone, without its linear toe.
float display_decode(float v) {
  // Enough for the samples taken below, which start at 0.08, above the point where the sRGB toe
  // ends.
  return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Rows a task of the estimate takes at a time.
constexpr std::size_t ROWS = 8;

}  // namespace

// Averages blocks of 2 × 2. An odd last row or column is dropped: a width of 5 gives 2, and column
// 4 is not read.
std::vector<float> shrink(std::size_t width, std::size_t height, std::span<const float> grey) {
  const std::size_t w = width / 2, h = height / 2;
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t y0 = std::min(2 * y, height - 1) * width;
    const std::size_t y1 = std::min(2 * y + 1, height - 1) * width;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t x0 = std::min(2 * x, width - 1);
      const std::size_t x1 = std::min(2 * x + 1, width - 1);
      out[y * w + x] = (grey[y0 + x0] + grey[y0 + x1] + grey[y1 + x0] + grey[y1 + x1]) * 0.25f;
    }
  }
  return out;
}

// The first map tells whether a pixel is brighter than the median; the second is 1 where the pixel
// is far enough from the median to be relied on. With a median of 0.5, 0.51 gives 1 and 0, while
// 0.6 gives 1 and 1. The input must not be empty, since the median is read from it.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> bitmaps(std::span<const float> grey) {
  std::vector<float> sorted(grey.begin(), grey.end());
  const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::ranges::nth_element(sorted, mid, [](float a, float b) { return photo_util::total_less(a, b); });
  const float median = *mid;
  std::vector<std::uint8_t> threshold(grey.size()), exclusion(grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    threshold[i] = grey[i] > median ? 1 : 0;
    exclusion[i] = std::fabs(grey[i] - median) > 0.015686275f ? 1 : 0;
  }
  return {std::move(threshold), std::move(exclusion)};
}

// The result (dx, dy) means that reference pixel (x, y) matches image pixel (x − dx, y − dy). Each
// level doubles the coarser offset and adds at most 1, so three levels can reach 1, then 3, then 7
// pixels.
std::pair<std::int32_t, std::int32_t> mtb_offset(std::size_t width, std::size_t height, std::span<const float> reference,
                                                 std::span<const float> image, std::size_t levels) {
  if (levels == 0 || width < 16 || height < 16) return {0, 0};
  const std::vector<float> ref_half = shrink(width, height, reference);
  const std::vector<float> img_half = shrink(width, height, image);
  const auto [cx, cy] = mtb_offset(width / 2, height / 2, ref_half, img_half, levels - 1);
  const auto [ref_t, ref_e] = bitmaps(reference);
  const auto [img_t, img_e] = bitmaps(image);
  std::uint64_t best_error = std::numeric_limits<std::uint64_t>::max();
  std::pair<std::int32_t, std::int32_t> best{0, 0};
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  // A coarse offset of 3 is 6 at this size, so 5, 6 and 7 are tried.
  for (std::int32_t dy = 2 * cy - 1; dy <= 2 * cy + 1; ++dy) {
    for (std::int32_t dx = 2 * cx - 1; dx <= 2 * cx + 1; ++dx) {
      std::uint64_t error = 0;
      // The loops cover only the overlap, which keeps both y and y − dy inside the picture; x is
      // limited the same way.
      for (std::int64_t y = std::max<std::int64_t>(0, dy); y < std::min(h, h + dy); ++y) {
        const std::int64_t sy = y - dy;
        for (std::int64_t x = std::max<std::int64_t>(0, dx); x < std::min(w, w + dx); ++x) {
          const std::size_t r = static_cast<std::size_t>(y * w + x);
          const std::size_t s = static_cast<std::size_t>(sy * w + (x - dx));
          // Counts a pixel when the bitmaps differ and neither value lies close to its median,
          // where noise could flip the bit.
          error += (ref_t[r] != img_t[s]) & ref_e[r] & img_e[s];
        }
      }
      if (error < best_error) {
        best_error = error;
        best = {dx, dy};
      }
    }
  }
  return best;
}

std::vector<double> estimate_exposures(std::span<const std::span<const Rgba>> images) {
  std::size_t n = images.empty() ? 0 : images.front().size();
  // All pictures are cut to the shortest one, so the callback never reads past an end.
  for (const std::span<const Rgba> image : images) n = std::min(n, image.size());
  // One row: the sums run from the first pixel to the last.
  const auto rows = [&](std::size_t i, std::size_t, std::size_t, std::span<Rgba> out) {
    std::copy_n(images[i].data(), n, out.data());
  };
  return estimate_exposures(n, 1, images.size(), rows);
}

// Gives each picture's exposure relative to the one with the darkest mean, which gets 1. Ratios of
// 4 and then 2 between neighbours give 1, 4 and 8. The row callback is called from several workers
// at once and must allow that.
std::vector<double> estimate_exposures(std::size_t width, std::size_t height, std::size_t count, ImageRows rows) {
  if (count == 0) return {};
  if (count == 1) return {1.0};
  const std::size_t n = width * height, bands = (height + ROWS - 1) / ROWS;
  const auto for_bands = [&](base::FunctionRef<void(std::size_t, std::size_t, std::size_t)> body) {
    // The last band may be short: a height of 20 gives rows 0 to 8, 8 to 16 and 16 to 20, ends
    // excluded.
    base::parallel_for(bands, [&](std::size_t b) { body(b, b * ROWS, std::min(height, (b + 1) * ROWS)); });
  };
  // Each band's sum in pixel order, the bands' added in band order.
  std::vector<double> sums(bands * count, 0.0);
  for_bands([&](std::size_t b, std::size_t y0, std::size_t y1) {
    std::vector<Rgba> band((y1 - y0) * width);
    for (std::size_t i = 0; i < count; ++i) {
      rows(i, y0, y1, band);
      double sum = 0;
      for (const Rgba& c : band) sum += luma(c);
      sums[b * count + i] = sum;
    }
  });
  std::vector<double> means(count);
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0;
    for (std::size_t b = 0; b < bands; ++b) sum += sums[b * count + i];
    means[i] = sum / static_cast<double>(std::max<std::size_t>(n, 1));
  }
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort keeps pictures of equal mean in their input order.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return photo_util::total_less(means[a], means[b]); });
  std::vector<double> exposure(count, 1.0);
  std::vector<std::vector<float>> found(bands);
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::size_t a = order[k - 1], b = order[k];
    // Every 7th pixel, the bands' finds joined in band order (and sorted anyway).
    for_bands([&](std::size_t band, std::size_t y0, std::size_t y1) {
      const std::size_t pixels = (y1 - y0) * width, first = y0 * width;
      std::vector<Rgba> pa(pixels), pb(pixels);
      rows(a, y0, y1, pa);
      rows(b, y0, y1, pb);
      // The lists are reused for each pair, so the previous pair's ratios must go first. A band
      // touches only its own list and needs no lock.
      found[band].clear();
      // Starts at the first multiple of 7 in the band: for a first pixel of 16 that is 21. The
      // samples are thus the same however the rows are split.
      for (std::size_t i = (first + 6) / 7 * 7; i < first + pixels; i += 7) {
        const float ya = luma(pa[i - first]), yb = luma(pb[i - first]);
        // Both pixels must avoid the dark and bright ends, where clipping would distort the ratio.
        if (ya >= 0.08f && ya < 0.92f && yb >= 0.08f && yb < 0.92f) {
          found[band].push_back(display_decode(yb) / std::max(display_decode(ya), 0.000001f));
        }
      }
    });
    std::vector<float> ratios;
    for (const auto& f : found) ratios.insert(ratios.end(), f.begin(), f.end());
    if (ratios.empty()) {
      // With no pixel usable in both pictures, the brighter one is taken to have twice the
      // exposure.
      exposure[b] = exposure[a] * 2;
      continue;
    }
    std::ranges::sort(ratios, [](float x, float y) { return photo_util::total_less(x, y); });
    float median = ratios[ratios.size() / 2];
    if (std::isnan(median)) median = 1.0f;
    // A ratio below 1 counts as 1, so exposures never fall along the order of the means.
    exposure[b] = exposure[a] * std::max<double>(median, 1.0);
  }
  return exposure;
}

}  // namespace ostrel::algo::hdr
