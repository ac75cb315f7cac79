#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/algo/photo_util/solvers.hpp"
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

// Weight of a value by its distance from the ends of the 8-bit range.
double value_weight(double h) {
  return std::max(h <= 127.5 ? h : 255 - h, 0.0);
}

}  // namespace

std::vector<std::size_t> sample_pixels(std::size_t width, std::size_t height, std::span<const Rgba> image,
                                       std::size_t count) {
  const std::size_t c = std::max<std::size_t>(count * 40, 1);
  const auto stride = static_cast<std::size_t>(
      std::max(std::sqrt(static_cast<double>((width * height) / c)), 1.0));
  std::array<std::vector<std::size_t>, 32> buckets;
  if (width > 4 && height > 4) {
    for (std::size_t j = 0; j < height - 4; j += stride) {
      for (std::size_t i = 0; i < width - 4; i += stride) {
        const std::size_t x = 2 + i, y = 2 + j;
        const std::size_t at = y * width + x;
        const float Y = luma(image[at]);
        const bool flat = std::fabs(luma(image[at - 2]) - Y) < 0.04f && std::fabs(luma(image[at + 2]) - Y) < 0.04f &&
                          std::fabs(luma(image[at - 2 * width]) - Y) < 0.04f &&
                          std::fabs(luma(image[at + 2 * width]) - Y) < 0.04f;
        if (!flat) continue;
        // A value below black counts in the first bucket.
        const float b = std::max(Y * 31.99f, 0.0f);
        buckets[std::min<std::size_t>(static_cast<std::size_t>(b), 31)].push_back(at);
      }
    }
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
  Merged out;
  const std::size_t count = images.size();
  const std::size_t n = width * height;
  if (count == 0) return out;
  std::vector<double> ln_t(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double e = i < options.exposures.size() ? options.exposures[i] : 1.0;
    ln_t[i] = std::log(std::max(e, 1e-12));
  }
  if (options.ghost_base && *options.ghost_base < count) {
    out.reference = *options.ghost_base;
  } else {
    std::size_t best = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t good = 0;
      for (std::size_t p = 0; p < n; p += 3) {
        const float Y = luma(images[i][p]);
        good += Y >= 0.1f && Y < 0.9f;
      }
      if (i == 0 || good >= best) {
        best = good;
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
    const std::vector<std::size_t> picked = sample_pixels(width, height, images[order[count / 2]], 160);
    for (std::size_t c = 0; c < 3; ++c) {
      std::vector<std::vector<std::uint8_t>> samples(count);
      for (std::size_t i = 0; i < count; ++i) {
        samples[i].reserve(picked.size());
        for (const std::size_t p : picked) samples[i].push_back(byte_of(images[i][p][c]));
      }
      out.curves[c] = response_curve(samples, ln_t, 40.0);
    }
  }
  std::size_t shortest = 0, longest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (ln_t[i] < ln_t[shortest]) shortest = i;
    if (ln_t[i] > ln_t[longest]) longest = i;
  }
  out.image.resize(n);
  // A row's log radiances first, then their exponentials in one pass.
  constexpr std::size_t RUN = 1024;
  photo_util::par_rows(std::span<Rgba>(out.image), width, [&](std::size_t y, std::span<Rgba> row) {
    std::array<double, 3 * RUN> logs;
    for (std::size_t x0 = 0; x0 < row.size(); x0 += RUN) {
      const std::size_t run = std::min(RUN, row.size() - x0);
      for (std::size_t x = 0; x < run; ++x) {
        const std::size_t p = y * width + x0 + x;
        for (std::size_t c = 0; c < 3; ++c) {
          double W = 0, S = 0, mean = 0;
          for (std::size_t i = 0; i < count; ++i) {
            const float v = images[i][p][c];
            const double w = value_weight(255.0 * std::clamp<double>(v, 0.0, 1.0));
            W += w;
            S += w * (lookup(out.curves[c], v) - ln_t[i]);
            mean += v;
          }
          if (W > 0.000001) {
            logs[3 * x + c] = S / W;
          } else {
            const std::size_t i = mean / static_cast<double>(count) > 0.5 ? shortest : longest;
            logs[3 * x + c] = lookup(out.curves[c], images[i][p][c]) - ln_t[i];
          }
        }
      }
      for (std::size_t k = 0; k < 3 * run; ++k) {
        const double l = logs[k];
        logs[k] = std::fabs(l) < 700.0 ? exp_close(l) : std::exp(l);
      }
      for (std::size_t x = 0; x < run; ++x) {
        const std::size_t p = y * width + x0 + x;
        Rgba& m = row[x0 + x];
        for (std::size_t c = 0; c < 3; ++c) m[c] = static_cast<float>(logs[3 * x + c]);
        float alpha = 0;
        for (std::size_t i = 0; i < count; ++i) alpha = std::max(alpha, images[i][p][3]);
        m[3] = alpha;
      }
    }
  });
  if (options.remove_ghosts && count >= 2) {
    std::vector<float> mask(n);
    base::parallel_for_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
      for (std::size_t p = b; p < e; ++p) {
        double S0 = 0, S1 = 0, S2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const Rgba& v = images[i][p];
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
        mask[p] = score > 0.35 ? 1.0f : 0.0f;
      }
    });
    fxutil::gauss_blur_n(mask, width, height, 1, std::max(static_cast<float>(std::max(width, height)) / 200.0f, 2.0f));
    std::size_t ghosts = 0;
    const std::span<const Rgba> ref = images[out.reference];
    for (std::size_t p = 0; p < n; ++p) {
      const float m = std::min(3.0f * mask[p], 1.0f);
      ghosts += m > 0.5f;
      if (!(m > 0)) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        const auto estimate = static_cast<float>(std::exp(lookup(out.curves[c], ref[p][c]) - ln_t[out.reference]));
        out.image[p][c] = (1 - m) * out.image[p][c] + m * estimate;
      }
    }
    out.ghost_fraction = static_cast<double>(ghosts) / static_cast<double>(std::max<std::size_t>(n, 1));
  }
  const double exposure_ref = std::exp(ln_t[out.reference]);
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> ratios;
    for (std::size_t p = 0; p < n; p += 37) {
      const float v = images[out.reference][p][c];
      const float M = out.image[p][c];
      if (v >= 0.15f && v < 0.85f && M > 0) {
        ratios.push_back(std::pow((v + 0.055) / 1.055, 2.4) / (exposure_ref * M));
      }
    }
    double median = 1;
    if (!ratios.empty()) {
      std::ranges::sort(ratios, [](double a, double b) { return photo_util::total_less(a, b); });
      median = ratios[ratios.size() / 2];
    }
    const double factor = median * exposure_ref;
    photo_util::par_rows(std::span<Rgba>(out.image), width, [&](std::size_t, std::span<Rgba> row) {
      for (Rgba& m : row) m[c] = static_cast<float>(m[c] * factor);
    });
  }
  std::vector<float> lum;
  for (std::size_t p = 0; p < n; p += 13) {
    if (out.image[p][3] > 0) lum.push_back(std::max(luma(out.image[p]), 1e-9f));
  }
  if (!lum.empty()) {
    std::ranges::sort(lum, [](float a, float b) { return photo_util::total_less(a, b); });
    const std::size_t k = lum.size();
    const auto hi = static_cast<std::size_t>(static_cast<double>(k) * 0.999) % k;
    out.dynamic_range = std::log2(static_cast<double>(lum[hi]) / lum[k / 100]);
  }
  return out;
}

}  // namespace ostrel::algo::hdr
