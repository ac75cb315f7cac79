/*
 * Checks combine, which folds a stack of layers into one output with a chosen statistic, pixel by
 * pixel. Small hand-computed stacks pin the scale of the statistics and the treatment of alpha;
 * larger generated ones compare a long run with single pixels and with a plain sort-and-sum
 * reference. Layers go in as spans, so the vectors behind them have to outlive the call. The
 * comparisons on generated layers are exact, so even a change in float rounding can fail them.
 */
#include "ostrel/algo/stack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::stack {
namespace {

using raster::Rgba;

// One pixel per layer, the value in every colour channel, opaque.
std::vector<Rgba> combine_values(std::initializer_list<float> values, Statistic s) {
  std::vector<std::vector<Rgba>> layers;
  for (float v : values) layers.push_back({Rgba{v, v, v, 1}});
  std::vector<std::span<const Rgba>> spans(layers.begin(), layers.end());
  std::vector<Rgba> out(1);
  combine(spans, s, out);
  return out;
}

TEST(StackStatistics, KnownValues) {
  using enum Statistic;
  struct Case {
    // The lists' backing arrays live as long as the table because it is brace-initialized in
    // place; a Case copied out of it would not extend that life.
    std::initializer_list<float> values;
    Statistic statistic;
    float expected;
  };
  // Entropy is divided by log2 of the value count: {0, 0, 1} has 0.9183 bits, and 0.9183 / 1.585 =
  // 0.5794. Kurtosis is a tenth of the fourth standardized moment, 1.5 giving 0.15. Skewness is
  // centred on 0.5 and quartered: 0.5 + 0.7071 / 4 = 0.6768. Variance divides by the full count.
  // Values as close as 0.5 and 0.501 must share one entropy level.
  const Case cases[] = {
      {{0, 0, 1, 1}, Entropy, 0.5f},
      {{0, 0, 1, 1}, Kurtosis, 0.1f},
      {{0, 0, 1, 1}, Skewness, 0.5f},
      {{0, 0, 1, 1}, Mean, 0.5f},
      {{0, 0, 1, 1}, Median, 0.5f},
      {{0, 0, 1, 1}, Variance, 0.25f},
      {{0, 0, 1, 1}, StandardDeviation, 0.5f},
      {{0, 0, 1, 1}, Range, 1.0f},
      {{0, 0, 1, 1}, Summation, 2.0f},
      {{0, 0, 1}, Kurtosis, 0.15f},
      {{0, 0, 1}, Skewness, 0.6768f},
      {{0, 0, 1}, Entropy, 0.5794f},
      {{0, 0, 1}, Median, 0.0f},
      {{0.5f, 0.501f}, Entropy, 0.0f},
      {{0.2f, 0.4f}, Entropy, 1.0f},
      {{0.6f, 0.7f}, Summation, 1.3f},
      {{-1, 3}, Maximum, 3.0f},
      {{-1, 3}, Minimum, -1.0f},
      {{-1, 3}, Entropy, 1.0f},
  };
  for (const Case& c : cases) {
    const Rgba got = combine_values(c.values, c.statistic)[0];
    EXPECT_NEAR(got[0], c.expected, 1e-4f) << static_cast<int>(c.statistic);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[3], 1.0f);
  }
}

