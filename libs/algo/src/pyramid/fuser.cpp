#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "edge_index.hpp"
#include "ostrel/algo/panorama/features.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::pyramid {
namespace {

std::size_t half_up(std::size_t v) { return v - v / 2; }

std::size_t automatic_levels(std::size_t w, std::size_t h) {
  std::size_t side = std::min(w, h), count = 1;
  while (count < 10) {
    side = half_up(side);
    if (side < 32) break;
    ++count;
  }
  return count;
}

// Local variance and entropy of the luma over a 5 × 5 window (indices clamped, 25 samples).
struct Spread {
  std::vector<float> variance, entropy;
};
Spread deviation_entropy(const Level& luma) {
  const std::size_t w = luma.width, h = luma.height;
  Spread s{std::vector<float>(w * h), std::vector<float>(w * h)};
  base::parallel_for(h, [&](std::size_t y) {
    std::array<std::uint8_t, 256> counts{};
    std::array<std::uint8_t, 25> touched{};
    for (std::size_t x = 0; x < w; ++x) {
      float sum = 0, squares = 0;
      std::size_t used = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        const float* row = luma.values.data() + edge_index(static_cast<std::ptrdiff_t>(y) + dy, h) * w;
        for (int dx = -2; dx <= 2; ++dx) {
          const float v = row[edge_index(static_cast<std::ptrdiff_t>(x) + dx, w)];
          sum += v;
          squares += v * v;
          const float c = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;  // NaN in the first bin
          const auto bin = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(c * 255.0f + 0.5f), 255u));
          if (counts[bin]++ == 0) touched[used++] = bin;
        }
      }
      const float mean = sum / 25.0f;
      s.variance[y * w + x] = std::max(squares / 25.0f - mean * mean, 0.0f);
      float e = 0;
      for (std::size_t t = 0; t < used; ++t) {
        const float p = static_cast<float>(counts[touched[t]]) / 25.0f;
        e -= p * std::log(p);
        counts[touched[t]] = 0;
      }
      s.entropy[y * w + x] = e;
    }
  });
  return s;
}

}  // namespace

StackFuser::StackFuser(std::size_t width, std::size_t height, std::size_t channels, const FuseOptions& options)
    : width_(width), height_(height), channels_(channels) {
  const std::size_t wanted = options.levels ? std::max<std::size_t>(*options.levels, 1) : automatic_levels(width, height);
  std::size_t halvings = 0;
  for (std::size_t w = width, h = height; w > 1 || h > 1; w = half_up(w), h = half_up(h)) ++halvings;
  levels_ = std::min(wanted, 1 + halvings);
  if (levels_ > 1 && options.halo_strength > 0) {
    halo_ = true;
    halo_level_ = std::min(levels_ - 2, options.halo_level);
    halo_strength_ = std::min(options.halo_strength, 8.0f);
    energy_levels_ = halo_level_ + 1;
  } else {
    energy_levels_ = levels_ - 1;
  }
  const std::size_t order = 2 * options.radius;
  std::vector<std::uint64_t> row{1};
  for (std::size_t k = 0; k < order; ++k) {
    std::vector<std::uint64_t> next(row.size() + 1, 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      next[i] += row[i];
      next[i + 1] += row[i];
    }
    row = std::move(next);
  }
  std::uint64_t total = 0;
  for (std::uint64_t v : row) total += v;
  for (std::uint64_t v : row) kernel_.push_back(static_cast<float>(static_cast<double>(v) / static_cast<double>(total)));
}

