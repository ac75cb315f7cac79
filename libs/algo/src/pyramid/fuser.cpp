#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "bands.hpp"
#include "edge_index.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::pyramid {
namespace {

std::size_t half_up(std::size_t v) {
  return v - v / 2;
}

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
          const auto bin =
              static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(c * 255.0f + 0.5f), 255u));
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

// Buffers of the image's size are asked for with their pages mapped in one step: written once and
// read a few times, they would otherwise cost a fault per page.
std::vector<float> fresh(std::size_t n) {
  return base::mapped_vector<float>(n);
}

// Keeps `v` when it already has n values (its contents are overwritten by the caller).
float* sized(std::vector<float>& v, std::size_t n) {
  if (v.size() != n) v = fresh(n);
  return v.data();
}

std::unique_ptr<float[]> band_buffer(std::size_t n) {
  return std::unique_ptr<float[]>(new float[n]);
}

// Alpha 1 everywhere reduces to 1 everywhere at every level (the filter's weights sum to 1 exactly),
// so the levels of an opaque image's alpha are known without being made.
bool all_opaque(std::span<const float> alpha, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> clear((h + bands::ROWS - 1) / bands::ROWS, 0);
  bands::for_bands(h, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) {
      if (alpha[i] != 1.0f) {
        clear[y0 / bands::ROWS] = 1;
        return;
      }
    }
  });
  return std::find(clear.begin(), clear.end(), 1) == clear.end();
}

}  // namespace

StackFuser::StackFuser(std::size_t width, std::size_t height, std::size_t channels,
                       const FuseOptions& options)
    : width_(width), height_(height), channels_(channels) {
  const std::size_t wanted =
      options.levels ? std::max<std::size_t>(*options.levels, 1) : automatic_levels(width, height);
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
  for (std::size_t k = 0, w = width, h = height; k < levels_; ++k, w = half_up(w), h = half_up(h))
    sizes_.push_back({w, h});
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
  for (std::uint64_t v : row)
    kernel_.push_back(static_cast<float>(static_cast<double>(v) / static_cast<double>(total)));
}

// Rows [y0, y1) of level k's energy: the squared luma coefficients summed over the kernel's window
// (across, then down), −1 where the alpha level is below 0.5 (no alpha: opaque).
void StackFuser::energy_rows(std::size_t k, const float* luma, const float* alpha, std::size_t y0,
                             std::size_t y1, float* out) const {
  const std::size_t w = sizes_[k].w, h = sizes_[k].h;
  if (kernel_.size() > 1) {
    const auto r = static_cast<std::ptrdiff_t>(kernel_.size() / 2);
    const std::size_t lo = edge_index(static_cast<std::ptrdiff_t>(y0) - r, h);
    const std::size_t hi = edge_index(static_cast<std::ptrdiff_t>(y1 - 1) + r, h);
    const auto across = band_buffer((hi + 1 - lo) * w);
    // Pixels whose window lies inside the row take their taps without clamping: the same sums.
    const std::size_t inside0 = std::min(static_cast<std::size_t>(r), w);
    const std::size_t inside1 = w > static_cast<std::size_t>(2 * r) ? w - static_cast<std::size_t>(r) : inside0;
    const float* weights = kernel_.data();
    const auto clamped = [&](const float* in, float* dst, std::size_t x) {
      float s = 0;
      for (std::ptrdiff_t d = -r; d <= r; ++d) {
        const float v = in[edge_index(static_cast<std::ptrdiff_t>(x) + d, w)];
        const float squared = v * v;
        s += weights[static_cast<std::size_t>(d + r)] * squared;
      }
      dst[x] = s;
    };
    for (std::size_t y = lo; y <= hi; ++y) {
      const float* in = luma + y * w;
      float* dst = across.get() + (y - lo) * w;
      for (std::size_t x = 0; x < inside0; ++x) clamped(in, dst, x);
      for (std::size_t x = inside0; x < inside1; ++x) {
        const float* p = in + x - static_cast<std::size_t>(r);
        float s = 0;
        for (std::size_t t = 0; t < kernel_.size(); ++t) {
          const float v = p[t];
          const float squared = v * v;
          s += weights[t] * squared;
        }
        dst[x] = s;
      }
      for (std::size_t x = std::max(inside0, inside1); x < w; ++x) clamped(in, dst, x);
    }
    for (std::size_t y = y0; y < y1; ++y) {
      float* dst = out + (y - y0) * w;
      std::fill(dst, dst + w, 0.0f);
      for (std::ptrdiff_t d = -r; d <= r; ++d) {
        const float weight = kernel_[static_cast<std::size_t>(d + r)];
        const float* src = across.get() + (edge_index(static_cast<std::ptrdiff_t>(y) + d, h) - lo) * w;
        for (std::size_t x = 0; x < w; ++x) dst[x] += weight * src[x];
      }
    }
  } else {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) out[i - y0 * w] = luma[i] * luma[i];
  }
  if (alpha) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) {
      if (alpha[i] < 0.5f) out[i - y0 * w] = -1;
    }
  }
}

