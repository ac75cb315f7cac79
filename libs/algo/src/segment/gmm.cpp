/*
 * Fits and evaluates Gaussian mixtures over three-channel colours. Fitting seeds centres by
 * k-means, turns the hard assignment into a first mixture, and refines it with soft
 * expectation-maximisation passes. Both hard and soft assignment feed the same weighted sums, from
 * which means, covariances and cached inverse terms are built. Components without usable data are
 * dropped along the way, so a model may hold fewer than requested. Scoring works on logarithms to
 * survive very small densities.
 */
#include "ostrel/algo/segment/gmm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ostrel/base/panic.hpp"

namespace ostrel::algo::segment::gmm {

namespace {

// Equals 1.5 * ln(2 * pi), the constant part of the log normaliser of a three-dimensional
// Gaussian.
constexpr double HALF_LN_2PI_3 = 2.756815599614018;
// Size of the fixed buffer in log_prob, which lets scoring run without heap allocation. Components
// past this count do not contribute to the score there.
constexpr std::size_t MAX_EVAL = 16;

// Accumulates total weight, weighted sum and weighted outer products, which are enough to derive
// mean and covariance without a second pass over the colours.
struct Stats {
  double n = 0;
  std::array<double, 3> s{};
  std::array<double, 9> ss{};

