#include <algorithm>
#include <cmath>

#include "edge_index.hpp"
#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

struct Tap {
  std::size_t i0, i1;
  float f;
};
std::vector<Tap> taps(std::size_t source, std::size_t target) {
  std::vector<Tap> t(target);
  const float last = static_cast<float>(source - 1);
  for (std::size_t i = 0; i < target; ++i) {
    const float x = std::clamp((static_cast<float>(i) + 0.5f) * 0.5f - 0.5f, 0.0f, last);
    const auto x0 = static_cast<std::size_t>(std::floor(x));
    t[i] = {x0, std::min(x0 + 1, source - 1), x - static_cast<float>(x0)};
  }
  return t;
}

}  // namespace

Raster reduce(std::size_t w, std::size_t h, std::size_t c, std::span<const float> s) {
  Raster out{w - w / 2, h - h / 2, {}};
  if (w == 0 || h == 0) return {0, 0, {}};
  std::vector<float> across(out.width * h * c);
  base::parallel_for(h, [&](std::size_t y) {
    const float* in = s.data() + y * w * c;
    float* o = across.data() + y * out.width * c;
    for (std::size_t i = 0; i < out.width; ++i) {
      const auto x = static_cast<std::ptrdiff_t>(2 * i);
      const float* p0 = in + edge_index(x - 2, w) * c;
      const float* p1 = in + edge_index(x - 1, w) * c;
      const float* p2 = in + edge_index(x, w) * c;
      const float* p3 = in + edge_index(x + 1, w) * c;
      const float* p4 = in + edge_index(x + 2, w) * c;
      for (std::size_t k = 0; k < c; ++k)
        o[i * c + k] = (p0[k] + 4.0f * p1[k] + 6.0f * p2[k] + 4.0f * p3[k] + p4[k]) * 0.0625f;
    }
  });
  out.samples.resize(out.width * out.height * c);
  const std::size_t row = out.width * c;
  base::parallel_for(out.height, [&](std::size_t j) {
    const auto y = static_cast<std::ptrdiff_t>(2 * j);
    const float* r0 = across.data() + edge_index(y - 2, h) * row;
    const float* r1 = across.data() + edge_index(y - 1, h) * row;
    const float* r2 = across.data() + edge_index(y, h) * row;
    const float* r3 = across.data() + edge_index(y + 1, h) * row;
    const float* r4 = across.data() + edge_index(y + 2, h) * row;
    float* o = out.samples.data() + j * row;
    for (std::size_t k = 0; k < row; ++k) o[k] = (r0[k] + 4.0f * r1[k] + 6.0f * r2[k] + 4.0f * r3[k] + r4[k]) * 0.0625f;
  });
  return out;
}

std::vector<float> expand(std::size_t w, std::size_t h, std::size_t c, std::span<const float> s, std::size_t tw,
                          std::size_t th) {
  std::vector<float> out(tw * th * c);
  if (w == 0 || h == 0 || tw == 0 || th == 0) return out;
  const std::vector<Tap> cols = taps(w, tw), rows = taps(h, th);
  base::parallel_for(th, [&](std::size_t j) {
    const Tap& ty = rows[j];
    const float* top = s.data() + ty.i0 * w * c;
    const float* bottom = s.data() + ty.i1 * w * c;
    float* o = out.data() + j * tw * c;
    for (std::size_t i = 0; i < tw; ++i) {
      const Tap& tx = cols[i];
      for (std::size_t k = 0; k < c; ++k) {
        const float a = top[tx.i0 * c + k], b = top[tx.i1 * c + k];
        const float d = bottom[tx.i0 * c + k], e = bottom[tx.i1 * c + k];
        const float upper = a + tx.f * (b - a);
        const float lower = d + tx.f * (e - d);
        o[i * c + k] = upper + ty.f * (lower - upper);
      }
    }
  });
  return out;
}

void push_pull(std::size_t w, std::size_t h, std::size_t c, std::span<float> s, std::span<const float> known) {
  if (w <= 1 && h <= 1) return;
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  std::vector<float> mask(cw * ch), coarse(cw * ch * c);
  base::parallel_for(ch, [&](std::size_t j) {
    for (std::size_t i = 0; i < cw; ++i) {
      float m = 0;
      float* acc = coarse.data() + (j * cw + i) * c;
      for (std::size_t y = 2 * j; y < std::min(2 * j + 2, h); ++y) {
        for (std::size_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
          const float k = known[y * w + x];
          m += k;
          for (std::size_t q = 0; q < c; ++q) acc[q] += k * s[(y * w + x) * c + q];
        }
      }
      for (std::size_t q = 0; q < c; ++q) acc[q] = m > 0 ? acc[q] / m : 0.0f;
      mask[j * cw + i] = m > 0 ? 1.0f : 0.0f;
    }
  });
  const bool holes = std::find(mask.begin(), mask.end(), 0.0f) != mask.end();
  const bool filled = std::find(mask.begin(), mask.end(), 1.0f) != mask.end();
  if (holes && filled) push_pull(cw, ch, c, coarse, mask);
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float m = known[y * w + x];
      if (!(m < 1)) continue;
      const float* from = coarse.data() + ((y / 2) * cw + x / 2) * c;
      float* to = s.data() + (y * w + x) * c;
      for (std::size_t q = 0; q < c; ++q) to[q] = m * to[q] + (1 - m) * from[q];
    }
  });
}

}  // namespace ostrel::algo::panorama