TEST(StackStatistics, CoverageAndAlpha) {
  // Alphas 0.2 and 0.9 count equally; alpha 0 does not count; a pixel no layer covers stays clear.
  const std::vector<Rgba> a{
      {0.2f, 0.2f, 0.2f, 0.2f}, {1, 1, 1, 0}, {0.4f, 0, 0, 0.4f}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  const std::vector<Rgba> b{{0.8f, 0.8f, 0.8f, 0.9f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  const std::span<const Rgba> layers[] = {a, b};
  for (std::size_t s = 0; s < STATISTIC_COUNT; ++s) {
    const auto statistic = static_cast<Statistic>(s);
    std::vector<Rgba> out(6);
    combine(layers, statistic, out);
    // The result takes the larger alpha, neither a sum nor an average.
    EXPECT_EQ(out[0][3], 0.9f);
    EXPECT_EQ(out[1], (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(out[3], (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(out[2][3], 0.4f);  // one contributor
    EXPECT_EQ(out[4][3], 1.0f);  // beyond the shorter layer
    const float lone = out[2][0];
    // With a single contributor of 0.4 there is no spread, so skewness rests at its midpoint 0.5.
    // A new statistic falls into the default branch and must return the lone value unless it gets
    // its own case.
    switch (statistic) {
      case Statistic::Entropy:
      case Statistic::Kurtosis:
      case Statistic::Range:
      case Statistic::StandardDeviation:
      case Statistic::Variance:
        EXPECT_EQ(lone, 0.0f) << s;
        break;
      case Statistic::Skewness:
        EXPECT_EQ(lone, 0.5f);
        break;
      default:
        EXPECT_FLOAT_EQ(lone, 0.4f) << s;
    }
  }
  std::vector<Rgba> none;
  combine({}, Statistic::Mean, none);
  EXPECT_TRUE(none.empty());
}

TEST(StackStatistics, ManyChunksMatchOnePixelAtATime) {
  std::vector<std::vector<Rgba>> layers(5, std::vector<Rgba>(4097 * 3));
  for (std::size_t l = 0; l < layers.size(); ++l) {
    for (std::size_t i = 0; i < layers[l].size(); ++i) {
      const float v = static_cast<float>((i * 7 + l * 13) % 29) / 28.0f;
      // Alpha is 0 where i + l divides by 4, so one or two of the five layers drop out: three
      // count at pixel 4096, four at 4095. The median thus meets both odd and even counts.
      layers[l][i] = {v, 1 - v, v * v, (i + l) % 4 ? 1.0f : 0.0f};
    }
  }
  const std::vector<std::span<const Rgba>> spans(layers.begin(), layers.end());
  for (Statistic s : {Statistic::Median, Statistic::Entropy, Statistic::Skewness}) {
    std::vector<Rgba> whole(layers[0].size());
    combine(spans, s, whole);
    for (std::size_t i : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{12290}}) {
      std::vector<std::vector<Rgba>> one;
      for (const auto& l : layers) one.push_back({l[i]});
      const std::vector<std::span<const Rgba>> one_spans(one.begin(), one.end());
      std::vector<Rgba> single(1);
      combine(one_spans, s, single);
      EXPECT_EQ(whole[i], single[0]) << i;
    }
  }
}

TEST(StackStatistics, MedianAndMeanEqualAPerPixelReference) {
  for (std::size_t count : {std::size_t{15}, std::size_t{14}}) {
    std::vector<std::vector<Rgba>> layers(count, std::vector<Rgba>(5000));
    for (std::size_t l = 0; l < count; ++l) {
      for (std::size_t i = 0; i < layers[l].size(); ++i) {
        const auto v = [&](std::size_t salt) {
          return static_cast<float>(((i + 1) * 2654435761u + l * 40503u + salt * 97u) % 1021) / 1020.0f;
        };
        layers[l][i] = {v(0), v(1), v(2), 1};
      }
    }
    const std::vector<std::span<const Rgba>> spans(layers.begin(), layers.end());
    std::vector<Rgba> median_one(5000), median_many(5000), mean_out(5000);
    {
      // The inner scope confines the one-worker limit to this call.
      base::WorkerLimit limit(1);
      combine(spans, Statistic::Median, median_one);
    }
    combine(spans, Statistic::Median, median_many);
    combine(spans, Statistic::Mean, mean_out);
    EXPECT_EQ(0, std::memcmp(median_one.data(), median_many.data(), median_one.size() * sizeof(Rgba)));
    for (std::size_t i = 0; i < 5000; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float> v;
        // Summed in layer order, before the sort: float addition rounds by order, and the mean is
        // compared exactly.
        float sum = 0;
        for (const auto& l : layers) {
          const float x = l[i][c];
          v.push_back(x);
          sum += x;
        }
        std::sort(v.begin(), v.end());
        const float median = count % 2 ? v[count / 2] : (v[count / 2 - 1] + v[count / 2]) * 0.5f;
        const Rgba& m = median_many[i];
        const Rgba& a = mean_out[i];
        ASSERT_EQ(m[c], median) << i;
        ASSERT_EQ(a[c], sum / static_cast<float>(count)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::algo::stack