void StackFuser::add(std::span<const float> values, std::span<const float> luma,
                     std::span<const float> alpha) {
  const std::size_t n = width_ * height_;
  if (values.size() < n * channels_ || luma.size() < n || alpha.size() < n) return;
  std::vector<float> scratch(luma.begin(), luma.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t row = width_ * channels_;
  add_image([&](std::size_t y0, std::size_t) { return values.data() + y0 * row; }, scratch, alpha.first(n));
  // finish() reads the image again: a copy of it is kept, so that the caller's may go.
  whole_.back().assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * channels_));
}

void StackFuser::add(RowReader rows, std::vector<float>& luma, std::span<const float> alpha) {
  const std::size_t n = width_ * height_;
  if (luma.size() < n || (!alpha.empty() && alpha.size() < n)) return;
  add_image(rows, std::span(luma).first(n), alpha.empty() ? alpha : alpha.first(n));
}

void StackFuser::add_image(RowReader rows, std::span<float> luma, std::span<const float> alpha) {
  const std::size_t c = channels_, levels = levels_, selected = energy_levels_;
  const bool first = fused_.empty();
  const std::size_t index = added_++;
  whole_.emplace_back();
  if (selected > 0) {
    if (first) {
      choice_few_.assign(width_ * height_, 0);
    } else if (index == 256) {
      choice_many_.assign(choice_few_.begin(), choice_few_.end());
      choice_few_ = {};
    }
  }
  const bool opaque = alpha.empty() || all_opaque(alpha, width_, height_);
  const auto area = [&](std::size_t k) { return sizes_[k].w * sizes_[k].h; };

  // The luma's Laplacian levels up to the last one selected by energy (the finest in place in the
  // caller's buffer), and its Gaussian level above them.
  std::vector<float*> lum(selected + 1);
  lum[0] = luma.data();
  work_.luma.resize(selected + 1);
  for (std::size_t k = 1; k <= selected; ++k) {
    lum[k] = sized(work_.luma[k], area(k));
    bands::reduce_into(lum[k - 1], sizes_[k - 1].w, sizes_[k - 1].h, 1, lum[k]);
  }
  for (std::size_t k = 0; k < selected; ++k)
    bands::subtract_expanded(lum[k], sizes_[k].w, sizes_[k].h, 1, lum[k + 1]);

  // The alpha's Gaussian levels that the energies (and, without halo, the residual) read.
  std::vector<const float*> alp(levels, nullptr);
  if (!opaque) {
    const std::size_t needed = halo_ ? selected : levels;
    alp[0] = alpha.data();
    work_.alpha.resize(needed);
    for (std::size_t k = 1; k < needed; ++k) {
      float* level = sized(work_.alpha[k], area(k));
      bands::reduce_into(alp[k - 1], sizes_[k - 1].w, sizes_[k - 1].h, 1, level);
      alp[k] = level;
    }
  }

  // The image's Gaussian levels above the finest, which is never held but read in bands where it is
  // needed: the first image's become the fused pyramid.
  std::vector<float*> img(levels, nullptr);
  if (first) {
    fused_.resize(levels);
    fused_[0] = Level{{}, sizes_[0].w, sizes_[0].h};
    for (std::size_t k = 1; k < levels; ++k) {
      fused_[k] = Level{fresh(area(k) * c), sizes_[k].w, sizes_[k].h};
      img[k] = fused_[k].values.data();
    }
  } else {
    work_.image.resize(levels);
    for (std::size_t k = 1; k < levels; ++k) img[k] = sized(work_.image[k], area(k) * c);
  }
  if (levels > 1) bands::reduce_into(width_, height_, c, rows, img[1]);
  for (std::size_t k = 2; k < levels; ++k)
    bands::reduce_into(img[k - 1], sizes_[k - 1].w, sizes_[k - 1].h, c, img[k]);

  if (!halo_) {
    const std::size_t top = levels - 1, n = area(top);
    Residual r;
    r.low_pass = Level{{}, sizes_[top].w, sizes_[top].h};
    if (img[top]) {
      r.low_pass.values.assign(img[top], img[top] + n * c);
    } else {
      r.low_pass.values.resize(n * c);
      const std::size_t row = width_ * c;
      bands::for_bands(height_, [&](std::size_t y0, std::size_t y1) {
        const float* src = rows(y0, y1);
        std::copy(src, src + (y1 - y0) * row, r.low_pass.values.data() + y0 * row);
      });
    }
    r.luma = Level{std::vector<float>(lum[top], lum[top] + n), sizes_[top].w, sizes_[top].h};
    r.alpha = Level{alp[top] ? std::vector<float>(alp[top], alp[top] + n) : std::vector<float>(n, 1.0f),
                    sizes_[top].w, sizes_[top].h};
    residuals_.push_back(std::move(r));
  }

  if (first) best_energy_.resize(selected);
  if (halo_) work_.weights.resize(levels);
  for (std::size_t k = 0; k < levels; ++k) {
    const std::size_t w = sizes_[k].w, h = sizes_[k].h, row = w * c;
    float* into = fused_[k].values.data();
    // Level k's coefficients (the finest excepted): its Gaussian level less the expansion of the
    // next, which is still Gaussian while the levels are taken finest first.
    if (k + 1 < levels && k > 0) bands::subtract_expanded(img[k], w, h, c, img[k + 1]);
    if (k < selected) {
      float* best = first ? sized(best_energy_[k], w * h) : best_energy_[k].data();
      float* weights = halo_ && k == halo_level_ ? sized(work_.weights[k], w * h) : nullptr;
      bands::for_bands(h, [&](std::size_t y0, std::size_t y1) {
        const std::size_t n = (y1 - y0) * w;
        std::unique_ptr<float[]> own;
        float* e = best + y0 * w;
        if (!first) {
          own = band_buffer(n);
          e = own.get();
        }
        energy_rows(k, lum[k], alp[k], y0, y1, e);
        if (weights) {
          for (std::size_t i = 0; i < n; ++i) {
            const float v = e[i];
            weights[y0 * w + i] =
                v < 0 ? 0.0f
                      : std::exp(std::clamp(halo_strength_ * std::log((std::max(v, 0.0f) + 1e-8f) / 1e-4f),
                                            -60.0f, 60.0f));
          }
        }
        if (first) return;
        float* top = best + y0 * w;
        if (k > 0) {
          float* dst = into + y0 * row;
          const float* from = img[k] + y0 * row;
          for (std::size_t i = 0; i < n; ++i) {
            if (!(e[i] > top[i])) continue;
            top[i] = e[i];
            for (std::size_t q = 0; q < c; ++q) dst[i * c + q] = from[i * c + q];
          }
          return;
        }
        // The finest level: only which image wins.
        for (std::size_t i = 0; i < n; ++i) {
          if (!(e[i] > top[i])) continue;
          top[i] = e[i];
          if (choice_many_.empty()) {
            choice_few_[y0 * w + i] = static_cast<std::uint8_t>(index);
          } else {
            choice_many_[y0 * w + i] = static_cast<std::uint32_t>(index);
          }
        }
      });
    }
    if (!halo_ || k <= halo_level_) continue;
    // Above the halo level: the weights reduced once more per level, and the level blended by them.
    float* map = sized(work_.weights[k], w * h);
    bands::reduce_into(work_.weights[k - 1].data(), sizes_[k - 1].w, sizes_[k - 1].h, 1, map);
    const std::size_t slot = k - halo_level_ - 1;
    if (first) halo_weights_.emplace_back(map, map + w * h);
    float* sum = halo_weights_[slot].data();
    const float* from = img[k];
    bands::for_bands(h, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t i = y0 * w; i < y1 * w; ++i) {
        const float v = map[i];
        if (!first) sum[i] += v;
        for (std::size_t q = 0; q < c; ++q) {
          float& f = into[i * c + q];
          f = first ? f * v : f + v * from[i * c + q];
        }
      }
    });
  }
}

