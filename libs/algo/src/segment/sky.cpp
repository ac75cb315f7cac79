/*
 * Selects sky by colour, smoothness and connection to the top of the image, then refines the edge
 * at full resolution. select_sky() shrinks the rectangle, lets sky_mask_low() find a binary mask
 * there, and enlarges that mask tile by tile with a guided filter that follows the full-size luma.
 * The low mask comes from growing top-edge seeds over the likelihood map, then adding separate
 * pixels that fit a colour model of the grown area. The search gives up when too little sky
 * touches the top or the result resembles a plain grey scene.
 */
#include "ostrel/algo/segment/sky.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/segment/gmm.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::segment::sky {

using geom::Rect;

namespace {

// Smoothstep with clamped input: 0 and below give 0, 0.5 gives 0.5, 1 and above give 1, with flat
// slopes at both ends.
float ss(float x) {
  const float t = std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float luma(const std::array<float, 3>& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

float saturation(const std::array<float, 3>& c) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  // The guard avoids dividing by zero on black, which counts as unsaturated.
  return mx > 0.0001f ? (mx - mn) / mx : 0.0f;
}

}  // namespace

// Scores a colour against three kinds of sky and keeps the best match, so one strong match is
// enough. (0.4, 0.6, 0.9) scores 1 as blue, and a neutral grey of 0.75 scores 1 as overcast. The
// warm case tops out at 0.6, so a high threshold excludes skies that match only there.
float colour_prior(const std::array<float, 3>& c) {
  const float r = c[0], g = c[1], b = c[2], y = luma(c), s = saturation(c);
  const float blue = ss((b - r - 0.02f) / 0.1f) * ss((b - g + 0.12f) / 0.12f) * ss((y - 0.18f) / 0.22f);
  const float overcast = ss(4.0f * (y - 0.5f)) * (1.0f - ss((s - 0.12f) / 0.18f));
  const float warm = 0.6f * ss((r - b) / 0.1f) * ss(4.0f * (y - 0.55f)) * (1.0f - ss((g - b - 0.25f) / 0.2f));
  return std::max({blue, overcast, warm});
}

std::vector<float> likelihood(const RgbImage& image) {
  const std::uint64_t w = image.width, h = image.height, n = w * h;
  std::vector<float> y(n), mag(n);
  for (std::uint64_t p = 0; p < n; ++p) y[p] = luma(image.data[p]);
  // Coordinates are clamped so that the 3x3 kernel repeats edge pixels instead of reading outside
  // the image.
  const auto at = [&](std::int64_t x, std::int64_t yy) {
    x = std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1);
    yy = std::clamp<std::int64_t>(yy, 0, static_cast<std::int64_t>(h) - 1);
    return y[static_cast<std::uint64_t>(yy) * w + static_cast<std::uint64_t>(x)];
  };
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(h); ++j) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(w); ++i) {
      const float gx = (at(i + 1, j - 1) + 2 * at(i + 1, j) + at(i + 1, j + 1)) -
                       (at(i - 1, j - 1) + 2 * at(i - 1, j) + at(i - 1, j + 1));
      const float gy = (at(i - 1, j + 1) + 2 * at(i, j + 1) + at(i + 1, j + 1)) -
                       (at(i - 1, j - 1) + 2 * at(i, j - 1) + at(i + 1, j - 1));
      // The Sobel weights sum to 4 on each side across a distance of two pixels, so dividing by 8
      // yields the luma change per pixel.
      mag[static_cast<std::uint64_t>(j) * w + static_cast<std::uint64_t>(i)] = std::sqrt(gx * gx + gy * gy) / 8.0f;
    }
  }
  const std::vector<float> g = matting::box_mean(mag, w, h, 2);
  std::vector<float> out(n);
  // Texture suppresses the colour score: a mean gradient up to 0.015 leaves it whole, and from
  // 0.07 upwards it becomes 0. This rejects blue or pale surfaces with detail.
  for (std::uint64_t p = 0; p < n; ++p)
    out[p] = colour_prior(image.data[p]) * (1.0f - ss((g[p] - 0.015f) / 0.055f));
  return out;
}

