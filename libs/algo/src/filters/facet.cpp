// Facet (the flattest of the four 3 × 3 blocks at a pixel's corners) and Fragment (four shifted copies).

#include <algorithm>
#include <array>
#include <limits>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::pixelate {

using namespace stylize_util;

Samples facet(const Window& w, const Tile& t, std::uint8_t mode, bool alpha) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c == 0 || c > 8 || t.is_empty()) return out;
  // Luminance once per pixel of the tile grown by 2; zeros outside the window.
  const geom::Rect g{t.x0 - 2, t.y0 - 2, t.x1 + 2, t.y1 + 2};
  const std::size_t gw = g.width();
  std::vector<float> luma(g.area());
  std::vector<float> zero(c, 0.0f);
  const auto pixel_at = [&](std::int64_t x, std::int64_t y) {
    const float* p = at(w, x, y);
    return p ? p : zero.data();
  };
  for (std::int32_t y = g.y0; y < g.y1; ++y)
    for (std::int32_t x = g.x0; x < g.x1; ++x)
      luma[static_cast<std::size_t>(y - g.y0) * gw + static_cast<std::size_t>(x - g.x0)] = cv.luma(pixel_at(x, y));

  // Block (bx, by) spans columns bx .. bx + 2 and rows by .. by + 2 of the grown region: the
  // statistics of every block origin of the tile grown by 2 on the low side.
  const std::size_t bw = t.width() + 2, bh = t.height() + 2;
  struct Block {
    std::array<float, 8> mean;
    float variance;
  };
  std::vector<Block> blocks(bw * bh);
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      Block& b = blocks[by * bw + bx];
      std::array<float, 8> sum{};
      float s = 0, s2 = 0;
      for (std::size_t dy = 0; dy < 3; ++dy) {
        for (std::size_t dx = 0; dx < 3; ++dx) {
          const std::int64_t x = g.x0 + static_cast<std::int64_t>(bx + dx), y = g.y0 + static_cast<std::int64_t>(by + dy);
          const float* p = pixel_at(x, y);
          for (std::size_t k = 0; k < c; ++k) sum[k] += p[k];
          const float l = luma[(by + dy) * gw + bx + dx];
          s += l;
          s2 += l * l;
        }
      }
      for (std::size_t k = 0; k < c; ++k) b.mean[k] = sum[k] / 9.0f;
      const float m = s / 9.0f;
      b.variance = s2 / 9.0f - m * m;
    }
  }
  std::size_t i = 0;
  for (std::size_t y = 0; y < t.height(); ++y) {
    for (std::size_t x = 0; x < t.width(); ++x, i += c) {
      // Pixel (x, y) of the tile is (x + 2, y + 2) of the grown region; its four blocks start at
      // (x, y), (x + 2, y), (x, y + 2) and (x + 2, y + 2).
      const Block* kept = nullptr;
      float best = std::numeric_limits<float>::max();
      for (const auto& [ox, oy] : {std::pair<std::size_t, std::size_t>{0, 0}, {2, 0}, {0, 2}, {2, 2}}) {
        const Block& b = blocks[(y + oy) * bw + x + ox];
        if (b.variance < best) best = b.variance, kept = &b;
      }
      if (!kept) kept = &blocks[y * bw + x];  // NaN variances: the first block
      std::copy(kept->mean.begin(), kept->mean.begin() + static_cast<std::ptrdiff_t>(c), out.data() + i);
    }
  }
  return out;
}

Samples fragment(const Window& w, const Tile& t, bool alpha) {
  const std::size_t c = w.channels;
  if (c == 0 || c > 9) return image::crop(w, t);
  Samples out(t.area() * c, 0.0f);
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      float* px = out.data() + i;
      std::array<double, 9> sum{};
      for (const auto& [dx, dy] : {std::pair{-4, 0}, {4, 0}, {0, -4}, {0, 4}}) {
        const float* p = at(w, std::int64_t{x} + dx, std::int64_t{y} + dy);
        if (!p) continue;
        const float a = alpha ? p[c - 1] : 1.0f;
        for (std::size_t k = 0; k < c; ++k) sum[k] += 0.25 * (alpha && k + 1 < c ? a * p[k] : p[k]);
      }
      if (!alpha) {
        for (std::size_t k = 0; k < c; ++k) px[k] = static_cast<float>(sum[k]);
        continue;
      }
      const float a = static_cast<float>(sum[c - 1]);
      px[c - 1] = a;
      for (std::size_t k = 0; k + 1 < c; ++k) px[k] = a > 1e-7f ? static_cast<float>(sum[k]) / a : 0.0f;
    }
  }
  return out;
}

}  // namespace ostrel::algo::pixelate