std::vector<float> StackFuser::window_sum(std::span<const float> v, std::size_t w, std::size_t h) const {
  const auto r = static_cast<std::ptrdiff_t>(kernel_.size() / 2);
  std::vector<float> across(w * h), out(w * h);
  base::parallel_for(h, [&](std::size_t y) {
    const float* in = v.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      float s = 0;
      for (std::ptrdiff_t d = -r; d <= r; ++d) s += kernel_[static_cast<std::size_t>(d + r)] * in[edge_index(static_cast<std::ptrdiff_t>(x) + d, w)];
      across[y * w + x] = s;
    }
  });
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      float s = 0;
      for (std::ptrdiff_t d = -r; d <= r; ++d)
        s += kernel_[static_cast<std::size_t>(d + r)] * across[edge_index(static_cast<std::ptrdiff_t>(y) + d, h) * w + x];
      out[y * w + x] = s;
    }
  });
  return out;
}

std::vector<float> StackFuser::energy(const Level& luma, const Level& alpha) const {
  std::vector<float> e(luma.values.size());
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = luma.values[i] * luma.values[i];
  if (kernel_.size() > 1) e = window_sum(e, luma.width, luma.height);
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (alpha.values[i] < 0.5f) e[i] = -1;
  }
  return e;
}

void StackFuser::add(std::span<const float> values, std::span<const float> luma, std::span<const float> alpha) {
  std::vector<Level> image = laplacian(width_, height_, channels_, values, levels_);
  std::vector<Level> lum = laplacian(width_, height_, 1, luma, levels_);
  std::vector<Level> alp = gaussian(width_, height_, 1, alpha, levels_);
  if (image.size() != levels_ || lum.size() != levels_ || alp.size() != levels_) return;
  if (!halo_) residuals_.push_back({image.back(), lum.back(), alp.back()});
  std::vector<std::vector<float>> energies(energy_levels_);
  for (std::size_t k = 0; k < energy_levels_; ++k) energies[k] = energy(lum[k], alp[k]);
  std::vector<float> weight;
  if (halo_) {
    const std::vector<float>& e = energies[halo_level_];
    weight.resize(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      weight[i] = e[i] < 0 ? 0.0f
                           : std::exp(std::clamp(halo_strength_ * std::log((std::max(e[i], 0.0f) + 1e-8f) / 1e-4f),
                                                 -60.0f, 60.0f));
    }
  }
  const std::size_t c = channels_;
  const bool first = fused_.empty();
  if (first) {
    fused_ = std::move(image);
    best_energy_ = std::move(energies);
  } else {
    for (std::size_t k = 0; k < energy_levels_; ++k) {
      std::vector<float>& best = best_energy_[k];
      const std::vector<float>& mine = energies[k];
      Level& into = fused_[k];
      const Level& from = image[k];
      base::parallel_for(into.height, [&](std::size_t y) {
        for (std::size_t x = 0; x < into.width; ++x) {
          const std::size_t i = y * into.width + x;
          if (!(mine[i] > best[i])) continue;
          best[i] = mine[i];
          for (std::size_t q = 0; q < c; ++q) into.values[i * c + q] = from.values[i * c + q];
        }
      });
    }
  }
  if (!halo_) return;
  Level map{std::move(weight), lum[halo_level_].width, lum[halo_level_].height};
  for (std::size_t k = halo_level_ + 1, slot = 0; k < levels_; ++k, ++slot) {
    map = reduce(map, 1);
    Level& into = fused_[k];
    const Level* from = first ? nullptr : &image[k];
    if (first) {
      halo_weights_.push_back(map.values);
    } else {
      for (std::size_t i = 0; i < map.values.size(); ++i) halo_weights_[slot][i] += map.values[i];
    }
    base::parallel_for(into.height, [&](std::size_t y) {
      for (std::size_t x = 0; x < into.width; ++x) {
        const std::size_t i = y * into.width + x;
        const float v = map.values[i];
        for (std::size_t q = 0; q < c; ++q) {
          float& f = into.values[i * c + q];
          f = from ? f + v * from->values[i * c + q] : f * v;
        }
      }
    });
  }
}

