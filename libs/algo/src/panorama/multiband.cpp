#include <algorithm>
#include <cmath>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

constexpr std::size_t CHUNK = 16384;

struct Band {
  std::size_t width = 0, height = 0;
  std::vector<float> colour;  // width × height × channels
  std::vector<float> weight;  // width × height
};

struct ImagePyramid {
  std::int64_t x0 = 0, y0 = 0;
  std::vector<Band> bands;  // finest first
};

ImagePyramid build(const RoiImage& im, std::span<const float> weights, std::size_t c, std::size_t canvas_w,
                   std::size_t canvas_h, std::size_t levels) {
  const std::int64_t align = std::int64_t{1} << (levels - 1), margin = 4 * align;
  ImagePyramid out;
  out.x0 = align * (std::max<std::int64_t>(0, im.x - margin) / align);
  out.y0 = align * (std::max<std::int64_t>(0, im.y - margin) / align);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_w),
                                                 std::int64_t{im.x} + static_cast<std::int64_t>(im.width) + margin);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_h),
                                                 std::int64_t{im.y} + static_cast<std::int64_t>(im.height) + margin);
  const auto w = static_cast<std::size_t>(std::max<std::int64_t>(1, x1 - out.x0));
  const auto h = static_cast<std::size_t>(std::max<std::int64_t>(1, y1 - out.y0));

  Band g{w, h, std::vector<float>(w * h * c, 0.0f), std::vector<float>(w * h, 0.0f)};
  std::vector<float> known(w * h, 0.0f);
  base::parallel_for(h, [&](std::size_t row) {
    const std::int64_t sy = out.y0 + static_cast<std::int64_t>(row) - im.y;
    if (sy < 0 || sy >= static_cast<std::int64_t>(im.height)) return;
    for (std::size_t col = 0; col < w; ++col) {
      const std::int64_t sx = out.x0 + static_cast<std::int64_t>(col) - im.x;
      if (sx < 0 || sx >= static_cast<std::int64_t>(im.width)) continue;
      const std::size_t from = static_cast<std::size_t>(sy) * im.width + static_cast<std::size_t>(sx);
      const std::size_t to = row * w + col;
      const float a = im.alpha[from];
      for (std::size_t k = 0; k < c; ++k) g.colour[to * c + k] = im.pixels[from * c + k];
      g.weight[to] = weights[from] * (std::isnan(a) ? 1.0f : std::min(a, 1.0f));
      known[to] = a > 0.5f ? 1.0f : 0.0f;
    }
  });
  push_pull(w, h, c, g.colour, known);
  known = {};
  for (std::size_t l = 0; l + 1 < levels; ++l) {
    Raster next = reduce(g.width, g.height, c, g.colour);
    Raster next_weight = reduce(g.width, g.height, 1, g.weight);
    const std::vector<float> up = expand(next.width, next.height, c, next.samples, g.width, g.height);
    base::parallel_for_ranges(g.colour.size(), CHUNK, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) g.colour[i] -= up[i];
    });
    out.bands.push_back(std::move(g));
    g = Band{next.width, next.height, std::move(next.samples), std::move(next_weight.samples)};
  }
  out.bands.push_back(std::move(g));
  return out;
}

}  // namespace

std::pair<std::vector<float>, std::vector<float>> multiband(std::size_t width, std::size_t height,
                                                            std::span<const RoiImage> images,
                                                            std::span<const std::vector<float>> weights,
                                                            std::size_t levels) {
  const std::size_t t = std::max<std::size_t>(levels, 1);
  const std::size_t c = images.empty() ? 1 : images.front().channels;
  std::vector<ImagePyramid> pyramids(images.size());
  base::parallel_for(images.size(), [&](std::size_t i) {
    pyramids[i] = build(images[i], weights[i], c, width, height, t);
  });

  std::vector<std::pair<std::size_t, std::size_t>> sizes{{width, height}};
  for (std::size_t l = 1; l < t; ++l) {
    const auto [pw, ph] = sizes.back();
    sizes.emplace_back(pw - pw / 2, ph - ph / 2);
  }
  std::vector<std::vector<float>> normalised(t);
  for (std::size_t l = 0; l < t; ++l) {
    const auto [lw, lh] = sizes[l];
    std::vector<float> sum(lw * lh * c, 0.0f), wsum(lw * lh, 0.0f);
    base::parallel_for(lh, [&](std::size_t y) {
      for (const ImagePyramid& p : pyramids) {
        const Band& b = p.bands[l];
        const std::int64_t ox = p.x0 >> l, oy = p.y0 >> l;
        const std::int64_t by = static_cast<std::int64_t>(y) - oy;
        if (by < 0 || by >= static_cast<std::int64_t>(b.height)) continue;
        const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(lw), ox + static_cast<std::int64_t>(b.width));
        for (std::int64_t x = std::max<std::int64_t>(ox, 0); x < end; ++x) {
          const std::size_t from = static_cast<std::size_t>(by) * b.width + static_cast<std::size_t>(x - ox);
          const float v = b.weight[from];
          if (!(v > 0)) continue;
          const std::size_t to = y * lw + static_cast<std::size_t>(x);
          wsum[to] += v;
          for (std::size_t k = 0; k < c; ++k) sum[to * c + k] += v * b.colour[from * c + k];
        }
      }
      for (std::size_t x = 0; x < lw; ++x) {
        const float s = wsum[y * lw + x];
        for (std::size_t k = 0; k < c; ++k) {
          float& v = sum[(y * lw + x) * c + k];
          v = s > 1e-8f ? v / s : 0.0f;
        }
      }
    });
    for (ImagePyramid& p : pyramids) p.bands[l] = Band{};
    normalised[l] = std::move(sum);
  }
  std::vector<float> result = std::move(normalised[t - 1]);
  for (std::size_t l = t - 1; l-- > 0;) {
    const auto [lw, lh] = sizes[l];
    const auto [cw, ch] = sizes[l + 1];
    std::vector<float> up = expand(cw, ch, c, result, lw, lh);
    std::vector<float>& fine = normalised[l];
    base::parallel_for_ranges(up.size(), CHUNK, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) up[i] = fine[i] + up[i];
    });
    fine = {};
    result = std::move(up);
  }
  std::vector<float> coverage(width * height, 0.0f);
  base::parallel_for(height, [&](std::size_t y) {
    for (const RoiImage& im : images) {
      const std::int64_t sy = static_cast<std::int64_t>(y) - im.y;
      if (sy < 0 || sy >= static_cast<std::int64_t>(im.height)) continue;
      const std::int64_t x0 = std::max<std::int64_t>(0, im.x);
      const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(width), std::int64_t{im.x} + static_cast<std::int64_t>(im.width));
      for (std::int64_t x = x0; x < x1; ++x) {
        const float a = im.alpha[static_cast<std::size_t>(sy) * im.width + static_cast<std::size_t>(x - im.x)];
        float& cov = coverage[y * width + static_cast<std::size_t>(x)];
        if (a > cov) cov = a;
      }
    }
  });
  return {std::move(result), std::move(coverage)};
}

}  // namespace ostrel::algo::panorama
