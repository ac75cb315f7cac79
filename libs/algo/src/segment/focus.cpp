/*
 * Selects the part of an image that is in focus. A local second-derivative measure is averaged and
 * normalised to 0..1, then thresholded on a reduced image. A colour-guided filter aligns that
 * binary map with image edges, and component cleaning removes specks and small holes. The
 * surviving soft values are interpolated back to full size in parallel rows and trimmed.
 */
#include "ostrel/algo/segment/focus.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::segment::focus {

// Sums the absolute horizontal and vertical second differences of luma, then averages them over a
// box. Border pixels stand in for their missing neighbours. An empty image gives an empty vector.
std::vector<float> sharpness(const RgbImage& image, float noise) {
  const std::uint64_t w = image.width, h = image.height, n = w * h;
  if (n == 0) return {};
  std::vector<float> y(n), resp(n);
  for (std::uint64_t p = 0; p < n; ++p) {
    const auto& c = image.data[p];
    y[p] = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  }
  for (std::uint64_t j = 0; j < h; ++j) {
    for (std::uint64_t i = 0; i < w; ++i) {
      const float c = y[j * w + i];
      const float l = y[j * w + (i > 0 ? i - 1 : i)], r = y[j * w + (i + 1 < w ? i + 1 : i)];
      const float u = y[(j > 0 ? j - 1 : j) * w + i], d = y[(j + 1 < h ? j + 1 : j) * w + i];
      resp[j * w + i] = std::fabs(2 * c - l - r) + std::fabs(2 * c - u - d);
    }
  }
  const std::uint64_t radius = std::max<std::uint64_t>(3, std::min(w, h) / 60);
  std::vector<float> s = matting::box_mean(resp, w, h, radius);
  // nth_element reorders its input, so it runs on a copy while s keeps pixel order.
  std::vector<float> sorted = s;
  const auto idx = std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(0.99f * static_cast<float>(n)));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(idx), sorted.end(),
                   [](float a, float b) { return std::strong_order(a, b) < 0; });
  // Scaling by the 99th percentile rather than the maximum keeps a few extreme pixels from
  // flattening the rest. The lower bound avoids dividing by zero on a flat image.
  const float p = std::max(sorted[idx], 0.000001f);
  const float t = std::clamp(noise, 0.0f, 1.0f) / 2.0f, u = std::max(1.0f - t, 0.001f);
  // Noise removes a floor and stretches the rest back to 0..1. Noise 0.4 gives t = 0.2 and u =
  // 0.8, so a ratio of 0.6 becomes 0.5.
  for (float& v : s) v = std::max(std::min(v / p, 1.0f) - t, 0.0f) / u;
  return s;
}

std::optional<selection::Region> focus_area(const Sampler& sampler, const geom::Rect& rect, float range, float noise) {
  const std::uint64_t rw = rect.width(), rh = rect.height();
  if (rw <= 3 || rh <= 3) return std::nullopt;
  // Picks a reduction that brings the working image to about a million pixels. A 4000 x 3000
  // rectangle gives sqrt(12) = 3.46, rounded up to 4.
  const auto m = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(rw * rh) / 1000000.0))));
  const RgbImage img = sampler.rgb_scaled(rect, m);
  const std::uint64_t w = img.width, h = img.height, n = w * h;
  const std::vector<float> sharp = sharpness(img, noise);
  const float a = std::clamp(range, 0.0f, 1.0f);
  // A wider range lowers the sharpness needed: range 0 gives 0.95, 0.5 gives 0.275 and 1 gives
  // 0.05.
  const float t = 0.9f * (1 - a) * (1 - a) + 0.05f;
  std::vector<float> binary(n);
  for (std::uint64_t p = 0; p < n; ++p) binary[p] = sharp[p] >= t ? 1.0f : 0.0f;
  const std::uint64_t radius = std::max<std::uint64_t>(2, std::min(w, h) / 2 / 25);
  const std::vector<float> filtered = matting::guided_filter_color(img, binary, radius, 0.01f);
  Mask mask(n);
  for (std::uint64_t p = 0; p < n; ++p) mask[p] = filtered[p] >= 0.5f;
  const Mask cleaned = clean_mask(mask, w, h, 0.05f, 0.02f);
  if (std::find(cleaned.begin(), cleaned.end(), 1) == cleaned.end()) return std::nullopt;
  // Combines the filter's soft edge with the cleaned decision: kept pixels are held at 0.5 or
  // more, rejected ones at 0.5 or less. A removed speck with 0.9 thus drops to 0.5.
  std::vector<float> soft(n);
  for (std::uint64_t p = 0; p < n; ++p)
    soft[p] = cleaned[p] ? std::clamp(filtered[p], 0.5f, 1.0f) : std::clamp(filtered[p], 0.0f, 0.5f);
  selection::Region out{std::vector<std::uint8_t>(rw * rh), rect};
  const float mf = static_cast<float>(m);
  base::parallel_for(rh, [&](std::size_t yy) {
    // Maps pixel centres to pixel centres, which avoids a shift of the mask. With m = 4, row 6
    // gives 6.5 / 4 - 0.5 = 1.125, a blend of rows 1 and 2.
    const float v = std::clamp((static_cast<float>(yy) + 0.5f) / mf - 0.5f, 0.0f, static_cast<float>(h - 1));
    const auto j0 = static_cast<std::uint64_t>(v);
    const std::uint64_t j1 = std::min(j0 + 1, h - 1);
    const float b = v - static_cast<float>(j0);
    for (std::uint64_t x = 0; x < rw; ++x) {
      const float u = std::clamp((static_cast<float>(x) + 0.5f) / mf - 0.5f, 0.0f, static_cast<float>(w - 1));
      const auto i0 = static_cast<std::uint64_t>(u);
      const std::uint64_t i1 = std::min(i0 + 1, w - 1);
      const float fa = u - static_cast<float>(i0);
      float val = (1 - b) * ((1 - fa) * soft[j0 * w + i0] + fa * soft[j0 * w + i1]) +
                  b * ((1 - fa) * soft[j1 * w + i0] + fa * soft[j1 * w + i1]);
      // Steepens the interpolated edge around 0.5, so it does not stay as wide as the reduction
      // factor would make it. A value of 0.6 becomes 0.8, and anything below about 1/3 becomes 0.
      val = std::clamp((val - 0.5f) * 3.0f + 0.5f, 0.0f, 1.0f);
      out.mask[yy * rw + x] = static_cast<std::uint8_t>(std::min(std::round(val * 255.0f), 255.0f));
    }
  });
  return trim_region(out);
}

}  // namespace ostrel::algo::segment::focus