std::vector<float> StackFuser::finish() && {
  if (fused_.empty()) return std::vector<float>(width_ * height_ * channels_, 0.0f);
  const std::size_t c = channels_;
  if (halo_) {
    for (std::size_t k = halo_level_ + 1, slot = 0; k < levels_; ++k, ++slot) {
      Level& level = fused_[k];
      const std::vector<float>& sum = halo_weights_[slot];
      base::parallel_for(level.height, [&](std::size_t y) {
        for (std::size_t x = 0; x < level.width; ++x) {
          const std::size_t i = y * level.width + x;
          for (std::size_t q = 0; q < c; ++q) {
            float& f = level.values[i * c + q];
            f = sum[i] > 0 ? f / sum[i] : 0.0f;
          }
        }
      });
    }
  } else {
    std::vector<Spread> spreads(residuals_.size());
    base::parallel_for(residuals_.size(), [&](std::size_t r) { spreads[r] = deviation_entropy(residuals_[r].luma); });
    Level& coarsest = fused_.back();
    const Level& shape = residuals_.front().low_pass;
    coarsest.width = shape.width;
    coarsest.height = shape.height;
    coarsest.values.assign(shape.values.size(), 0.0f);
    const std::size_t n = residuals_.size();
    std::vector<std::uint8_t> chosen(n);
    for (std::size_t i = 0; i < shape.width * shape.height; ++i) {
      bool any_opaque = false;
      for (const Residual& r : residuals_) any_opaque = any_opaque || r.alpha.values[i] >= 0.5f;
      const auto eligible = [&](std::size_t r) { return !any_opaque || residuals_[r].alpha.values[i] >= 0.5f; };
      std::size_t count = 0;
      for (std::size_t a = 0; a < n; ++a) {
        chosen[a] = 0;
        if (!eligible(a)) continue;
        bool dominated = false;
        for (std::size_t b = 0; b < n && !dominated; ++b) {
          if (b == a || !eligible(b)) continue;
          const float va = spreads[a].variance[i], vb = spreads[b].variance[i];
          const float ea = spreads[a].entropy[i], eb = spreads[b].entropy[i];
          dominated = vb >= va && eb >= ea && (vb > va || eb > ea);
        }
        if (!dominated) {
          chosen[a] = 1;
          ++count;
        }
      }
      for (std::size_t q = 0; q < c; ++q) {
        float sum = 0;
        for (std::size_t a = 0; a < n; ++a) {
          if (chosen[a]) sum += residuals_[a].low_pass.values[i * c + q];
        }
        coarsest.values[i * c + q] = sum / static_cast<float>(std::max<std::size_t>(count, 1));
      }
    }
  }
  Level result = collapse(fused_, c);
  for (float& v : result.values) v = std::clamp(v, 0.0f, 1.0f);
  return std::move(result.values);
}

std::vector<float> stack_score(std::size_t width, std::size_t height, std::span<const float> luma,
                               std::span<const float> alpha) {
  const std::size_t n = width * height;
  if (width == 0 || height == 0 || luma.size() < n) return std::vector<float>(n, -1.0f);
  std::vector<float> lap(n);
  base::parallel_for(height, [&](std::size_t y) {
    const float* up = luma.data() + (y == 0 ? 0 : y - 1) * width;
    const float* mid = luma.data() + y * width;
    const float* down = luma.data() + std::min(y + 1, height - 1) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const float left = mid[x == 0 ? 0 : x - 1], right = mid[std::min(x + 1, width - 1)];
      lap[y * width + x] = std::fabs(left + right + up[x] + down[x] - 4.0f * mid[x]);
    }
  });
  const std::size_t radius = std::clamp<std::size_t>(std::min(width, height) / 64, 2, 12);
  std::vector<float> score = features::blur(width, height, lap, radius);
  score.resize(std::min(alpha.size(), n));
  for (std::size_t i = 0; i < score.size(); ++i) {
    if (!(alpha[i] > 0.5f)) score[i] = -1;
  }
  return score;
}

}  // namespace ostrel::algo::pyramid