std::optional<Mask> sky_mask_low(const RgbImage& image, float threshold) {
  const std::uint64_t w = image.width, h = image.height, n = w * h;
  if (w < 2 || h < 2) return std::nullopt;
  const std::vector<float> l = likelihood(image);
  // Maps threshold 0, 50 and 100 to levels 0.12, 0.42 and 0.72, so a higher threshold selects
  // less.
  const float level = std::clamp(threshold, 0.0f, 100.0f) / 100.0f * 0.6f + 0.12f;
  const std::uint64_t b = std::max<std::uint64_t>(h / 40, 1);
  Mask mask(n, 0);
  std::vector<std::uint64_t> stack;
  for (std::uint64_t p = 0; p < b * w; ++p) {
    if (l[p] > level) {
      mask[p] = 1;
      stack.push_back(p);
    }
  }
  // Fewer than 5% of the pixels in the top strip qualify as seeds, so there is no sky to grow
  // from.
  if (stack.size() * 20 < b * w) return std::nullopt;
  // Compares a pixel with the neighbour it is reached from, not with the seed, so a slow gradient
  // can be followed across a large colour range while a sharp step stops the growth.
  const auto close = [&](std::uint64_t p, std::uint64_t q) {
    const auto& a = image.data[p];
    const auto& c = image.data[q];
    const float d0 = a[0] - c[0], d1 = a[1] - c[1], d2 = a[2] - c[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) < 0.12f;
  };
  while (!stack.empty()) {
    const std::uint64_t p = stack.back();
    stack.pop_back();
    const std::uint64_t x = p % w, y = p / w;
    const auto visit = [&](std::uint64_t q) {
      if (!mask[q] && l[q] > level && close(q, p)) {
        // Marking on push, not on pop, keeps a pixel from entering the stack twice.
        mask[q] = 1;
        stack.push_back(q);
      }
    };
    if (x > 0) visit(p - 1);
    if (x + 1 < w) visit(p + 1);
    if (y > 0) visit(p - w);
    if (y + 1 < h) visit(p + w);
  }
  if (std::count(mask.begin(), mask.end(), 1) > 15) {
    std::vector<gmm::Colour> samples;
    for (std::uint64_t p = 0; p < n; ++p)
      if (mask[p]) samples.push_back(image.data[p]);
    if (const auto model = gmm::Gmm::fit_em(subsample(samples, 4000), 3, 3, 0.0001f)) {
      std::vector<float> scores;
      for (const auto& c : subsample(samples, 2000)) scores.push_back(gmm::model_cost(c, *model));
      std::sort(scores.begin(), scores.end(), [](float a, float c) { return std::strong_order(a, c) < 0; });
      // The 95th percentile of the sky's own costs is the limit for new pixels, which keeps
      // outliers in the grown area from loosening it. With 2000 scores this is index 1900.
      const float p95 = scores[std::min(scores.size() * 95 / 100, scores.size() - 1)];
      // No connection is required here, so sky cut off from the top, such as gaps between
      // branches, can join. The extra 0.1 on the level makes up for the missing connection.
      for (std::uint64_t p = 0; p < n; ++p)
        if (!mask[p] && l[p] > level + 0.1f && gmm::model_cost(image.data[p], *model) <= p95) mask[p] = 1;
    }
  }
  mask = clean_mask(mask, w, h, 0.002f, 0.01f);
  std::uint64_t bottom = 0, marked = 0;
  double sat = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    if (!mask[p]) continue;
    ++marked;
    sat += saturation(image.data[p]);
    if (p / w >= h - b) ++bottom;
  }
  if (marked == 0) return std::nullopt;
  // Rejects a mask that covers at least 60% of the bottom strip with a mean saturation below 0.1,
  // since a grey or white scene would otherwise pass as overcast sky from top to bottom.
  if (bottom * 10 >= b * w * 6 && sat / static_cast<double>(marked) < 0.1) return std::nullopt;
  return mask;
}