// Rows of the fused image a sink is handed at a time: enough bands to keep the pool busy, and a
// tile's height, so that a sink writing tiles writes each once.
constexpr std::size_t SINK_ROWS = 16 * bands::ROWS;

std::vector<float> StackFuser::finish() && {
  for (const std::vector<float>& image : whole_) {
    if (image.empty()) throw base::Panic("StackFuser::finish() without a reader after an image read in bands");
  }
  const std::size_t row = width_ * channels_;
  return std::move(*this).finish([&](std::size_t k, std::size_t y0, std::size_t) { return whole_[k].data() + y0 * row; });
}

std::vector<float> StackFuser::finish(ImageReader images) && {
  if (fused_.empty()) return std::vector<float>(width_ * height_ * channels_, 0.0f);
  collapse();
  std::vector<float> out = fresh(width_ * height_ * channels_);
  finest_rows(images, 0, height_, out.data());
  fused_.clear();
  return out;
}

void StackFuser::finish(ImageReader images, RowSink sink) && {
  const std::size_t row = width_ * channels_;
  std::vector<float> band(std::min(SINK_ROWS, height_) * row, 0.0f);
  if (fused_.empty()) {
    for (std::size_t y0 = 0; y0 < height_; y0 += SINK_ROWS) sink(y0, std::min(height_, y0 + SINK_ROWS), band.data());
    return;
  }
  collapse();
  for (std::size_t y0 = 0; y0 < height_; y0 += SINK_ROWS) {
    const std::size_t y1 = std::min(height_, y0 + SINK_ROWS);
    finest_rows(images, y0, y1, band.data());
    sink(y0, y1, band.data());
  }
  fused_.clear();
}

