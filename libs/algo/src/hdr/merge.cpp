#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/algo/photo_util/solvers.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::hdr {

namespace {

constexpr std::size_t LEVELS = 256;

double hat(std::uint8_t z) {
  return z <= 127 ? z : 255 - z;
}

float luma(const Rgba& c) {
  return photo_util::luma709(c[0], c[1], c[2]);
}

double lookup(const std::vector<double>& curve, float v) {
  const float z = std::clamp(v, 0.0f, 1.0f);
  const float p = z * 255.0f;
  const float q = std::min(std::floor(p), 254.0f);
  const double f = p - q;
  const auto i = static_cast<std::size_t>(q);
  return (1 - f) * curve[i] + f * curve[i + 1];
}

std::uint8_t byte_of(float v) {
  return static_cast<std::uint8_t>(std::min(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255.0f));
}

// e^x within a few units in the last place of a double, so that its float is std::exp's but for a
// value at a rounding boundary; written without branches or calls so that a row of them runs as
// vector code. x is reduced by whole powers of 2 (ln 2 split in a part that multiplies exactly
// and the rest), the remainder (|r| ≤ ln 2 / 2) taken by its Taylor series to r^11 (6e-15), and
// the power put back into the exponent. Past ±700 and for a NaN, std::exp.
inline double exp_close(double x) {
  constexpr double SHIFTER = 6755399441055744.0;  // 1.5 · 2^52: adding it rounds to a whole number
  const double t = x * 1.4426950408889634 + SHIFTER;
  const double n = t - SHIFTER;
  const double r = (x - n * 0.6931471803691238) - n * 1.9082149292705877e-10;
  double p = 1.0 / 39916800;
  p = p * r + 1.0 / 3628800;
  p = p * r + 1.0 / 362880;
  p = p * r + 1.0 / 40320;
  p = p * r + 1.0 / 5040;
  p = p * r + 1.0 / 720;
  p = p * r + 1.0 / 120;
  p = p * r + 1.0 / 24;
  p = p * r + 1.0 / 6;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const auto k = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(SHIFTER);
  return p * std::bit_cast<double>((k + 1023) << 52);
}

// Rows a task of the merge takes at a time; sums kept per band are added in band order, so that
// nothing depends on the number of workers.
constexpr std::size_t ROWS = 8;

std::size_t row_bands(std::size_t height) {
  return (height + ROWS - 1) / ROWS;
}

// body(y0, y1) over the bands of ROWS rows that cover [0, height), on the pool.
void for_row_bands(std::size_t height, base::FunctionRef<void(std::size_t, std::size_t)> body) {
  base::parallel_for(row_bands(height), [&](std::size_t b) { body(b * ROWS, std::min(height, (b + 1) * ROWS)); });
}

// Weight of a value by its distance from the ends of the 8-bit range.
double value_weight(double h) {
  return std::max(h <= 127.5 ? h : 255 - h, 0.0);
}

}  // namespace

std::vector<std::size_t> sample_pixels(std::size_t width, std::size_t height, ImageRows rows, std::size_t image,
                                       std::size_t count) {
  const std::size_t c = std::max<std::size_t>(count * 40, 1);
  const auto stride = static_cast<std::size_t>(
      std::max(std::sqrt(static_cast<double>((width * height) / c)), 1.0));
  std::array<std::vector<std::size_t>, 32> buckets;
  if (width > 4 && height > 4) {
    // Each sampled row with the rows two above and two below it, the rows in parallel; their finds
    // go into the buckets in row order, as a walk down the image would put them.
    const std::size_t lines = (height - 4 + stride - 1) / stride;
    std::vector<std::vector<std::pair<std::uint8_t, std::size_t>>> found(lines);
    base::parallel_for(lines, [&](std::size_t l) {
      const std::size_t y = 2 + l * stride;
      std::vector<Rgba> band(5 * width);
      rows(image, y - 2, y + 3, band);
      const Rgba* above = band.data();
      const Rgba* mid = band.data() + 2 * width;
      const Rgba* below = band.data() + 4 * width;
      for (std::size_t i = 0; i < width - 4; i += stride) {
        const std::size_t x = 2 + i;
        const float Y = luma(mid[x]);
        const bool flat = std::fabs(luma(mid[x - 2]) - Y) < 0.04f && std::fabs(luma(mid[x + 2]) - Y) < 0.04f &&
                          std::fabs(luma(above[x]) - Y) < 0.04f && std::fabs(luma(below[x]) - Y) < 0.04f;
        if (!flat) continue;
        // A value below black counts in the first bucket.
        const float b = std::max(Y * 31.99f, 0.0f);
        found[l].emplace_back(static_cast<std::uint8_t>(std::min<std::size_t>(static_cast<std::size_t>(b), 31)),
                              y * width + x);
      }
    });
    for (const auto& line : found)
      for (const auto& [bucket, at] : line) buckets[bucket].push_back(at);
  }
  std::vector<std::size_t> taken;
  for (std::size_t r = 0; taken.size() < count; ++r) {
    bool any = false;
    for (const auto& bucket : buckets) {
      if (bucket.size() <= r) continue;
      any = true;
      taken.push_back(bucket[(7 * r) % bucket.size()]);
      if (taken.size() == count) break;
    }
    if (!any) break;
  }
  std::ranges::sort(taken);
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  return taken;
}

