// Colour models fitted to generated clusters, and their degenerate cases.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ostrel/algo/segment/gmm.hpp"

namespace ostrel::algo::segment::gmm {
namespace {

std::vector<Colour> clusters(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  const Colour centres[3] = {{0.1f, 0.2f, 0.8f}, {0.9f, 0.1f, 0.1f}, {0.4f, 0.7f, 0.3f}};
  std::vector<Colour> out;
  for (int i = 0; i < 3000; ++i) {
    const Colour& c = centres[i % 3 == 2 && i % 2 ? 2 : i % 3];
    out.push_back({c[0] + noise(rng), c[1] + noise(rng), c[2] + noise(rng)});
  }
  return out;
}

TEST(Gmm, EmRecoversGeneratedClusters) {
  const auto colours = clusters(5);
  const auto model = Gmm::fit_em(colours, 3, 3, 2e-5f);
  ASSERT_TRUE(model);
  ASSERT_EQ(model->components.size(), 3u);
  float total = 0;
  for (const auto& k : model->components) {
    total += k.weight;
    // Every mean sits near one generated centre, with a variance near 0.02².
    const float best = std::min({std::hypot(k.mean[0] - 0.1f, k.mean[1] - 0.2f, k.mean[2] - 0.8f),
                                 std::hypot(k.mean[0] - 0.9f, k.mean[1] - 0.1f, k.mean[2] - 0.1f),
                                 std::hypot(k.mean[0] - 0.4f, k.mean[1] - 0.7f, k.mean[2] - 0.3f)});
    EXPECT_LT(best, 0.01f);
    EXPECT_NEAR(k.cov[0], 0.0004f, 0.0001f);
  }
  EXPECT_NEAR(total, 1.0f, 1e-5f);
  // A colour of a cluster is far likelier than one between clusters.
  EXPECT_GT(Gmm::log_prob(*model, {0.1f, 0.2f, 0.8f}), Gmm::log_prob(*model, {0.5f, 0.5f, 0.5f}) + 20);
  // Bit-identical on every run.
  const auto again = Gmm::fit_em(colours, 3, 3, 2e-5f);
  EXPECT_EQ(std::memcmp(&again->components[0], &model->components[0], sizeof(GmmComponent)), 0);
}

TEST(Gmm, DegenerateFits) {
  const std::vector<Colour> same(50, Colour{0.3f, 0.3f, 0.3f});
  EXPECT_EQ(kmeans(same, 5, 10).size(), 1u);
  const auto one = Gmm::fit_em(same, 5, 3, 2e-5f);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->components.size(), 1u);
  EXPECT_FLOAT_EQ(one->components[0].cov[0], 2e-5f);
  EXPECT_EQ(one->components[0].cov[1], 0.0f);
  EXPECT_DOUBLE_EQ(Gmm::log_prob(*one, {0.3f, 0.3f, 0.3f}), one->components[0].log_norm);
  // Two distinct colours for five centres: two components.
  std::vector<Colour> two(20, Colour{0, 0, 0});
  for (int i = 0; i < 10; ++i) two[i] = {1, 1, 1};
  EXPECT_EQ(Gmm::fit_em(two, 5, 3, 2e-5f)->components.size(), 2u);
  EXPECT_FALSE(Gmm::fit_em({}, 5, 3, 2e-5f));
  EXPECT_TRUE(std::isinf(Gmm::log_prob(Gmm{}, {0, 0, 0})));
  // Labels shorter than the colours: weights still divide by every colour.
  const std::vector<std::uint32_t> half(10, 0);
  EXPECT_FLOAT_EQ(Gmm::from_labels(two, half, 1, 1e-4f)->components[0].weight, 0.5f);
  // Without regularisation one colour is singular and no component survives.
  EXPECT_FALSE(Gmm::from_labels(same, std::vector<std::uint32_t>(50, 0), 1, 0.0f));
  EXPECT_EQ(model_cost({0.9f, 0.9f, 0.9f}, *one), 200.0f);
  // A label beyond k is a programming error, never a write past the statistics.
  EXPECT_ANY_THROW(Gmm::from_labels(two, std::vector<std::uint32_t>(20, 3), 2, 1e-4f));
}

}  // namespace
}  // namespace ostrel::algo::segment::gmm