// Everything but the finest level collapsed, coarsest first, each level added into the next finer
// one in place and then let go.
void StackFuser::collapse() {
  work_ = {};
  best_energy_ = {};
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
    base::parallel_for(residuals_.size(),
                       [&](std::size_t r) { spreads[r] = deviation_entropy(residuals_[r].luma); });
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
      const auto eligible = [&](std::size_t r) {
        return !any_opaque || residuals_[r].alpha.values[i] >= 0.5f;
      };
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
    residuals_ = {};
  }
  halo_weights_ = {};
  for (std::size_t k = fused_.size() - 1; k-- > 1;) {
    Level& band = fused_[k];
    const Level& coarser = fused_[k + 1];
    bands::add_expanded(band.values.data(), band.width, band.height, c, coarser.values.data(), coarser.width,
                        coarser.height);
    fused_[k + 1] = Level{};
  }
}

// Rows [y0, y1) of the fused image into `out`: each pixel's finest coefficient made again from the
// image it was chosen from (its rows less the expansion of their reduction, the very sums the add
// made), plus the expansion of the collapsed coarser levels, clamped to 0..1.
void StackFuser::finest_rows(ImageReader images, std::size_t y0, std::size_t y1, float* out) const {
  const std::size_t c = channels_, w = width_, row = w * c;
  if (levels_ == 1) {
    const float* from = fused_[0].values.data();
    bands::for_bands(y1 - y0, [&](std::size_t a, std::size_t b) {
      for (std::size_t i = (y0 + a) * row; i < (y0 + b) * row; ++i) out[i - y0 * row] = std::clamp(from[i], 0.0f, 1.0f);
    });
    return;
  }
  const Level& coarser = fused_[1];
  const std::size_t w1 = sizes_[1].w, h1 = sizes_[1].h;
  bands::for_bands(y1 - y0, [&](std::size_t a, std::size_t b) {
    const std::size_t j0 = y0 + a, j1 = y0 + b, n = (j1 - j0) * w;
    float* dst = out + a * row;
    bands::expand_rows(coarser.values.data(), w1, h1, c, w, height_, j0, j1, dst);
    std::vector<std::uint8_t> present(added_, 0);
    for (std::size_t i = 0; i < n; ++i) present[chosen(j0 * w + i)] = 1;
    const auto [lo, hi] = bands::expand_reach(h1, j0, j1);
    const auto reduced = band_buffer((hi + 1 - lo) * w1 * c);
    const auto up = band_buffer(n * c);
    for (std::size_t k = 0; k < added_; ++k) {
      if (!present[k]) continue;
      // The reduction's own rows reach past the band's on both sides: one read serves both.
      const float* rows = nullptr;
      std::size_t first = 0;
      const auto fetch = [&](std::size_t r0, std::size_t r1) {
        first = r0;
        rows = images(k, r0, r1);
        return rows;
      };
      bands::reduce_rows(w, height_, c, fetch, lo, hi + 1, reduced.get());
      bands::expand_rows(reduced.get(), w1, h1, c, w, height_, j0, j1, up.get(), lo);
      const float* g = rows + (j0 - first) * row;
      for (std::size_t i = 0; i < n; ++i) {
        if (chosen(j0 * w + i) != k) continue;
        for (std::size_t q = 0; q < c; ++q) dst[i * c + q] = (g[i * c + q] - up[i * c + q]) + dst[i * c + q];
      }
    }
    for (std::size_t i = 0; i < n * c; ++i) dst[i] = std::clamp(dst[i], 0.0f, 1.0f);
  });
}

