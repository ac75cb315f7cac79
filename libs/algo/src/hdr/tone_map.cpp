#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::hdr {

namespace {

float luma(const Rgba& c) {
  return photo_util::luma709(c[0], c[1], c[2]);
}

// The sRGB encoding of 0..1 read from a table with linear steps between its 65,537 exact values:
// at most 7e-8 from the curve (a 200th of a 16-bit step), for a fraction of a pow per sample.
constexpr std::size_t ENCODE_STEPS = 65536;
const std::array<float, ENCODE_STEPS + 1>& encode_table() {
  static const auto table = [] {
    std::array<float, ENCODE_STEPS + 1> t{};
    for (std::size_t i = 0; i <= ENCODE_STEPS; ++i) {
      const double x = static_cast<double>(i) / ENCODE_STEPS;
      t[i] = static_cast<float>(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
    }
    return t;
  }();
  return table;
}

// x already clamped to 0..1 (a NaN gives 0).
inline float encode(const std::array<float, ENCODE_STEPS + 1>& table, float x) {
  const float p = x * static_cast<float>(ENCODE_STEPS);
  if (!(p > 0.0f)) return 0.0f;
  const auto i = std::min(static_cast<std::size_t>(p), ENCODE_STEPS - 1);
  const float f = p - static_cast<float>(i);
  return table[i] + f * (table[i + 1] - table[i]);
}

// Pixels in fixed blocks whose sums are added in block order, so the average does not depend on
// the number of workers.
constexpr std::size_t BLOCK = 1 << 16;

// exp of the mean log luminance of the pixels that are not transparent. A block's logs are summed
// as the log of their product, its exponent taken out every few factors (each factor is at least
// 1e-6), so that a block costs a log rather than one per pixel; a block whose product is not finite
// (an infinite or NaN luminance) sums its logs one by one.
float log_average(std::span<const Rgba> px) {
  if (px.empty()) return 1.0f;
  const std::size_t blocks = (px.size() + BLOCK - 1) / BLOCK;
  std::vector<double> sums(blocks, 0.0);
  std::vector<std::size_t> counts(blocks, 0);
  base::parallel_for(blocks, [&](std::size_t b) {
    const std::span<const Rgba> block = px.subspan(b * BLOCK, std::min(BLOCK, px.size() - b * BLOCK));
    double product = 1;
    long exponent = 0;
    std::size_t count = 0, pending = 0;
    for (const Rgba& c : block) {
      if (!(c[3] > 0)) continue;
      product *= std::max<double>(luma(c), 0.000001);
      ++count;
      if (++pending == 8) {
        int e = 0;
        product = std::frexp(product, &e);
        exponent += e;
        pending = 0;
      }
    }
    double sum = std::log(product) + static_cast<double>(exponent) * std::numbers::ln2;
    if (!std::isfinite(product) || !(product > 0)) {
      sum = 0;
      for (const Rgba& c : block)
        if (c[3] > 0) sum += std::log(std::max<double>(luma(c), 0.000001));
    }
    sums[b] = sum;
    counts[b] = count;
  });
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t b = 0; b < blocks; ++b) sum += sums[b], count += counts[b];
  const auto k = static_cast<float>(std::exp(sum / static_cast<double>(std::max<std::size_t>(count, 1))));
  return std::max(k, 0.000001f);
}

// f(pixel) for every pixel, spread over the pool.
template <class F>
void each_pixel(std::span<Rgba> px, F&& f) {
  base::parallel_for_ranges(px.size(), BLOCK / 4, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) f(px[p]);
  });
}

}  // namespace

void tone_map(std::span<Rgba> px, std::size_t width, std::size_t height, const ToneMethod& method) {
  const float K = log_average(px);
  const auto& srgb = encode_table();
  if (const auto* local = std::get_if<tone::HdrToningParams>(&method)) {
    const float k = 0.18f / K;
    each_pixel(px, [&](Rgba& c) {
      for (std::size_t i = 0; i < 3; ++i) c[i] *= k;
    });
    tone::hdr_toning(px, width, height, *local);
    each_pixel(px, [&](Rgba& c) {
      for (std::size_t i = 0; i < 3; ++i) c[i] = encode(srgb, std::clamp(c[i], 0.0f, 1.0f));
    });
  } else if (const auto* eg = std::get_if<ExposureGamma>(&method)) {
    const float g = std::exp2(eg->exposure);
    const float gamma = std::clamp(eg->gamma, 0.1f, 10.0f);
    each_pixel(px, [&](Rgba& c) {
      for (std::size_t i = 0; i < 3; ++i) {
        const float e = encode(srgb, std::clamp(g * c[i], 0.0f, 1.0f));
        c[i] = gamma == 1.0f ? e : std::pow(e, 1.0f / gamma);
      }
    });
  } else if (std::holds_alternative<HighlightCompression>(method)) {
    const float k = 0.18f / K;
    each_pixel(px, [&](Rgba& c) {
      const float L = luma(c) * k;
      const float s = L > 0.000000001f ? k * (L / (1 + L)) / L : 0.0f;
      for (std::size_t i = 0; i < 3; ++i) c[i] = encode(srgb, std::clamp(c[i] * s, 0.0f, 1.0f));
    });
  } else {
    std::vector<float> ell(px.size());
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (std::size_t p = 0; p < px.size(); ++p) {
      ell[p] = std::log(std::fmax(luma(px[p]), 0.0000001f));
      if (px[p][3] > 0) {
        lo = std::min(lo, ell[p]);
        hi = std::max(hi, ell[p]);
      }
    }
    const float range = std::max(hi - lo, 0.000001f);
    std::array<std::uint64_t, 1024> bins{};
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < px.size(); ++p) {
      if (!(px[p][3] > 0)) continue;
      const float t = 1023.0f * (ell[p] - lo) / range;
      ++bins[std::min<std::size_t>(static_cast<std::size_t>(std::max(t, 0.0f)), 1023)];
      ++total;
    }
    const auto N = static_cast<double>(std::max<std::uint64_t>(total, 1));
    std::array<float, 1024> table{};
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < 1024; ++i) {
      run += bins[i];
      table[i] = static_cast<float>(static_cast<double>(run) / N);
    }
    for (std::size_t p = 0; p < px.size(); ++p) {
      const float t = std::clamp((ell[p] - lo) / range, 0.0f, 1.0f);
      const float F = table[static_cast<std::size_t>(1023.0f * t)];
      const float target = photo_util::srgb_decode(F);
      const float Y = std::fmax(luma(px[p]), 0.0000001f);
      for (std::size_t i = 0; i < 3; ++i) px[p][i] = encode(srgb, std::clamp(px[p][i] * target / Y, 0.0f, 1.0f));
    }
  }
}

}  // namespace ostrel::algo::hdr
