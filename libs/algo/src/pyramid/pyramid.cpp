#include "ostrel/algo/pyramid.hpp"

#include <algorithm>

#include "edge_index.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::pyramid {
namespace {

constexpr float REDUCE[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

// One expanded sample from the source line `s` (stride `step` between samples) of length n.
float expanded(const float* s, std::size_t step, std::size_t n, std::size_t j) {
  if (j % 2 == 0) {
    const auto m = static_cast<std::ptrdiff_t>(j / 2);
    return 0.125f * s[edge_index(m - 1, n) * step] + 0.75f * s[edge_index(m, n) * step] + 0.125f * s[edge_index(m + 1, n) * step];
  }
  const auto m = static_cast<std::ptrdiff_t>((j - 1) / 2);
  return 0.5f * s[edge_index(m, n) * step] + 0.5f * s[edge_index(m + 1, n) * step];
}

}  // namespace

Level reduce(const Level& in, std::size_t c) {
  const std::size_t w = in.width, h = in.height;
  Level out{{}, w - w / 2, h - h / 2};
  std::vector<float> across(out.width * h * c);
  base::parallel_for(h, [&](std::size_t y) {
    const float* src = in.values.data() + y * w * c;
    float* dst = across.data() + y * out.width * c;
    for (std::size_t i = 0; i < out.width; ++i) {
      for (std::size_t k = 0; k < c; ++k) {
        float s = 0;
        for (int t = 0; t < 5; ++t) s += REDUCE[t] * src[edge_index(static_cast<std::ptrdiff_t>(2 * i) + t - 2, w) * c + k];
        dst[i * c + k] = s;
      }
    }
  });
  out.values.resize(out.width * out.height * c);
  const std::size_t row = out.width * c;
  base::parallel_for(out.height, [&](std::size_t j) {
    float* dst = out.values.data() + j * row;
    std::fill(dst, dst + row, 0.0f);
    for (int t = 0; t < 5; ++t) {
      const float* src = across.data() + edge_index(static_cast<std::ptrdiff_t>(2 * j) + t - 2, h) * row;
      for (std::size_t k = 0; k < row; ++k) dst[k] += REDUCE[t] * src[k];
    }
  });
  return out;
}

std::vector<float> expand(const Level& in, std::size_t c, std::size_t tw, std::size_t th) {
  const std::size_t w = in.width, h = in.height;
  std::vector<float> across(tw * h * c);
  base::parallel_for(h, [&](std::size_t y) {
    const float* src = in.values.data() + y * w * c;
    float* dst = across.data() + y * tw * c;
    for (std::size_t j = 0; j < tw; ++j) {
      for (std::size_t k = 0; k < c; ++k) dst[j * c + k] = expanded(src + k, c, w, j);
    }
  });
  std::vector<float> out(tw * th * c);
  const std::size_t row = tw * c;
  base::parallel_for(th, [&](std::size_t j) {
    float* dst = out.data() + j * row;
    for (std::size_t k = 0; k < row; ++k) dst[k] = expanded(across.data() + k, row, h, j);
  });
  return out;
}

std::vector<Level> gaussian(std::size_t w, std::size_t h, std::size_t c, std::span<const float> values,
                            std::size_t max_levels) {
  std::vector<Level> out;
  out.push_back(Level{{values.begin(), values.end()}, w, h});
  while (out.size() < max_levels && (out.back().width > 1 || out.back().height > 1)) out.push_back(reduce(out.back(), c));
  return out;
}

std::vector<Level> laplacian(std::size_t w, std::size_t h, std::size_t c, std::span<const float> values,
                             std::size_t max_levels) {
  std::vector<Level> g = gaussian(w, h, c, values, max_levels);
  for (std::size_t k = 0; k + 1 < g.size(); ++k) {
    const std::vector<float> up = expand(g[k + 1], c, g[k].width, g[k].height);
    const std::size_t n = std::min(up.size(), g[k].values.size());
    float* v = g[k].values.data();
    for (std::size_t i = 0; i < n; ++i) v[i] -= up[i];
  }
  return g;
}

Level collapse(std::span<const Level> pyramid, std::size_t c) {
  if (pyramid.empty()) return {};
  Level current = pyramid.back();
  for (std::size_t k = pyramid.size() - 1; k-- > 0;) {
    const Level& band = pyramid[k];
    std::vector<float> up = expand(current, c, band.width, band.height);
    const std::size_t n = std::min(up.size(), band.values.size());
    for (std::size_t i = 0; i < n; ++i) up[i] = band.values[i] + up[i];
    current = Level{std::move(up), band.width, band.height};
  }
  return current;
}

}  // namespace ostrel::algo::pyramid