std::vector<double> response_curve(std::span<const std::vector<std::uint8_t>> samples,
                                   std::span<const double> log_exposures, double lambda) {
  const std::size_t N = samples.empty() ? 0 : samples[0].size();
  const std::size_t n = LEVELS + N;
  std::vector<double> A(n * n, 0.0), b(n, 0.0);
  const auto at = [&](std::size_t r, std::size_t c) -> double& { return A[r * n + c]; };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      const std::uint8_t z = samples[i][j];
      const double w = hat(z) + 1;
      const double e = w * w;
      at(z, z) += e;
      at(z, LEVELS + j) -= e;
      at(LEVELS + j, z) -= e;
      at(LEVELS + j, LEVELS + j) += e;
      b[z] += e * log_exposures[i];
      b[LEVELS + j] -= e * log_exposures[i];
    }
  }
  // Pins g(128) to 0.
  at(128, 128) += 10000;
  for (std::size_t z = 1; z < 255; ++z) {
    const double root = std::sqrt(lambda) * (hat(static_cast<std::uint8_t>(z)) + 1);
    const double s = root * root;
    at(z - 1, z - 1) += s;
    at(z - 1, z) -= 2 * s;
    at(z - 1, z + 1) += s;
    at(z, z - 1) -= 2 * s;
    at(z, z) += 4 * s;
    at(z, z + 1) -= 2 * s;
    at(z + 1, z - 1) += s;
    at(z + 1, z) -= 2 * s;
    at(z + 1, z + 1) += s;
  }
  // Without a sample the anchor and smoothness rows leave the curve's slope free: the system is
  // singular, though rounding can leave its last pivot just above the solver's threshold.
  const auto x = N == 0 ? std::nullopt : photo_util::solve_dense(n, std::move(A), std::move(b));
  std::vector<double> g(LEVELS);
  if (!x) {
    // An sRGB-shaped curve through g(128) ≈ 0.
    for (std::size_t z = 0; z < LEVELS; ++z) {
      const float lin = photo_util::srgb_decode(static_cast<float>(z) / 255.0f);
      g[z] = 1.5331227708922206 + std::log(std::max<double>(lin, 0.00001));
    }
    return g;
  }
  std::copy_n(x->begin(), LEVELS, g.begin());
  for (std::size_t z = 128; z-- > 0;) g[z] = std::fmin(g[z], g[z + 1] - 0.0001);
  for (std::size_t z = 129; z < LEVELS; ++z) g[z] = std::fmax(g[z], g[z - 1] + 0.0001);
  return g;
}

Merged merge(std::size_t width, std::size_t height, std::span<const std::span<const Rgba>> images,
             const MergeOptions& options) {
  const auto rows = [&](std::size_t i, std::size_t y0, std::size_t y1, std::span<Rgba> out) {
    std::copy_n(images[i].data() + y0 * width, (y1 - y0) * width, out.data());
  };
  return merge(width, height, images.size(), rows, options);
}

