#pragma once
// Gaussian mixture colour models of the graph-cut selections: a few full-covariance Gaussians over
// three-component colours. Statistics and inverses are 64-bit; fits are deterministic (the k-means
// seed depends only on the colour count).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::algo::segment::gmm {

using Colour = std::array<float, 3>;

struct GmmComponent {
  std::array<double, 9> inv_cov{};
  // ln(weight) − ½·ln(det cov) − 1.5·ln(2π).
  double log_norm = 0.0;
  float weight = 0.0f;
  Colour mean{};
  // Covariance with the regularisation on its diagonal, row-major.
  std::array<float, 9> cov{};
};

struct Gmm {
  std::vector<GmmComponent> components;
  float reg = 0.0f;

  // Hard fit: colour i belongs to component labels[i] (< k). Components that end empty or
  // singular are dropped and the rest renumbered; absent when none is left.
  static std::optional<Gmm> from_labels(std::span<const Colour> colours, std::span<const std::uint32_t> labels,
                                        std::uint32_t k, float reg);
  // Each colour to its most likely component, then a hard fit with the same k and reg.
  static std::optional<Gmm> refit(const Gmm& model, std::span<const Colour> colours);
  // k-means seeding, a hard fit and `iterations` EM passes. Absent for no colours.
  static std::optional<Gmm> fit_em(std::span<const Colour> colours, std::uint32_t k, std::uint32_t iterations,
                                   float reg);
  // ln of the mixture density at the colour (first 16 components); −∞ for an empty mixture.
  static double log_prob(const Gmm& model, const Colour& colour);
};

// k-means++ seeding and Lloyd passes; at most k centres, fewer when colours repeat. The list must not
// be empty.
std::vector<Colour> kmeans(std::span<const Colour> colours, std::uint32_t k, std::uint32_t iterations);

// The graph-cut cost of a colour under a model: −log-likelihood clamped to −50..200.
float model_cost(const Colour& colour, const Gmm& model);

}  // namespace ostrel::algo::segment::gmm

namespace ostrel::algo::segment {

// The foreground and background colour models of one cut.
struct ModelPair {
  gmm::Gmm fg;
  gmm::Gmm bg;
};

}  // namespace ostrel::algo::segment