  void add(const Colour& x, double r) {
    n += r;
    for (int i = 0; i < 3; ++i) {
      const double xi = x[i];
      s[i] += r * xi;
      for (int j = 0; j < 3; ++j) ss[i * 3 + j] += r * xi * static_cast<double>(x[j]);
    }
  }
};

// Component indices can shift, because unusable entries are skipped instead of leaving gaps.
// Weights are shares of total and are not rescaled after a skip. The result is nullopt when
// nothing is left.
std::optional<Gmm> from_stats(const std::vector<Stats>& stats, double total, float reg) {
  Gmm g;
  g.reg = reg;
  for (const Stats& st : stats) {
    if (st.n <= 0) continue;
    const double w = st.n / total;
    if (w <= 0) continue;
    std::array<double, 3> mu{};
    for (int i = 0; i < 3; ++i) mu[i] = st.s[i] / st.n;
    std::array<double, 9> c{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c[i * 3 + j] = st.ss[i * 3 + j] / st.n - mu[i] * mu[j];
    const double r = reg;
    // Adding reg to the diagonal keeps the matrix invertible when a cluster has a single colour or
    // lies on a line or plane in colour space.
    c[0] += r;
    c[4] += r;
    c[8] += r;
    const double det = c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
                       c[2] * (c[3] * c[7] - c[4] * c[6]);
    // Written as a negated comparison so that a NaN determinant is rejected as well.
    if (!(det > 1e-30)) continue;
    GmmComponent k;
    // Inverse as the adjugate divided by the determinant, stored row by row.
    k.inv_cov = {(c[4] * c[8] - c[5] * c[7]) / det, (c[2] * c[7] - c[1] * c[8]) / det,
                 (c[1] * c[5] - c[2] * c[4]) / det, (c[5] * c[6] - c[3] * c[8]) / det,
                 (c[0] * c[8] - c[2] * c[6]) / det, (c[2] * c[3] - c[0] * c[5]) / det,
                 (c[3] * c[7] - c[4] * c[6]) / det, (c[1] * c[6] - c[0] * c[7]) / det,
                 (c[0] * c[4] - c[1] * c[3]) / det};
    // The mixture weight is folded into this cached term, so component_log already returns weight
    // times density in log form.
    k.log_norm = std::log(w) - 0.5 * std::log(det) - HALF_LN_2PI_3;
    k.weight = static_cast<float>(w);
    for (int i = 0; i < 3; ++i) k.mean[i] = static_cast<float>(mu[i]);
    for (int i = 0; i < 9; ++i) k.cov[i] = static_cast<float>(c[i]);
    g.components.push_back(k);
  }
  if (g.components.empty()) return std::nullopt;
  return g;
}

double component_log(const GmmComponent& k, const Colour& x) {
  const double d0 = static_cast<double>(x[0] - k.mean[0]);
  const double d1 = static_cast<double>(x[1] - k.mean[1]);
  const double d2 = static_cast<double>(x[2] - k.mean[2]);
  const auto& m = k.inv_cov;
  const double q = d0 * (m[0] * d0 + m[1] * d1 + m[2] * d2) + d1 * (m[3] * d0 + m[4] * d1 + m[5] * d2) +
                   d2 * (m[6] * d0 + m[7] * d1 + m[8] * d2);
  return k.log_norm - 0.5 * q;
}

float sq_dist(const Colour& a, const Colour& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return (d0 * d0 + d1 * d1) + d2 * d2;
}

// On a tie the lower index wins, because only a strictly smaller distance replaces the best.
std::uint32_t nearest(const Colour& x, const std::vector<Colour>& centres) {
  std::uint32_t best = 0;
  float bd = std::numeric_limits<float>::max();
  for (std::uint32_t c = 0; c < centres.size(); ++c) {
    const float d = sq_dist(x, centres[c]);
    if (d < bd) {
      bd = d;
      best = c;
    }
  }
  return best;
}

}  // namespace

// Every label that is paired with a colour must be below k, or the call panics. Weights are taken
// relative to all colours, so they sum to less than 1 if labels is shorter.
std::optional<Gmm> Gmm::from_labels(std::span<const Colour> colours, std::span<const std::uint32_t> labels,
                                    std::uint32_t k, float reg) {
  std::vector<Stats> stats(k);
  const std::size_t pairs = std::min(colours.size(), labels.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (labels[i] >= k)
      base::panic("index out of bounds: the len is " + std::to_string(k) + " but the index is " +
                  std::to_string(labels[i]));
    stats[labels[i]].add(colours[i], 1.0);
  }
  return from_stats(stats, static_cast<double>(colours.size()), reg);
}

// Assigns each colour wholly to its most likely component and rebuilds the mixture from that.
// Components that win no colours vanish. With colours present the model needs at least one
// component, since label 0 would otherwise fail the bound check.
std::optional<Gmm> Gmm::refit(const Gmm& model, std::span<const Colour> colours) {
  std::vector<std::uint32_t> labels(colours.size(), 0);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    double best = std::numeric_limits<double>::lowest();
    for (std::uint32_t c = 0; c < model.components.size(); ++c) {
      const double v = component_log(model.components[c], colours[i]);
      if (v > best) {
        best = v;
        labels[i] = c;
      }
    }
  }
  return from_labels(colours, labels, static_cast<std::uint32_t>(model.components.size()), model.reg);
}

double Gmm::log_prob(const Gmm& model, const Colour& colour) {
  if (model.components.empty()) return -std::numeric_limits<double>::infinity();
  const std::size_t count = std::min(model.components.size(), MAX_EVAL);
  std::array<double, MAX_EVAL> v{};
  double m = std::numeric_limits<double>::lowest();
  for (std::size_t k = 0; k < count; ++k) {
    v[k] = component_log(model.components[k], colour);
    if (v[k] > m) m = v[k];
  }
  // Factoring out the largest term keeps the exponentials from all underflowing. Two terms of
  // -1000 would each give exp = 0; relative to m they sum to 2, and the result is -1000 + ln 2.
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k) sum += std::exp(v[k] - m);
  return m + std::log(sum);
}