std::optional<selection::Region> select_sky(const Sampler& sampler, const Rect& rect, float threshold,
                                            float softness) {
  if (std::int64_t{rect.x1} - rect.x0 < 4 || std::int64_t{rect.y1} - rect.y0 < 4) return std::nullopt;
  // Picks the factor that brings the image to about 160000 pixels: 4000 x 3000 gives a root of
  // 8.66, hence 9. Small rectangles stay at 1.
  const auto f = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(rect.area()) / 160000.0))), 1);
  const RgbImage img = sampler.rgb_scaled(rect, f);
  const std::optional<Mask> low = sky_mask_low(img, threshold);
  if (!low) return std::nullopt;
  const std::uint64_t w = img.width, h = img.height;
  std::vector<float> m(low->begin(), low->end());
  const float e = std::clamp(softness, 0.0f, 100.0f) / 100.0f;
  // The radius grows with f because one low-resolution pixel spans f full-size pixels, and the
  // filter has to reach across that uncertainty. With f = 9 and softness 50 it is 18.
  const auto r = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil((2 * e + 1) * static_cast<float>(f))), 3);
  const float eps = 0.004f * e + 0.0001f, half = 0.42f * e + 0.08f;
  std::vector<Rect> tiles;
  for (std::int64_t ty = rect.y0; ty < rect.y1; ty += 256)
    for (std::int64_t tx = rect.x0; tx < rect.x1; tx += 256)
      tiles.push_back({static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
                       static_cast<std::int32_t>(std::min<std::int64_t>(rect.x1, tx + 256)),
                       static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, ty + 256))});
  const std::uint64_t rw = rect.width();
  selection::Region out{std::vector<std::uint8_t>(rect.area(), 0), rect};
  const float ff = static_cast<float>(f);
  base::parallel_for(tiles.size(), [&](std::size_t ti) {
    const Rect& t = tiles[ti];
    // The tile is widened by the filter radius so that its border pixels see real neighbours;
    // without this, seams could show between tiles. The rectangle still limits it.
    const Rect p = t.inflate(static_cast<std::int32_t>(r)).intersect(rect);
    const std::uint64_t pw = p.width(), ph = p.height();
    std::vector<float> up(pw * ph);
    float lo = 1e30f, hi = -1e30f;
    for (std::uint64_t y = 0; y < ph; ++y) {
      // Maps pixel centres, not corners, so the enlarged mask does not shift. With f = 4, the
      // first row gives v = -0.375, and both sample rows clamp to 0.
      const float v = (static_cast<float>(std::int64_t{p.y0} + static_cast<std::int64_t>(y) - rect.y0) + 0.5f) / ff - 0.5f;
      const float fv = std::floor(v), bv = v - fv;
      const auto j0 = static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(fv), 0, h - 1));
      const auto j1 = static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(fv) + 1, 0, h - 1));
      for (std::uint64_t x = 0; x < pw; ++x) {
        const float u = (static_cast<float>(std::int64_t{p.x0} + static_cast<std::int64_t>(x) - rect.x0) + 0.5f) / ff - 0.5f;
        const float fu = std::floor(u), au = u - fu;
        const auto i0 = static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(fu), 0, w - 1));
        const auto i1 = static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(fu) + 1, 0, w - 1));
        const float val = (1 - bv) * ((1 - au) * m[j0 * w + i0] + au * m[j0 * w + i1]) +
                          bv * ((1 - au) * m[j1 * w + i0] + au * m[j1 * w + i1]);
        up[y * pw + x] = val;
        lo = std::min(lo, val);
        hi = std::max(hi, val);
      }
    }
    const std::uint64_t ox = static_cast<std::uint64_t>(std::int64_t{t.x0} - rect.x0);
    const std::uint64_t oy = static_cast<std::uint64_t>(std::int64_t{t.y0} - rect.y0);
    // A tile that is entirely inside or outside, margin included, has no edge to refine, so it
    // skips the costly full-size read and filter. The return ends only this tile's task.
    if (lo >= 1.0f || hi <= 0.0f) {
      const std::uint8_t v = lo >= 1.0f ? 255 : 0;
      for (std::uint64_t y = 0; y < t.height(); ++y)
        std::fill_n(out.mask.data() + (oy + y) * rw + ox, t.width(), v);
      return;
    }
    const RgbImage full = sampler.rgb(p);
    std::vector<float> guide(pw * ph);
    for (std::uint64_t i = 0; i < pw * ph; ++i) guide[i] = luma(full.data[i]);
    const std::vector<float> q = matting::guided_filter_gray(guide, up, pw, ph, static_cast<std::uint64_t>(r), eps);
    // Offset of the tile within its widened area. It is smaller than r where the rectangle cut the
    // margin off, so it must be computed rather than assumed.
    const std::uint64_t dx = static_cast<std::uint64_t>(std::int64_t{t.x0} - p.x0);
    const std::uint64_t dy = static_cast<std::uint64_t>(std::int64_t{t.y0} - p.y0);
    for (std::uint64_t y = 0; y < t.height(); ++y) {
      for (std::uint64_t x = 0; x < t.width(); ++x) {
        // Stretches the filtered value around 0.5: at softness 0, half is 0.08, so 0.42 maps to 0
        // and 0.58 to 1. At softness 100 the whole range 0..1 is used.
        const float a = (q[(dy + y) * pw + dx + x] - (0.5f - half)) / ((0.5f + half) - (0.5f - half));
        // Tiles do not overlap, so parallel tasks write separate bytes and need no lock.
        out.mask[(oy + y) * rw + ox + x] = static_cast<std::uint8_t>(std::min(std::round(ss(a) * 255.0f), 255.0f));
      }
    }
  });
  return trim_region(out);
}

}  // namespace ostrel::algo::segment::sky
