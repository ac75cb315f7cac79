/*
 * Merges a stack of RGBA layers into one image by taking a statistic of each colour channel across
 * the layers at every pixel. combine turns the runtime choice into a template argument once per
 * call; combine_with then gathers the samples of each pixel and hands them to statistic. Layers
 * that are not visible at a pixel contribute nothing there, and the result takes the largest alpha
 * found. The scratch belongs to one range of pixels, so parallel ranges share only the input and
 * separate parts of out.
 */
#include "ostrel/algo/stack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::stack {
namespace {

constexpr std::size_t CHUNK = 4096;

// Sums in contributor order, in single precision, so results do not depend on the thread count.
float mean(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x;
  return sum / static_cast<float>(v.size());
}

// Divides by the number of samples, not by one less, so a single sample gives 0 and no division by
// zero.
template <int Power>
float central_moment(std::span<const float> v, float mu) {
  float sum = 0;
  for (float x : v) {
    const float d = x - mu;
    if constexpr (Power == 2) sum += d * d;
    if constexpr (Power == 3) sum += d * (d * d);
    if constexpr (Power == 4) sum += (d * d) * (d * d);
  }
  return sum / static_cast<float>(v.size());
}

float clamp01(float v) {
  return v < 0 ? 0.0f : (v > 1 ? 1.0f : v);
}

// NaN never wins: max/min keep the other operand.
float largest(std::span<const float> v) {
  float m = std::numeric_limits<float>::lowest();
  for (float x : v) m = std::fmax(m, x);
  return m;
}
float smallest(std::span<const float> v) {
  float m = std::numeric_limits<float>::max();
  for (float x : v) m = std::fmin(m, x);
  return m;
}

// Scratch for entropy(), which needs all counts at zero on entry. touched lists the bins in use,
// so that only those are cleared afterwards and not all 256.
struct Histogram {
  std::array<std::uint32_t, 256> counts{};
  std::vector<std::uint8_t> touched;
};

// Entropy of the 8-bit levels divided by its maximum for k samples. Four samples, two in each of
// two bins, give 1 bit out of log2(4) = 2, so 0.5. Fewer than two samples return early, since
// log2(1) = 0 would be the divisor.
float entropy(std::span<const float> v, Histogram& h) {
  const std::size_t k = v.size();
  if (k < 2) return 0;
  for (float x : v) {
    const float c = std::isnan(x) ? 0.0f : clamp01(x);
    const auto bin = static_cast<std::uint8_t>(std::lround(c * 255.0f));
    if (h.counts[bin]++ == 0) h.touched.push_back(bin);
  }
  // Adding up in bin order makes the rounding independent of the order of the layers.
  std::sort(h.touched.begin(), h.touched.end());
  float entropy = 0;
  const float n = static_cast<float>(k);
  for (std::uint8_t bin : h.touched) {
    const float p = static_cast<float>(h.counts[bin]) / n;
    entropy -= p * std::log2(p);
    h.counts[bin] = 0;
  }
  h.touched.clear();
  return entropy / std::log2(n);
}

template <Statistic S>
float statistic(std::span<float> v, Histogram& h) {
  if constexpr (S == Statistic::Entropy) {
    return entropy(v, h);
  } else if constexpr (S == Statistic::Maximum) {
    return largest(v);
  } else if constexpr (S == Statistic::Minimum) {
    return smallest(v);
  } else if constexpr (S == Statistic::Range) {
    return largest(v) - smallest(v);
  } else if constexpr (S == Statistic::Summation) {
    float sum = 0;
    for (float x : v) sum += x;
    return sum;
  } else if constexpr (S == Statistic::Mean) {
    return mean(v);
  } else if constexpr (S == Statistic::Median) {
    // A total order is needed because NaN breaks the ordering that std::sort requires of a plain
    // less-than. The sort rearranges the caller's scratch, which is refilled for the next pixel.
    std::sort(v.begin(), v.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
    const std::size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) * 0.5f;
  } else {
    const float mu = mean(v);
    const float m2 = central_moment<2>(v, mu);
    if constexpr (S == Statistic::Variance) return m2;
    if constexpr (S == Statistic::StandardDeviation) return std::sqrt(m2);
    if constexpr (S == Statistic::Kurtosis) {
      // Equal samples would divide by zero. The scale of 1/10 stores the kurtosis of 3 of a normal
      // distribution as 0.3.
      if (m2 < 1e-12f) return 0;
      return clamp01(central_moment<4>(v, mu) / (m2 * m2) / 10.0f);
    }
    if constexpr (S == Statistic::Skewness) {
      const float sigma = std::sqrt(m2);
      // 0.5 stands for no skew, so flat samples get it too. Samples 0, 0, 1 have a skewness of
      // about 0.71, stored as about 0.68.
      if (sigma < 1e-6f) return 0.5f;
      return clamp01(central_moment<3>(v, mu) / (sigma * (sigma * sigma)) * 0.25f + 0.5f);
    }
  }
}

template <Statistic S>
void combine_with(std::span<const std::span<const raster::Rgba>> layers, std::span<raster::Rgba> out) {
  base::parallel_for_ranges(out.size(), CHUNK, [&](std::size_t begin, std::size_t end) {
    std::array<std::vector<float>, 3> values;
    for (auto& v : values) v.resize(layers.size());
    Histogram histogram;
    if constexpr (S == Statistic::Entropy) histogram.touched.reserve(256);
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t k = 0;
      float alpha = 0;
      for (const std::span<const raster::Rgba>& layer : layers) {
        // A layer may be shorter than the output. The negated test also leaves out a NaN alpha.
        if (i >= layer.size() || !(layer[i][3] > 0)) continue;
        for (std::size_t c = 0; c < 3; ++c) values[c][k] = layer[i][c];
        ++k;
        alpha = std::max(alpha, layer[i][3]);
      }
      // Past this point k is at least 1, which the divisions and the median's indexing rely on.
      if (!(alpha > 0)) {
        out[i] = {0, 0, 0, 0};
        continue;
      }
      for (std::size_t c = 0; c < 3; ++c) out[i][c] = statistic<S>(std::span(values[c]).first(k), histogram);
      out[i][3] = alpha;
    }
  });
}

}  // namespace

void combine(std::span<const std::span<const raster::Rgba>> layers, Statistic s,
             std::span<raster::Rgba> out) {
  switch (s) {
#define OSTREL_STACK_CASE(name) \
  case Statistic::name:         \
    return combine_with<Statistic::name>(layers, out);
    OSTREL_STACK_CASE(Entropy)
    OSTREL_STACK_CASE(Kurtosis)
    OSTREL_STACK_CASE(Maximum)
    OSTREL_STACK_CASE(Mean)
    OSTREL_STACK_CASE(Median)
    OSTREL_STACK_CASE(Minimum)
    OSTREL_STACK_CASE(Range)
    OSTREL_STACK_CASE(Skewness)
    OSTREL_STACK_CASE(StandardDeviation)
    OSTREL_STACK_CASE(Summation)
    OSTREL_STACK_CASE(Variance)
#undef OSTREL_STACK_CASE
  }
}

}  // namespace ostrel::algo::stack