// Needs at least one colour, because the first centre is chosen modulo n. May return fewer than k
// centres.
std::vector<Colour> kmeans(std::span<const Colour> colours, std::uint32_t k, std::uint32_t iterations) {
  const std::uint64_t n = colours.size();
  // The generator is seeded from the colour count alone, so equal input gives equal centres.
  // Setting the low bit keeps the state nonzero; a zero state would stay zero through the xor
  // shifts.
  std::uint64_t s = ((n + 0x5EED) * 0x9E3779B97F4A7C15ull) | 1u;
  const auto step = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
  };
  std::vector<Colour> centres;
  step();
  centres.push_back(colours[s % n]);
  std::vector<float> d(n);
  for (std::uint64_t i = 0; i < n; ++i) d[i] = sq_dist(colours[i], centres[0]);
  while (centres.size() < k) {
    double total = 0.0;
    for (const float v : d) total += v;
    // No distance is left when every colour coincides with a centre, so further centres would be
    // duplicates.
    if (total <= 1e-12) break;
    step();
    // The top 24 bits divided by 2^24 give a float in 0..1, excluding 1. A colour is then drawn
    // with probability proportional to its squared distance from the nearest centre.
    const float u = static_cast<float>(s >> 40) / 16777216.0f;
    double t = total * static_cast<double>(u);
    // Fallback for rounding that leaves t slightly above zero after the last colour.
    std::uint64_t chosen = n - 1;
    for (std::uint64_t i = 0; i < n; ++i) {
      t -= d[i];
      if (t <= 0) {
        chosen = i;
        break;
      }
    }
    centres.push_back(colours[chosen]);
    for (std::uint64_t j = 0; j < n; ++j) {
      const float nd = sq_dist(colours[j], centres.back());
      if (nd < d[j]) d[j] = nd;
    }
  }
  for (std::uint32_t pass = 0; pass < iterations; ++pass) {
    std::vector<std::array<double, 3>> sum(centres.size(), std::array<double, 3>{});
    std::vector<std::uint64_t> count(centres.size(), 0);
    for (const Colour& c : colours) {
      const std::uint32_t best = nearest(c, centres);
      for (int ch = 0; ch < 3; ++ch) sum[best][ch] += c[ch];
      ++count[best];
    }
    std::vector<Colour> next;
    for (std::size_t c = 0; c < centres.size(); ++c) {
      // Dropping an empty cluster avoids a division by zero. The list then differs in length, so
      // the loop does not stop as unchanged on this pass.
      if (count[c] == 0) continue;
      next.push_back({static_cast<float>(sum[c][0] / count[c]), static_cast<float>(sum[c][1] / count[c]),
                      static_cast<float>(sum[c][2] / count[c])});
    }
    const bool same = next == centres;
    centres = std::move(next);
    if (same) break;
  }
  return centres;
}

std::optional<Gmm> Gmm::fit_em(std::span<const Colour> colours, std::uint32_t k, std::uint32_t iterations,
                               float reg) {
  if (colours.empty()) return std::nullopt;
  const auto kk = k == 0 ? 1u : static_cast<std::uint32_t>(std::min<std::size_t>(k, colours.size()));
  const std::vector<Colour> centres = kmeans(colours, kk, 10);
  std::vector<std::uint32_t> labels(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) labels[i] = nearest(colours[i], centres);
  std::optional<Gmm> model = from_labels(colours, labels, static_cast<std::uint32_t>(centres.size()), reg);
  if (!model) return std::nullopt;
  const double total = static_cast<double>(colours.size());
  for (std::uint32_t pass = 0; pass < iterations; ++pass) {
    // Read afresh in each pass, since the previous update may have dropped components.
    const std::size_t count = model->components.size();
    std::vector<Stats> stats(count);
    std::vector<double> v(count);
    for (const Colour& x : colours) {
      double m = std::numeric_limits<double>::lowest();
      for (std::size_t c = 0; c < count; ++c) {
        v[c] = component_log(model->components[c], x);
        if (v[c] > m) m = v[c];
      }
      double sum = 0.0;
      for (std::size_t c = 0; c < count; ++c) {
        // Subtracting the maximum makes the largest value exactly 1, so the sum used as divisor
        // below cannot be zero for finite scores.
        v[c] = std::exp(v[c] - m);
        sum += v[c];
      }
      for (std::size_t c = 0; c < count; ++c) {
        const double r = v[c] / sum;
        if (r > 1e-6) stats[c].add(x, r);
      }
    }
    // If no component survives the update, the previous model stays in place.
    if (auto next = from_stats(stats, total, model->reg)) model = std::move(next);
  }
  return model;
}

// The clamp bounds how far one outlying colour can sway a sum of costs. An empty model scores as
// infinitely unlikely and therefore costs 200. Negative costs are possible because a density may
// exceed 1.
float model_cost(const Colour& colour, const Gmm& model) {
  const double nll = -Gmm::log_prob(model, colour);
  return static_cast<float>(std::clamp(nll, -50.0, 200.0));
}

}  // namespace ostrel::algo::segment::gmm