std::vector<float> stack_score(std::size_t width, std::size_t height, std::span<const float> luma,
                               std::span<const float> alpha) {
  const std::size_t n = width * height;
  if (width == 0 || height == 0 || luma.size() < n) return std::vector<float>(n, -1.0f);
  if (alpha.empty()) return {};
  std::vector<float> score = fresh(n);
  stack_score_rows(width, height, luma, {}, [&](std::size_t y0, std::size_t y1, const float* rows) {
    std::copy(rows, rows + (y1 - y0) * width, score.data() + y0 * width);
  });
  score.resize(std::min(alpha.size(), n));
  for (std::size_t i = 0; i < score.size(); ++i) {
    if (!(alpha[i] > 0.5f)) score[i] = -1;
  }
  return score;
}

void stack_score_rows(std::size_t width, std::size_t height, std::span<const float> luma,
                      std::span<const float> alpha,
                      base::FunctionRef<void(std::size_t y0, std::size_t y1, const float* scores)> take) {
  const std::size_t w = width, h = height;
  if (w == 0 || h == 0 || luma.size() < w * h) return;
  const std::size_t radius = std::clamp<std::size_t>(std::min(w, h) / 64, 2, 12);
  const float divisor = static_cast<float>(2 * radius + 1);
  const auto r = static_cast<std::ptrdiff_t>(radius);
  // The Laplacian's magnitude of row y, blurred across (a running sum from the row's start).
  const auto across_row = [&](std::size_t y, float* out, float* lap) {
    const float* up = luma.data() + (y == 0 ? 0 : y - 1) * w;
    const float* mid = luma.data() + y * w;
    const float* down = luma.data() + std::min(y + 1, h - 1) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const float left = mid[x == 0 ? 0 : x - 1], right = mid[std::min(x + 1, w - 1)];
      lap[x] = std::fabs(left + right + up[x] + down[x] - 4.0f * mid[x]);
    }
    float sum = 0;
    for (std::ptrdiff_t k = -r; k <= r; ++k) sum += lap[edge_index(k, w)];
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = sum / divisor;
      const auto xi = static_cast<std::ptrdiff_t>(x);
      sum += lap[edge_index(xi + r + 1, w)];
      sum -= lap[edge_index(xi - r, w)];
    }
  };
  // Down the columns the blur is a running sum from the top, so blocks of rows are taken in order,
  // each column's sum carried from one block to the next; within a block the rows blurred across
  // (with the window's rows above and below) are made in parallel, then the strips of columns.
  constexpr std::size_t BLOCK = 64, STRIP = 64;
  const std::size_t window = BLOCK + 2 * radius + 2;
  const auto across = band_buffer(window * w);
  const auto out = band_buffer(BLOCK * w);
  std::vector<float> sums(w, 0.0f);
  for (std::size_t y0 = 0; y0 < h; y0 += BLOCK) {
    const std::size_t y1 = std::min(h, y0 + BLOCK);
    const std::size_t lo = edge_index(static_cast<std::ptrdiff_t>(y0) - r, h);
    const std::size_t hi = edge_index(static_cast<std::ptrdiff_t>(y1) + r, h);
    bands::for_bands(hi + 1 - lo, [&](std::size_t a, std::size_t b) {
      const auto lap = band_buffer(w);
      for (std::size_t i = a; i < b; ++i) across_row(lo + i, across.get() + i * w, lap.get());
    });
    const auto row = [&](std::ptrdiff_t y) { return across.get() + (edge_index(y, h) - lo) * w; };
    base::parallel_for((w + STRIP - 1) / STRIP, [&](std::size_t strip) {
      const std::size_t x0 = strip * STRIP, x1 = std::min(w, x0 + STRIP);
      if (y0 == 0) {
        for (std::ptrdiff_t k = -r; k <= r; ++k) {
          const float* in = row(k);
          for (std::size_t x = x0; x < x1; ++x) sums[x] += in[x];
        }
      }
      for (std::size_t y = y0; y < y1; ++y) {
        float* o = out.get() + (y - y0) * w;
        for (std::size_t x = x0; x < x1; ++x) o[x] = sums[x] / divisor;
        const auto yi = static_cast<std::ptrdiff_t>(y);
        const float* gain = row(yi + r + 1);
        const float* lose = row(yi - r);
        for (std::size_t x = x0; x < x1; ++x) {
          sums[x] += gain[x];
          sums[x] -= lose[x];
        }
      }
    });
    if (!alpha.empty()) {
      for (std::size_t i = y0 * w; i < y1 * w; ++i) {
        if (!(alpha[i] > 0.5f)) out[i - y0 * w] = -1;
      }
    }
    take(y0, y1, out.get());
  }
}

}  // namespace ostrel::algo::pyramid