Merged merge(std::size_t width, std::size_t height, std::size_t count, ImageRows rows, const MergeOptions& options) {
  Merged out;
  const std::size_t n = width * height;
  if (count == 0) return out;
  const std::size_t bands = row_bands(height);
  // Rows [y0, y1) of every image, one after the other, in a buffer of the band's own.
  const auto read_all = [&](std::size_t y0, std::size_t y1, std::vector<Rgba>& band) {
    const std::size_t pixels = (y1 - y0) * width;
    band.resize(count * pixels);
    for (std::size_t i = 0; i < count; ++i) rows(i, y0, y1, std::span(band).subspan(i * pixels, pixels));
    return pixels;
  };
  std::vector<double> ln_t(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double e = i < options.exposures.size() ? options.exposures[i] : 1.0;
    ln_t[i] = std::log(std::max(e, 1e-12));
  }
  if (options.ghost_base && *options.ghost_base < count) {
    out.reference = *options.ghost_base;
  } else {
    // Every third pixel of each image, counted a band at a time.
    std::vector<std::size_t> good(bands * count, 0);
    for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
      std::vector<Rgba> band;
      const std::size_t pixels = read_all(y0, y1, band);
      const std::size_t first = y0 * width, from = (first + 2) / 3 * 3, end = y1 * width;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t k = 0;
        for (std::size_t p = from; p < end; p += 3) {
          const float Y = luma(band[i * pixels + (p - first)]);
          k += Y >= 0.1f && Y < 0.9f;
        }
        good[(y0 / ROWS) * count + i] = k;
      }
    });
    std::size_t best = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t k = 0;
      for (std::size_t b = 0; b < bands; ++b) k += good[b * count + i];
      if (i == 0 || k >= best) {
        best = k;
        out.reference = i;
      }
    }
  }
  if (options.curves) {
    out.curves = *options.curves;
  } else {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return photo_util::total_less(ln_t[a], ln_t[b]); });
    const std::vector<std::size_t> picked = sample_pixels(width, height, rows, order[count / 2], 160);
    // The picked pixels of every image, each row that holds some read once.
    std::vector<std::size_t> lines;
    for (const std::size_t p : picked)
      if (lines.empty() || lines.back() != p / width) lines.push_back(p / width);
    std::array<std::vector<std::vector<std::uint8_t>>, 3> samples;
    for (auto& channel : samples) channel.assign(count, std::vector<std::uint8_t>(picked.size()));
    base::parallel_for(count * lines.size(), [&](std::size_t task) {
      const std::size_t i = task / lines.size(), y = lines[task % lines.size()];
      std::vector<Rgba> row(width);
      rows(i, y, y + 1, row);
      const auto at = std::ranges::lower_bound(picked, y * width);
      for (auto k = at; k != picked.end() && *k < (y + 1) * width; ++k) {
        const auto j = static_cast<std::size_t>(k - picked.begin());
        for (std::size_t c = 0; c < 3; ++c) samples[c][i][j] = byte_of(row[*k - y * width][c]);
      }
    });
    for (std::size_t c = 0; c < 3; ++c) out.curves[c] = response_curve(samples[c], ln_t, 40.0);
  }
  std::size_t shortest = 0, longest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (ln_t[i] < ln_t[shortest]) shortest = i;
    if (ln_t[i] > ln_t[longest]) longest = i;
  }
  // Every page of the radiance is written once, by the band that makes it.
  out.image = base::mapped_vector<Rgba>(n);
  // A row's log radiances first, then their exponentials in one pass.
  constexpr std::size_t RUN = 1024;
  for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
    std::vector<Rgba> band;
    const std::size_t pixels = read_all(y0, y1, band);
    std::array<double, 3 * RUN> logs;
    for (std::size_t y = y0; y < y1; ++y) {
      Rgba* row = out.image.data() + y * width;
      const Rgba* in = band.data() + (y - y0) * width;
      for (std::size_t x0 = 0; x0 < width; x0 += RUN) {
        const std::size_t run = std::min(RUN, width - x0);
        for (std::size_t x = 0; x < run; ++x) {
          const std::size_t p = x0 + x;
          for (std::size_t c = 0; c < 3; ++c) {
            double W = 0, S = 0, mean = 0;
            for (std::size_t i = 0; i < count; ++i) {
              const float v = in[i * pixels + p][c];
              const double w = value_weight(255.0 * std::clamp<double>(v, 0.0, 1.0));
              W += w;
              S += w * (lookup(out.curves[c], v) - ln_t[i]);
              mean += v;
            }
            if (W > 0.000001) {
              logs[3 * x + c] = S / W;
            } else {
              const std::size_t i = mean / static_cast<double>(count) > 0.5 ? shortest : longest;
              logs[3 * x + c] = lookup(out.curves[c], in[i * pixels + p][c]) - ln_t[i];
            }
          }
        }
        for (std::size_t k = 0; k < 3 * run; ++k) {
          const double l = logs[k];
          logs[k] = std::fabs(l) < 700.0 ? exp_close(l) : std::exp(l);
        }
        for (std::size_t x = 0; x < run; ++x) {
          const std::size_t p = x0 + x;
          Rgba& m = row[p];
          for (std::size_t c = 0; c < 3; ++c) m[c] = static_cast<float>(logs[3 * x + c]);
          float alpha = 0;
          for (std::size_t i = 0; i < count; ++i) alpha = std::max(alpha, in[i * pixels + p][3]);
          m[3] = alpha;
        }
      }
    }
  });
  // The reference image's rows [y0, y1) into a buffer of the band's own.
  const auto read_reference = [&](std::size_t y0, std::size_t y1, std::vector<Rgba>& band) {
    band.resize((y1 - y0) * width);
    rows(out.reference, y0, y1, band);
  };
  if (options.remove_ghosts && count >= 2) {
    std::vector<float> mask = base::mapped_vector<float>(n);
    for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
      std::vector<Rgba> band;
      const std::size_t pixels = read_all(y0, y1, band);
      for (std::size_t q = 0; q < pixels; ++q) {
        double S0 = 0, S1 = 0, S2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const Rgba& v = band[i * pixels + q];
          const double Y = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
          const double h = value_weight(255.0 * Y);
          if (!(h >= 20)) continue;
          double J = 0;
          for (std::size_t c = 0; c < 3; ++c) J += lookup(out.curves[c], v[c]) - ln_t[i];
          J *= 0.33;
          S0 += h;
          S1 += h * J;
          S2 += h * J * J;
        }
        const double score = S0 > 0 ? std::sqrt(std::max(S2 / S0 - (S1 / S0) * (S1 / S0), 0.0)) : 0.0;
        mask[y0 * width + q] = score > 0.35 ? 1.0f : 0.0f;
      }
    });
    fxutil::gauss_blur_n(mask, width, height, 1, std::max(static_cast<float>(std::max(width, height)) / 200.0f, 2.0f));
    std::vector<std::size_t> ghosts(bands, 0);
    for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
      std::vector<Rgba> ref;
      read_reference(y0, y1, ref);
      std::size_t k = 0;
      for (std::size_t q = 0; q < ref.size(); ++q) {
        const std::size_t p = y0 * width + q;
        const float m = std::min(3.0f * mask[p], 1.0f);
        k += m > 0.5f;
        if (!(m > 0)) continue;
        for (std::size_t c = 0; c < 3; ++c) {
          const auto estimate = static_cast<float>(std::exp(lookup(out.curves[c], ref[q][c]) - ln_t[out.reference]));
          out.image[p][c] = (1 - m) * out.image[p][c] + m * estimate;
        }
      }
      ghosts[y0 / ROWS] = k;
    });
    std::size_t total = 0;
    for (const std::size_t k : ghosts) total += k;
    out.ghost_fraction = static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(n, 1));
  }
  // Every 37th pixel's ratio of the reference's display value to the radiance, per channel; the
  // bands' finds are joined in band order, and sorted anyway.
  const double exposure_ref = std::exp(ln_t[out.reference]);
  std::vector<std::array<std::vector<double>, 3>> found(bands);
  for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
    std::vector<Rgba> ref;
    read_reference(y0, y1, ref);
    const std::size_t first = y0 * width, end = y1 * width;
    for (std::size_t p = (first + 36) / 37 * 37; p < end; p += 37) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = ref[p - first][c];
        const float M = out.image[p][c];
        if (v >= 0.15f && v < 0.85f && M > 0)
          found[y0 / ROWS][c].push_back(std::pow((v + 0.055) / 1.055, 2.4) / (exposure_ref * M));
      }
    }
  });
  std::array<double, 3> factor{};
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> ratios;
    for (const auto& band : found) ratios.insert(ratios.end(), band[c].begin(), band[c].end());
    double median = 1;
    if (!ratios.empty()) {
      std::ranges::sort(ratios, [](double a, double b) { return photo_util::total_less(a, b); });
      median = ratios[ratios.size() / 2];
    }
    factor[c] = median * exposure_ref;
  }
  found = {};
  // The radiance scaled, and every 13th pixel's luminance taken on the way.
  std::vector<std::vector<float>> lums(bands);
  for_row_bands(height, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t p = y0 * width; p < y1 * width; ++p) {
      Rgba& m = out.image[p];
      for (std::size_t c = 0; c < 3; ++c) m[c] = static_cast<float>(m[c] * factor[c]);
      if (p % 13 == 0 && m[3] > 0) lums[y0 / ROWS].push_back(std::max(luma(m), 1e-9f));
    }
  });
  std::vector<float> lum;
  for (const auto& band : lums) lum.insert(lum.end(), band.begin(), band.end());
  if (!lum.empty()) {
    std::ranges::sort(lum, [](float a, float b) { return photo_util::total_less(a, b); });
    const std::size_t k = lum.size();
    const auto hi = static_cast<std::size_t>(static_cast<double>(k) * 0.999) % k;
    out.dynamic_range = std::log2(static_cast<double>(lum[hi]) / lum[k / 100]);
  }
  return out;
}

}  // namespace ostrel::algo::hdr
